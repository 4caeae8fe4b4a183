#pragma once
// The codec table: one row per built-in format, the one place that says what a format is. The
// front end (loads, saves, parameters), the format registry's built-in rows, content detection,
// the multi-page operations and the application's reader fallback all read it. A row's values
// are fixed; its routines are put in by the codec files themselves (a registrar at namespace
// scope), so the front end never names a codec, and a routine left out makes that operation
// fail through the abort flag.
//
// Adding a format: a row in io/codec_table.cpp and its codec file with its registrar.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/append_point.h"
#include "io/format_registry.h"
#include "io/io_params.h"

namespace trovane {

namespace platform {
class TObject;
class TStream;
}  // namespace platform
class TPxBitmap;
class TPxMask;
class TImagingIO;
struct TPxIOProgress;

// ---- The routines a codec puts in ----

// What a load hands a reader beside the stream, picture, parameters and progress record.
struct TPxReadArgs {
    TPxFormatId FormatId = fidNone;  // the id the reader was registered under (JP2 or J2K...)
    bool ParamsOnly = false;         // fill the parameters, decode no pixels
    // Bytes of the picture from the stream position on (PCX: the stream header's length).
    std::int64_t DataSize = 0;
    // TIFF: offsets count from the stream position at the call; false: from position 0.
    bool OffsetsFromPosition = true;
    // Out: the transparency mask (8-bit, 255 opaque) that becomes the alpha channel.
    std::unique_ptr<TPxMask> AlphaMask;
    // Out: TIFF pages or GIF frames of the file.
    std::int32_t PageCount = 0;
};

// What a save hands a writer.
struct TPxWriteArgs {
    TPxFormatId FormatId = fidNone;
    // PNG and TGA: the picture's alpha channel as a mask, or nullptr.
    const TPxMask* AlphaMask = nullptr;
    // ICO: the leading IcoSizes / IcoBitCounts entries with a width above 0.
    int IcoCount = 0;
    const TIOParamsVals::TIcoSize* IcoSizes = nullptr;
    const std::int32_t* IcoBitCounts = nullptr;
};

using TPxCodecReadProc = void (*)(platform::TStream& Stream, TPxBitmap& Bitmap,
                                  TIOParamsVals& Params, TPxIOProgress& Progress,
                                  TPxReadArgs& Args);
using TPxCodecWriteProc = void (*)(platform::TStream& Stream, TPxBitmap& Bitmap,
                                   TIOParamsVals& Params, TPxIOProgress& Progress,
                                   const TPxWriteArgs& Args);
// Sources read from a named file only (metafiles, AVI) or from a web address: the routine
// does the whole load on the component (the load and finish steps included).
using TPxFileLoadProc = void (*)(TImagingIO& IO, const std::string& FileName);

struct TPxFormatCodec {
    TPxCodecReadProc Read = nullptr;  // also the parameters-only reader (Args.ParamsOnly)
    TPxCodecWriteProc Write = nullptr;
    TPxFileLoadProc LoadFile = nullptr;
};

// Inserts Bitmap as a page of the file in Stream (open for reading and writing, at its
// start), with the page index and options of Params; answers the pages afterwards, 0 when
// nothing was done; failures set the abort flag of Progress.
using TPxInsertPageProc = int (*)(platform::TStream& Stream, TPxBitmap& Bitmap,
                                  TIOParamsVals& Params, TPxIOProgress& Progress);
// Pictures of the file in Stream, from its position.
using TPxCountPagesProc = int (*)(platform::TStream& Stream);
// Bitmap appended after the last page of the file whose end Point holds (see AppendTIFFPage).
using TPxAppendPageProc = int (*)(platform::TStream& Stream, TPxBitmap& Bitmap,
                                  TIOParamsVals& Params, TPxIOProgress& Progress,
                                  TPxAppendPoint& Point);
using TPxFindAppendPointProc = bool (*)(platform::TStream& Stream, TPxAppendPoint& Point);

struct TPxMultiPageCodec {
    TPxInsertPageProc InsertPage = nullptr;            // TIFF
    TPxCountPagesProc CountPages = nullptr;            // TIFF, DCX, ICO
    TPxAppendPageProc AppendPage = nullptr;            // TIFF
    TPxFindAppendPointProc FindAppendPoint = nullptr;  // TIFF
};

// A document writer (fidPdf, fidPs): the document state is the writer's own object; the
// front end keeps it, with the file stream, on the component between calls. Begin may write
// the document's opening into Stream; AddPage adds Bitmap as one page; Close writes the
// closing parts (information dictionary, cross-reference table, trailer) into Stream.
// Failures set the abort flag of Progress (Progress has no event for Begin and Close).
struct TPxDocumentWriter {
    std::unique_ptr<platform::TObject> (*Begin)(platform::TStream& Stream, TIOParamsVals& Params,
                                                TPxIOProgress& Progress) = nullptr;
    void (*AddPage)(platform::TObject& Document, platform::TStream& Stream, TPxBitmap& Bitmap,
                    TIOParamsVals& Params, TPxIOProgress& Progress) = nullptr;
    void (*Close)(platform::TObject& Document, platform::TStream& Stream, TIOParamsVals& Params,
                  TPxIOProgress& Progress) = nullptr;
};

// ---- One row ----

// How a file of the format is read by its name.
enum TPxFileRead : std::uint8_t {
    frNone,       // not at all (PostScript, PDF: write only)
    frOpened,     // the reader gets the opened file; the abort flag stays as it was until then
    frFlagFirst,  // likewise, but the flag is set before the open: a failed open leaves it set
    frMetafile,   // drawn by the metafile renderer from the name (WMF, EMF)
    frOwnLoader,  // by the format's own file loader, reached by the extension only (AVI)
};

// What detection hands a content test: the stream at its position, its whole size and its
// first bytes (zero past the end).
struct TPxProbe {
    platform::TStream& Stream;
    std::int64_t Size;
    const std::uint8_t* Head;
};
inline constexpr int kProbeHeadBytes = 129;
using TPxContentTestProc = bool (*)(const TPxProbe& Probe);

// Steps from this one on run after the content tests of the formats registered from outside.
inline constexpr std::uint8_t kDetectAfterRegistered = 100;

struct TPxCodecRow {
    TPxFormatId FormatId = fidNone;
    // The registry row (nullptr: the format has none) and its extensions, upper case, ";".
    const char* FullName = nullptr;
    const char* Extensions = nullptr;
    std::uint16_t DialogPages = 0;
    // The extensions SaveToFile writes in this format; nullptr: the row's Extensions.
    const char* SaveExtensions = nullptr;

