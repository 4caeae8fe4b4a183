#pragma once
// The application reader/writer (TImagingIO_new): reads by extension, writes through a temporary
// file, keeps multi-page GIF, TIFF and PDF targets.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "io/append_point.h"
#include "io/imaging_io.h"
#include "platform/files.h"

namespace trovane {

// The multi-page writers of the front end: a picture inserted as a frame of an existing GIF
// file or a page of an existing TIFF file, and the page-by-page PDF document. The GIF, TIFF
// and PDF codecs install them; a missing one makes the save fail. Failures are reported by
// the component's abort flag or an exception; the inserts answer the page count afterwards
// (0 or less: nothing was done).
// The appends add a page after the last one of a file held for the run, with what they keep of
// it in the point; a missing one makes such pages go through the inserts.
struct TPxPageWriters {
    std::function<int(TImagingIO& IO, const std::string& FileName)> InsertGIFFrame;
    std::function<int(TImagingIO& IO, const std::string& FileName)> InsertTIFFPage;
    std::function<void(TImagingIO& IO, const std::string& FileName)> BeginPDFDocument;
    std::function<void(TImagingIO& IO)> AddPDFPage;
    std::function<void(TImagingIO& IO)> EndPDFDocument;
    std::function<int(TImagingIO& IO, const std::string& FileName, TPxAppendPoint& Point)>
        AppendGIFFrame;
    std::function<int(TImagingIO& IO, const std::string& FileName, TPxAppendPoint& Point)>
        AppendTIFFPage;
};
void SetPageWriters(const TPxPageWriters& Writers);
const TPxPageWriters& PageWriters();

// The application's reader and writer: the front end with a reader fallback, page index and
// count, alpha flattening onto white, page insertion into GIF and TIFF files and page-by-page
// PDF documents. A save never leaves a half-written file in place of the old target: every
// write goes to a new file beside it (unnamed where the file system allows, so a killed run
// leaves nothing) that replaces the target only when the write succeeded.
class TImagingIO_new : public TImagingIO {
public:
    TImagingIO_new();
    ~TImagingIO_new() override;

    // Pages of the file last read successfully (GIF frames, TIFF pages, DCX pages, icon images,
    // else 1).
    int PageCount = 0;
    // 0-based page the next LoadFromFile_new reads.
    int PageIndex = 0;
    // Upper-case name of the format of the last read or write.
    std::string FormatName;
    bool ReadFailed = false;
    // The last SaveToFile_new met an extension it does not write, or failed.
    bool SaveUnsupported = false;
    // Why the last SaveToFile_new, CommitHeld or EndPDFDocument failed: the system's reason
    // (disk full, permission denied, name too long), "" when it did not fail or the system gave
    // none; SaveTooLarge when the picture's sides are more than the format can store.
    std::string SaveError;
    bool SaveTooLarge = false;

    // When set, each successful read leaves here the page with its own colours beside its
    // alpha channel (made 24-bit like the page, before the page is flattened onto white), or
    // an empty picture when the page has no alpha channel.
    TPxBitmap* SourceColours = nullptr;
    // Reads page PageIndex into the attached picture; never throws for a reader's failure.
    void LoadFromFile_new(const std::string& FileName);
    // Writes the attached picture by FileName's extension. PageIndex above 0 adds a page to
    // the GIF or TIFF file, or to the open PDF document. PageCount is not used. Never throws.
    void SaveToFile_new(const std::string& FileName, int PageIndex, int PageCount);

    // Finishes the open PDF document and puts it in place; false when the document could not
    // be completed (the old file of that name then stays). True without an open document.
    bool EndPDFDocument();
    bool PDFDocumentOpen() const { return m_pdf_open; }

    // Writes meant for FileName (a multi-page target, or a source converted onto itself) are
    // kept in a file of their own until CommitHeld puts them in place or DropHeld forgets them;
    // FileName stays as it is meanwhile, so a run that stops leaves it untouched and a source's
    // later pages can still be read. Pages added to a held GIF or TIFF file are appended in
    // place, each at the same cost.
    // ThroughLink: FileName is a source converted onto itself, so a link there is written
    // through (beside the file it names); any other held target replaces a link itself.
    void HoldWrites(const std::string& FileName, bool ThroughLink);
    // Flushes the held file to the disk and puts it in place of FileName. False when nothing was
    // written for FileName, a page left the file unusable, or the replacement failed.
    bool CommitHeld(const std::string& FileName);
    void DropHeld(const std::string& FileName);
    // The name the open (or last) PDF document is written for.
    const std::string& PDFDocumentName() const { return m_pdf_final; }

private:
    // Runs one reader over the file; true when it gave a picture.
    bool try_reader(const std::function<void()>& read);
    bool picture_read() const;
    bool out_of_memory() const;
    void flatten_alpha();
    bool save_replacing(const std::string& FileName, int PageIndex, bool Insert);
    void note_failure(const std::string& ext);
    bool begin_pdf(const std::string& FileName);
    bool add_pdf_page();

    struct THeld {
        platform::TStagedFile File;
        bool Written = false;
        // A failed append could not take its page back out.
        bool Damaged = false;
        // Where the next page goes, once learned from the file (Pages 0 until then).
        TPxAppendPoint Point;
        bool ThroughLink = false;
    };
    bool can_append(THeld& Held, bool Gif, int Page);
    bool append_page(THeld& Held, bool Gif, int Page);
    THeld* held_for(const std::string& Target);
    // The hold of FileName: by the name itself, else by the file a link there names when the
    // hold writes through links.
    std::map<std::string, THeld>::iterator find_held(const std::string& FileName);
    // Where a write for FileName goes. A source converted onto itself through a symbolic link
    // is written where the link points (beside that file: a rename cannot cross file systems);
    // any other target link is replaced itself, so it cannot send the write outside the
    // destination.
    std::string write_target(const std::string& FileName);
    // Puts a complete file in place: into the hold of Target, else over Target itself (a link
    // there is replaced, not written through).
    bool place(platform::TStagedFile& Staged, const std::string& Target);

    bool m_pdf_open = false;
    bool m_pdf_failed = false;
    std::string m_pdf_final;
    platform::TStagedFile m_pdf_staged;
    // By the target's path; links resolved for the holds that write through them.
    std::map<std::string, THeld> m_held;
};

}  // namespace trovane
