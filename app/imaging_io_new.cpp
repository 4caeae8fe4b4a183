#include "app/imaging_io_new.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "io/codec_table.h"
#include "io/format_detect.h"
#include "io/format_registry.h"
#include "io/multi_page.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/proc_helpers.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// The front end's multi-page calls; a format whose codec is missing fails through them.
TPxPageWriters& page_writers() {
    static TPxPageWriters w{InsertGIFFrame, InsertTIFFPage, BeginPDFDocument, AddPDFPage,
                            EndPDFDocument, AppendGIFFrame, AppendTIFFPage};
    return w;
}

// Composes a colour channel over white: Round(255 * (1 - a) + c * a), a = alpha / 255.
struct WhiteBlend {
    std::array<std::array<std::uint8_t, 256>, 256> table{};
    WhiteBlend() {
        for (int alpha = 0; alpha < 256; ++alpha) {
            const double a = alpha / 255.0;
            for (int c = 0; c < 256; ++c)
                table[alpha][c] =
                    static_cast<std::uint8_t>(platform::Round(255.0 * (1.0 - a) + c * a));
        }
    }
};

// A DNG is a TIFF inside whose pages are sensor data (or a preview before them): its content
// claims it for the camera RAW reader before the extension or the list can give it to the
// TIFF reader, as format detection orders its tests.
bool is_dng_file(const std::string& file_name) {
    try {
        platform::TFileStream file(file_name, platform::fmOpenRead);
        return IsDNG(file);
    } catch (const std::exception&) {
        return false;
    }
}

std::string lower_ext_without_dot(const std::string& file_name) {
    std::string ext = platform::LowerCase(platform::ExtractFileExt(file_name));
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return ext;
}

}  // namespace

void SetPageWriters(const TPxPageWriters& Writers) { page_writers() = Writers; }
const TPxPageWriters& PageWriters() { return page_writers(); }

// ---------------------------------------------------------------------------------------------

TImagingIO_new::TImagingIO_new() = default;

TImagingIO_new::~TImagingIO_new() {
    // A document left open is finished, so the pages written so far are not lost.
    // A destructor cannot report; the document's own writes reported their failures.
    platform::IgnoreFailure([this] { EndPDFDocument(); });
}

bool TImagingIO_new::picture_read() const {
    const TIOParamsVals& p = Params();
    const TPxBitmap* b = WorkBitmap();
    return p.Width > 0 && p.Height > 0 && b != nullptr && b->Width() > 0 && b->Height() > 0;
}

bool TImagingIO_new::out_of_memory() const {
    const TPxBitmap* b = WorkBitmap();
    return b != nullptr && b->AllocationRefused;
}

bool TImagingIO_new::try_reader(const std::function<void()>& read) {
    TIOParamsVals& p = Params();
    p.Width = 0;
    p.Height = 0;
    // A reader that gives up before it allocates must not leave the last page's picture
    // looking like this file's.
    if (WorkBitmap() != nullptr) {
        WorkBitmap()->FreeImage(true);
        WorkBitmap()->AllocationRefused = false;
    }
    try {
        read();
    } catch (...) {
        p.Width = 0;
        p.Height = 0;
    }
    return picture_read();
}