    TPxFileRead FileRead = frNone;
    bool CanWrite = false;
    // The tag of the 12-byte header a stream save writes with StreamHeaders on; detection takes
    // it for the format, and loads look for it (JPEG's whatever StreamHeaders says).
    const char* StreamTag = nullptr;
    // Detection: the content test and its step (1 first; 0: never detected by content).
    TPxContentTestProc ContentTest = nullptr;
    std::uint8_t DetectStep = 0;
    // Place in the application's order of readers for a file its extension does not describe
    // (1 first; 0: not tried), and the upper-case format name a read that way gives.
    std::uint8_t FallbackOrder = 0;
    const char* FallbackName = nullptr;

    // Saves hand the writer a pxRGB24 (or pxBW1) picture.
    bool SavesRGB24 = false;
    // Saves hand the writer the alpha channel as an 8-bit mask.
    bool SavesAlphaMask = false;
    // A file save leaves the abort flag as it was until the file exists.
    bool FlagAfterCreate = false;
    // Loads tell an attached viewer the resolution (false: the format has none of its own).
    bool TellsViewerDpi = true;
    // Loads follow AutoAdjustDPI.
    bool AdjustsDpi = true;

    // Put in by the codec files.
    TPxFormatCodec Codec{};
    TPxMultiPageCodec Pages{};
    TPxDocumentWriter Document{};
};

// The row of a built-in format id, or nullptr.
const TPxCodecRow* FindCodec(TPxFormatId FormatId);
// Every row in the table's order, which is the registry's order of the built-in rows.
const std::vector<const TPxCodecRow*>& CodecRows();
// The rows whose DetectStep or FallbackOrder is above 0, in that order.
const std::vector<const TPxCodecRow*>& CodecsByDetectStep();
const std::vector<const TPxCodecRow*>& CodecsByFallbackOrder();
// The row reads from a stream: its file reader is a stream reader.
bool ReadsStream(const TPxCodecRow& Row);
// Whether Ext ("jpg", any case, no point) is one of the ";"-separated List.
bool ListHasExtension(const char* List, const std::string& Ext);

// ---- Putting the routines in ----

// Null arguments leave that routine as it was.
void SetFormatCodec(TPxFormatId FormatId, TPxCodecReadProc Read, TPxCodecWriteProc Write);
void SetFormatFileLoader(TPxFormatId FormatId, TPxFileLoadProc LoadFile);
// Removes every routine of the format (tests).
void ClearFormatCodec(TPxFormatId FormatId);
TPxFormatCodec GetFormatCodec(TPxFormatId FormatId);

// Null arguments leave that routine as it was.
void SetMultiPageCodec(TPxFormatId FormatId, TPxInsertPageProc InsertPage,
                       TPxCountPagesProc CountPages, TPxAppendPageProc AppendPage = nullptr,
                       TPxFindAppendPointProc FindAppendPoint = nullptr);
TPxMultiPageCodec GetMultiPageCodec(TPxFormatId FormatId);
// Removes the page routines of the format (tests).
void ClearMultiPageCodec(TPxFormatId FormatId);

void SetDocumentWriter(TPxFormatId FormatId, const TPxDocumentWriter& Writer);
TPxDocumentWriter GetDocumentWriter(TPxFormatId FormatId);

// Registers a codec's routines from a static initialiser of the codec's file.
struct TPxCodecRegistrar {
    TPxCodecRegistrar(TPxFormatId FormatId, TPxCodecReadProc Read, TPxCodecWriteProc Write) {
        SetFormatCodec(FormatId, Read, Write);
    }
};

struct TPxMultiPageRegistrar {
    TPxMultiPageRegistrar(TPxFormatId FormatId, TPxInsertPageProc InsertPage,
                          TPxCountPagesProc CountPages, TPxAppendPageProc AppendPage = nullptr,
                          TPxFindAppendPointProc FindAppendPoint = nullptr) {
        SetMultiPageCodec(FormatId, InsertPage, CountPages, AppendPage, FindAppendPoint);
    }
};

struct TPxDocumentWriterRegistrar {
    TPxDocumentWriterRegistrar(TPxFormatId FormatId, const TPxDocumentWriter& Writer) {
        SetDocumentWriter(FormatId, Writer);
    }
};

}  // namespace trovane