void TImagingIO_new::LoadFromFile_new(const std::string& FileName) {
    ReadFailed = false;
    const std::string ext = lower_ext_without_dot(FileName);
    FormatName = platform::UpperCase(ext);
    TIOParamsVals& p = Params();
    if (FormatName == "PDF") {
        p.Width = 0;
        p.Height = 0;
        ReadFailed = true;
        return;
    }
    p.SetFrameIndex(PageIndex);
    // Only regular files are read (a FIFO or a device would block or never end); the web
    // loader takes the "http://" names.
    if (platform::LowerCase(FileName.substr(0, 7)) != "http://" &&
        !platform::IsRegularFile(FileName)) {
        p.Width = 0;
        p.Height = 0;
        if (WorkBitmap() != nullptr) WorkBitmap()->FreeImage(true);
        ReadFailed = true;
        return;
    }

    // No reader runs twice over one file, and a picture that found no memory would find none
    // in the next reader either.
    const TPxFormatEntry* by_ext = FindFormatByExtension("." + ext);
    const TPxFormatId tried = by_ext != nullptr ? by_ext->FormatId : fidNone;
    const bool dng = is_dng_file(FileName);
    bool ok = false;
    if (dng) {
        ok = try_reader([&] { load_built_in_file(fidRaw, FileName); });
        if (ok) FormatName = FindCodec(fidRaw)->FallbackName;
    }
    if (!ok && !out_of_memory() && !(dng && tried == fidRaw))
        ok = try_reader([&] { LoadFromFile(FileName); });
    // A file that its extension does not describe is read by the first reader that takes it.
    for (const TPxCodecRow* r : CodecsByFallbackOrder()) {
        if (ok || out_of_memory()) break;
        if (r->FormatId == tried || (dng && r->FormatId == fidRaw)) continue;
        ok = try_reader([&] { load_built_in_file(r->FormatId, FileName); });
        FormatName = r->FallbackName;
    }
    if (!ok) {
        FormatName = platform::UpperCase(ext);
        ReadFailed = true;
        return;
    }

    if (SourceColours != nullptr) SourceColours->FreeImage(true);
    PageCount = 1;
    if (FormatName == "GIF") {
        PageCount = p.GifImageCount;
    } else if (FormatName == "TIF" || FormatName == "TIFF") {
        PageCount = p.TiffImageCount;
    } else if (FormatName == "DCX") {
        // Every page of a DCX is converted, not the first alone.
        try {
            PageCount = std::max(1, CountDCXPages(FileName));
        } catch (...) {
            PageCount = 1;
        }
    } else if (FormatName == "ICO") {
        int n = 0;
        while (n < kIcoSizeSlots && (p.IcoSizes[n].Width != 0 || p.IcoSizes[n].Height != 0)) ++n;
        PageCount = n;
    }
    flatten_alpha();
}

void TImagingIO_new::flatten_alpha() {
    TPxBitmap* b = WorkBitmap();
    if (b == nullptr || !b->HasAlphaChannel()) return;
    const TIOParamsVals& p = Params();
    const bool one_bit =
        b->PixelFormat() == pxBW1 || (p.SamplesPerPixel == 1 && p.BitsPerSample == 1);
    // The composition works on 3-byte pixels: grey, palette and deep pictures are made
    // 24-bit first rather than walked past the end of their rows.
    if (!one_bit && b->PixelFormat() != pxRGB24) b->SetPixelFormat(pxRGB24);
    if (SourceColours != nullptr && b->HasAlphaChannel()) SourceColours->Assign(*b);
    if (one_bit || b->PixelFormat() != pxRGB24 || !b->HasAlphaChannel()) return;
    static const WhiteBlend blend;
    TPxBitmap* alpha = b->AlphaChannel();
    const int w = std::min(b->Width(), alpha->Width());
    const int h = std::min(b->Height(), alpha->Height());
    const AccessScope<TPxBitmap> read_write(*b, kAccessRead | kAccessWrite);
    const AccessScope<TPxBitmap> read(*alpha, kAccessRead);
    for (int y = 0; y < h && !OperationsAborted(); ++y) {
        const std::uint8_t* a = alpha->ScanLine(y);
        std::uint8_t* px = b->ScanLine(y);
        for (int x = 0; x < w; ++x, px += 3) {
            const std::uint8_t al = a[x];
            if (al == 255) continue;
            const auto& t = blend.table[al];
            px[0] = t[px[0]];
            px[1] = t[px[1]];
            px[2] = t[px[2]];
        }
    }
}

// ---- Writing ----

TImagingIO_new::THeld* TImagingIO_new::held_for(const std::string& Target) {
    const auto it = m_held.find(Target);
    return it == m_held.end() ? nullptr : &it->second;
}

std::map<std::string, TImagingIO_new::THeld>::iterator TImagingIO_new::find_held(
    const std::string& FileName) {
    if (const auto it = m_held.find(FileName); it != m_held.end()) return it;
    const auto it = m_held.find(platform::ResolveLink(FileName));
    return it != m_held.end() && it->second.ThroughLink ? it : m_held.end();
}

void TImagingIO_new::HoldWrites(const std::string& FileName, bool ThroughLink) {
    const auto [it, added] =
        m_held.try_emplace(ThroughLink ? platform::ResolveLink(FileName) : FileName);
    if (added) it->second.ThroughLink = ThroughLink;
}

bool TImagingIO_new::CommitHeld(const std::string& FileName) {
    const auto it = find_held(FileName);
    if (it == m_held.end()) return false;
    platform::ClearFileError();
    const bool ok = it->second.Written && !it->second.Damaged &&
                    it->second.File.Commit(it->first, it->second.ThroughLink);
    m_held.erase(it);
    SaveError = ok ? std::string() : platform::LastFileError();
    SaveTooLarge = false;
    return ok;
}

void TImagingIO_new::DropHeld(const std::string& FileName) {
    if (const auto it = find_held(FileName); it != m_held.end()) m_held.erase(it);
}

std::string TImagingIO_new::write_target(const std::string& FileName) {
    const auto it = find_held(FileName);
    return it != m_held.end() ? it->first : FileName;
}

bool TImagingIO_new::place(platform::TStagedFile& Staged, const std::string& Target) {
    if (THeld* h = held_for(Target)) {
        h->File = std::move(Staged);
        h->Written = true;
        h->Damaged = false;
        h->Point = TPxAppendPoint{};
        return true;
    }
    return Staged.Commit(Target, false);
}

bool TImagingIO_new::can_append(THeld& Held, bool Gif, int Page) {
    if (!(Gif ? PageWriters().AppendGIFFrame : PageWriters().AppendTIFFPage)) return false;
    TPxAppendPoint& at = Held.Point;
    if (at.Pages <= 0) {
        // Learned once from the file. One that cannot be appended to goes through the
        // insertion, which leaves it in the shape the appends want (a GIF's first page has no
        // loop block yet).
        try {
            if (Gif ? !FindGIFAppendPoint(Held.File.Path(), at)
                    : !FindTIFFAppendPoint(Held.File.Path(), at))
                return false;
        } catch (...) {
            at = TPxAppendPoint{};
            return false;
        }
    }
    // Any other index inserts inside the file (or, for GIF, past its end: refused there).
    return Gif ? Page == at.Pages : Page >= at.Pages;
}

bool TImagingIO_new::append_page(THeld& Held, bool Gif, int Page) {
    const auto& append = Gif ? PageWriters().AppendGIFFrame : PageWriters().AppendTIFFPage;
    bool ok = false;
    try {
        SetAbortFlag(false);
        Params().SetFrameIndex(Page);
        ok = append(*this, Held.File.Path(), Held.Point) > 0 && !AbortFlag();
    } catch (...) {
        ok = false;
    }
    if (Held.Point.Pages <= 0) Held.Damaged = true;
    return ok;
}

bool TImagingIO_new::save_replacing(const std::string& FileName, int Page, bool Insert) {
    const std::string ext = lower_ext_without_dot(FileName);
    std::function<int(TImagingIO&, const std::string&)> insert;
    if (Insert) {
        insert = ext == "gif" ? PageWriters().InsertGIFFrame : PageWriters().InsertTIFFPage;
        if (!insert) return false;
    }
    const std::string target = write_target(FileName);
    if (THeld* h = Insert ? held_for(target) : nullptr; h != nullptr && h->Written) {
        // A page that could not be taken back out spoilt the file: nothing more goes into it.
        if (h->Damaged) return false;
        if (can_append(*h, ext == "gif", Page)) return append_page(*h, ext == "gif", Page);
    }
    platform::TStagedFile staged;
    if (!staged.Create(platform::ExtractFilePath(target), "." + ext)) return false;
    bool ok = false;
    try {
        if (Insert) {
            // The pages so far: those held back for this target, else the target itself.
            const THeld* h = held_for(target);
            const std::string from = h != nullptr && h->Written ? h->File.Path() : target;
            ok = !platform::IsRegularFile(from) || platform::CopyFileContents(from, staged.Path());
            SetAbortFlag(false);
            Params().SetFrameIndex(Page);
            ok = ok && insert(*this, staged.Path()) > 0 && !AbortFlag();
        } else {
            SaveToFileWithExt(staged.Path(), "." + ext);
            ok = !AbortFlag();
        }
    } catch (...) {
        ok = false;
    }
    return ok && place(staged, target);
}

bool TImagingIO_new::begin_pdf(const std::string& FileName) {
    if (m_pdf_open) EndPDFDocument();
    const TPxPageWriters& w = PageWriters();
    if (!w.BeginPDFDocument || !w.AddPDFPage || !w.EndPDFDocument) return false;
    const std::string target = write_target(FileName);
    if (!m_pdf_staged.Create(platform::ExtractFilePath(target), ".pdf")) return false;
    bool ok = false;
    try {
        SetAbortFlag(false);
        w.BeginPDFDocument(*this, m_pdf_staged.Path());
        ok = !AbortFlag();
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        // The document never began: its file goes next, whatever the end did.
        platform::IgnoreFailure([&] { w.EndPDFDocument(*this); });
        m_pdf_staged.Discard();
        return false;
    }
    m_pdf_open = true;
    m_pdf_failed = false;
    m_pdf_final = target;
    return true;
}

bool TImagingIO_new::add_pdf_page() {
    if (!m_pdf_open) return false;
    bool ok = false;
    try {
        SetAbortFlag(false);
        PageWriters().AddPDFPage(*this);
        ok = !AbortFlag();
    } catch (...) {
        ok = false;
    }
    // A page that failed half-way may have left the document inconsistent: it is not put in
    // place of the old file.
    if (!ok) m_pdf_failed = true;
    return ok;
}

bool TImagingIO_new::EndPDFDocument() {
    if (!m_pdf_open) return true;
    m_pdf_open = false;
    platform::ClearFileError();
    bool ok = !m_pdf_failed;
    try {
        SetAbortFlag(false);
        PageWriters().EndPDFDocument(*this);
        ok = ok && !AbortFlag();
    } catch (...) {
        ok = false;
    }
    if (ok) ok = place(m_pdf_staged, m_pdf_final);
    m_pdf_staged.Discard();
    SaveError.clear();
    SaveTooLarge = false;
    if (!ok) note_failure("pdf");
    return ok;
}

void TImagingIO_new::note_failure(const std::string& ext) {
    // The largest side each format's header can hold.
    static const struct {
        const char* ext;
        std::int64_t side;
    } kSides[] = {{"gif", 65535}, {"tga", 65535}, {"pcx", 65536}, {"jpg", 65500}};
    const TPxBitmap* b = WorkBitmap();
    for (const auto& k : kSides)
        if (ext == k.ext && b != nullptr && std::max(b->Width(), b->Height()) > k.side)
            SaveTooLarge = true;
    if (!SaveTooLarge) SaveError = platform::LastFileError();
}

void TImagingIO_new::SaveToFile_new(const std::string& FileName, int Page, int /*PageCount*/) {
    SaveUnsupported = false;
    SaveError.clear();
    SaveTooLarge = false;
    platform::ClearFileError();
    const std::string ext = lower_ext_without_dot(FileName);
    FormatName = platform::UpperCase(ext);
    bool ok = false;
    try {
        if (ext == "gif" || ext == "tif" || ext == "tiff") {
            ok = save_replacing(FileName, Page, Page > 0);
        } else if (ext == "pdf") {
            if (Page <= 0)
                ok = begin_pdf(FileName);
            else
                ok = m_pdf_open;
            if (ok) ok = add_pdf_page();
        } else if (ext == "png" || ext == "bmp" || ext == "pcx" || ext == "tga" || ext == "jp2" ||
                   ext == "jpg") {
            ok = save_replacing(FileName, Page, false);
        }
    } catch (...) {
        ok = false;
    }
    SaveUnsupported = !ok;
    if (!ok) note_failure(ext);
}

}  // namespace trovane
