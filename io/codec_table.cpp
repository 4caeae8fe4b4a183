/*
 * Keeps one table with a row per built-in picture format and answers queries about it by id, in
 * table order, in detection order and in fallback order. The descriptive fields are fixed in the
 * initialiser, while the routine slots start empty and are filled through the setters, which find
 * their row by id. The ordered lists hold pointers into the table, so a routine installed after a
 * list was built is still visible through it. Getters hand out copies of the routine slots
 * instead. An id without a row is no error: setters do nothing, getters answer empty structs and
 * the lookup answers null.
 */
#include "io/codec_table.h"

#include <algorithm>
#include <cstring>

#include "io/format_detect.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// ---- Content tests ----
// The stream headers' tags ("JFIF", "PCX2", "TIFF") are tested before all of these (see
// detect in io/format_registry.cpp). Tests of formats whose first bytes differ may run in any
// order; the steps below keep the order of the rest.

bool gif_content(const TPxProbe& p) { return p.Size > 13 && std::memcmp(p.Head, "GIF", 3) == 0; }
// Head is filled with zeros past the stream's end, so the bytes can be compared before the size is
// looked at. That is also why the size must still be checked: a 3-byte stream "PCX" would
// otherwise show a zero fourth byte and pass as the old tag.
bool pcx_content(const TPxProbe& p) {
    // The older 4-byte stream header "PCX", or a PCX header (manufacturer 10, version 0..5).
    const bool old_tag = std::memcmp(p.Head, "PCX", 3) == 0 && p.Head[3] == 0;
    // Both size limits are strict, so something must follow the header: "PCX" and a zero byte
    // alone (Size 4) is refused, and so is a bare 128-byte PCX header. With 10 and 5 as the first
    // two bytes, a 129-byte stream is taken; with 10 and 6 it is not.
    return (p.Size > 4 && old_tag) || (p.Size > 128 && p.Head[0] == 10 && p.Head[1] <= 5);
}
// The size limit asks for at least one byte beyond the 14-byte file header.
bool bmp_content(const TPxProbe& p) { return p.Size > 14 && p.Head[0] == 'B' && p.Head[1] == 'M'; }
// A DNG is a TIFF inside; it falls through to the camera RAW test.
bool tiff_content(const TPxProbe& p) { return IsTIFF(p.Stream) && !IsDNG(p.Stream); }
// The size is tested first, so a stream of 8 bytes or fewer, no longer than the PNG signature,
// never reaches IsPNG.
bool png_content(const TPxProbe& p) { return p.Size > 8 && IsPNG(p.Stream); }
bool ico_content(const TPxProbe& p) { return IsICO(p.Stream); }
bool cur_content(const TPxProbe& p) { return IsCUR(p.Stream); }
bool tga_content(const TPxProbe& p) { return IsTGA(p.Stream); }
bool pnm_content(const TPxProbe& p) { return IsPNM(p.Stream); }
// The search answers a position, so 0 is a hit and must not be treated as false; only a negative
// answer means no JPEG.
bool jpeg_content(const TPxProbe& p) { return SearchJPEGStart(p.Stream) >= 0; }
bool jp2_content(const TPxProbe& p) { return IsJP2(p.Stream); }
bool j2k_content(const TPxProbe& p) { return IsJ2K(p.Stream); }
bool avi_content(const TPxProbe& p) { return IsAVI(p.Stream); }
bool dcx_content(const TPxProbe& p) { return IsDCX(p.Stream); }
bool wmf_content(const TPxProbe& p) { return IsWMF(p.Stream); }
bool emf_content(const TPxProbe& p) { return IsEMF(p.Stream); }
bool raw_content(const TPxProbe& p) { return IsRAW(p.Stream); }

// In the registry's order. Constant-initialised, so codec files may put their routines in from
// their own static initialisers.
// clang-format off
constinit TPxCodecRow g_codecs[] = {
    {.FormatId = fidTiff, .FullName = "TIFF Bitmap", .Extensions = "TIF;TIFF;FAX;G3N;G3F",
     .DialogPages = 8, .FileRead = frOpened, .CanWrite = true, .StreamTag = "TIFF",
     .ContentTest = tiff_content, .DetectStep = 4, .FallbackOrder = 6, .FallbackName = "TIF"},
    {.FormatId = fidGif, .FullName = "CompuServe Bitmap", .Extensions = "GIF", .DialogPages = 16,
     .FileRead = frOpened, .CanWrite = true, .ContentTest = gif_content, .DetectStep = 1,
     .FallbackOrder = 8, .FallbackName = "GIF", .FlagAfterCreate = true},
    {.FormatId = fidJpeg, .FullName = "JPEG Bitmap", .Extensions = "JPG;JPEG;JPE", .DialogPages = 4,
     .FileRead = frFlagFirst, .CanWrite = true, .StreamTag = "JFIF", .ContentTest = jpeg_content,
     .DetectStep = 10, .FallbackOrder = 2, .FallbackName = "JPG", .SavesRGB24 = true},
    {.FormatId = fidPcx, .FullName = "PaintBrush", .Extensions = "PCX", .DialogPages = 64,
     .FileRead = frOpened, .CanWrite = true, .StreamTag = "PCX2", .ContentTest = pcx_content,
     .DetectStep = 2, .FallbackOrder = 7, .FallbackName = "PCX", .SavesRGB24 = true},
    {.FormatId = fidBmp, .FullName = "Windows Bitmap", .Extensions = "BMP;DIB;RLE",
     .DialogPages = 32, .FileRead = frOpened, .CanWrite = true, .ContentTest = bmp_content,
     .DetectStep = 3, .FallbackOrder = 1, .FallbackName = "BMP"},
    {.FormatId = fidIco, .FullName = "Windows Icon", .Extensions = "ICO", .FileRead = frFlagFirst,
     .CanWrite = true, .ContentTest = ico_content, .DetectStep = 6, .FallbackOrder = 10,
     .FallbackName = "ICO", .SavesRGB24 = true},
    {.FormatId = fidCur, .FullName = "Windows Cursor", .Extensions = "CUR",
     .FileRead = frFlagFirst, .ContentTest = cur_content, .DetectStep = 7, .FallbackOrder = 9,
     .FallbackName = "CUR"},
    {.FormatId = fidPng, .FullName = "Portable Network Graphics", .Extensions = "PNG",
     .DialogPages = 128, .FileRead = frFlagFirst, .CanWrite = true, .ContentTest = png_content,
     .DetectStep = 5, .FallbackOrder = 5, .FallbackName = "PNG", .SavesAlphaMask = true},
    {.FormatId = fidWmf, .FullName = "Windows Metafile", .Extensions = "WMF",
     .FileRead = frMetafile, .ContentTest = wmf_content, .DetectStep = 15},
    {.FormatId = fidEmf, .FullName = "Enhanced Windows Metafile", .Extensions = "EMF",
     .FileRead = frMetafile, .ContentTest = emf_content, .DetectStep = 16},
    // ".win" is saved as TGA although the row does not list it; "pix" is listed but not saved.
    {.FormatId = fidTga, .FullName = "Targa Bitmap", .Extensions = "TGA;TARGA;VDA;ICB;VST;PIX",
     .DialogPages = 256, .SaveExtensions = "TGA;TARGA;VDA;ICB;VST;WIN", .FileRead = frFlagFirst,
     .CanWrite = true, .ContentTest = tga_content, .DetectStep = 8, .FallbackOrder = 11,
     .FallbackName = "TGA", .SavesRGB24 = true, .SavesAlphaMask = true},
    {.FormatId = fidPnm, .FullName = "Portable Pixmap, GrayMap, BitMap",
     .Extensions = "PXM;PPM;PGM;PBM", .FileRead = frFlagFirst, .CanWrite = true,
     .ContentTest = pnm_content, .DetectStep = 9, .FallbackOrder = 12, .FallbackName = "PXM",
     .SavesRGB24 = true, .TellsViewerDpi = false},
    // No content test: WBMP is never detected.
    {.FormatId = fidWbmp, .FullName = "Wireless Bitmap", .Extensions = "WBMP",
     .FileRead = frFlagFirst, .CanWrite = true, .FallbackOrder = 13, .FallbackName = "WBMP",
     .SavesRGB24 = true, .TellsViewerDpi = false, .AdjustsDpi = false},
    {.FormatId = fidJp2, .FullName = "JPEG2000", .Extensions = "JP2", .DialogPages = 512,
     .FileRead = frFlagFirst, .CanWrite = true, .ContentTest = jp2_content, .DetectStep = 11,
     .FallbackOrder = 3, .FallbackName = "JP2", .SavesRGB24 = true, .TellsViewerDpi = false},
    {.FormatId = fidJ2k, .FullName = "JPEG2000 Code Stream", .Extensions = "J2K;JPC;J2C",
     .DialogPages = 512, .FileRead = frFlagFirst, .CanWrite = true, .ContentTest = j2k_content,
     .DetectStep = 12, .FallbackOrder = 4, .FallbackName = "J2K", .SavesRGB24 = true,
     .TellsViewerDpi = false},
    {.FormatId = fidPs, .FullName = "PostScript Level 2", .Extensions = "PS;EPS", .CanWrite = true,
     .SavesRGB24 = true, .FlagAfterCreate = true},
    {.FormatId = fidPdf, .FullName = "Adobe PDF", .Extensions = "PDF", .CanWrite = true,
     .SavesRGB24 = true, .FlagAfterCreate = true},
    {.FormatId = fidDcx, .FullName = "Multipage PCX", .Extensions = "DCX", .FileRead = frOpened,
     .CanWrite = true, .ContentTest = dcx_content, .DetectStep = 14},
    // Tried last: camera RAW recognition by file size alone would take files of the others.
    {.FormatId = fidRaw, .FullName = "Camera RAW",
     .Extensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR", .FileRead = frOpened,
     .ContentTest = raw_content, .DetectStep = kDetectAfterRegistered, .FallbackOrder = 14,
     .FallbackName = "RAW"},
    // Detected and loaded by its extension, but without a registry row.
    {.FormatId = fidAvi, .Extensions = "AVI", .FileRead = frOwnLoader, .ContentTest = avi_content,
     .DetectStep = 13},
};
// clang-format on

TPxCodecRow* row_of(TPxFormatId id) {
    // A linear search answering the first match, so a second row with the same id would never be
    // reached from here. The pointer is writable for the setters and stays valid for the whole
    // run, as the table is a fixed array.
    for (TPxCodecRow& row : g_codecs)
        if (row.FormatId == id) return &row;
    return nullptr;
}

// Builds a list ordered by one of the row's small number fields, chosen by member pointer so that
// detection and fallback share the code. Zero means "not in this order" and drops the row: by
// DetectStep, WBMP, PostScript and PDF fall out.
std::vector<const TPxCodecRow*> rows_by(std::uint8_t TPxCodecRow::*order) {
    std::vector<const TPxCodecRow*> rows;
    for (const TPxCodecRow& row : g_codecs)
        if (row.*order > 0) rows.push_back(&row);
    // Rows with equal numbers keep their table order, which makes the result predictable even if
    // two formats are given the same step.
    std::stable_sort(rows.begin(), rows.end(), [order](const TPxCodecRow* a, const TPxCodecRow* b) {
        return a->*order < b->*order;
    });
    return rows;
}

}  // namespace

const TPxCodecRow* FindCodec(TPxFormatId FormatId) { return row_of(FormatId); }

// Built on the first call and then shared. The set and order of rows cannot change afterwards, so
// only the routines behind the pointers may differ between calls.
const std::vector<const TPxCodecRow*>& CodecRows() {
    static const std::vector<const TPxCodecRow*> rows = [] {
        std::vector<const TPxCodecRow*> all;
        for (const TPxCodecRow& row : g_codecs) all.push_back(&row);
        return all;
    }();
    return rows;
}

// Gives GIF (1), PCX (2), BMP (3), TIFF (4) and so on, ending with camera RAW, whose step is
// kDetectAfterRegistered (100). A caller can split the list at that value to run other tests in
// between.
const std::vector<const TPxCodecRow*>& CodecsByDetectStep() {
    static const std::vector<const TPxCodecRow*> rows = rows_by(&TPxCodecRow::DetectStep);
    return rows;
}

// Starts with BMP (1), JPEG (2), JP2 (3) and ends with camera RAW (14). Formats without a number,
// such as DCX and the metafiles, are left out although they have content tests.
const std::vector<const TPxCodecRow*>& CodecsByFallbackOrder() {
    static const std::vector<const TPxCodecRow*> rows = rows_by(&TPxCodecRow::FallbackOrder);
    return rows;
}

// False for write-only formats, metafiles and formats with their own loader; both stream kinds
// differ only in when the abort flag is set.
bool ReadsStream(const TPxCodecRow& Row) {
    return Row.FileRead == frOpened || Row.FileRead == frFlagFirst;
}

// Compares whole pieces between semicolons, so "tif" does not match inside "TIFF". An empty Ext is
// refused at once, as it would otherwise match an empty piece, for instance after a trailing
// semicolon.
bool ListHasExtension(const char* List, const std::string& Ext) {
    if (List == nullptr || Ext.empty()) return false;
    const std::string ext = platform::LowerCase(Ext);
    const std::string list = platform::LowerCase(List);
    std::size_t start = 0;
    // For "tif;tiff" and "tiff", the first piece is 0 to 3 and differs; start becomes 4, no
    // further semicolon is found, so semi is capped at 8 and the second piece matches. Without a
    // match start would become 9, past the size, and end the loop. Start equal to the size is
    // still a legal position for compare; anything larger would throw.
    while (start <= list.size()) {
        const std::size_t semi = std::min(list.find(';', start), list.size());
        if (list.compare(start, semi - start, ext) == 0) return true;
        start = semi + 1;
    }
    return false;
}

// Each routine is set on its own, so a reader and a writer may be registered by separate calls in
// either order. A later non-null routine replaces the earlier one.
void SetFormatCodec(TPxFormatId FormatId, TPxCodecReadProc Read, TPxCodecWriteProc Write) {
    TPxCodecRow* row = row_of(FormatId);
    if (row == nullptr) return;
    if (Read != nullptr) row->Codec.Read = Read;
    if (Write != nullptr) row->Codec.Write = Write;
}

// Touches only the loader slot, leaving a reader or writer of the same format in place. Null
// cannot remove a loader; ClearFormatCodec does that.
void SetFormatFileLoader(TPxFormatId FormatId, TPxFileLoadProc LoadFile) {
    TPxCodecRow* row = row_of(FormatId);
    if (row != nullptr && LoadFile != nullptr) row->Codec.LoadFile = LoadFile;
}

// Empties the reader, writer and file loader together. Page routines and the document writer live
// in other slots of the row and stay.
void ClearFormatCodec(TPxFormatId FormatId) {
    if (TPxCodecRow* row = row_of(FormatId)) row->Codec = TPxFormatCodec{};
}

// The answer is a snapshot: later registrations do not reach it. Callers must test each routine
// for null, since an unknown id and a format with nothing registered look the same.
TPxFormatCodec GetFormatCodec(TPxFormatId FormatId) {
    const TPxCodecRow* row = row_of(FormatId);
    return row != nullptr ? row->Codec : TPxFormatCodec{};
}

// Merges into what is already there, so a call that passes only a page counter keeps an inserter
// set before.
void SetMultiPageCodec(TPxFormatId FormatId, TPxInsertPageProc InsertPage,
                       TPxCountPagesProc CountPages, TPxAppendPageProc AppendPage,
                       TPxFindAppendPointProc FindAppendPoint) {
    TPxCodecRow* row = row_of(FormatId);
    if (row == nullptr) return;
    TPxMultiPageCodec& c = row->Pages;
    if (InsertPage != nullptr) c.InsertPage = InsertPage;
    if (CountPages != nullptr) c.CountPages = CountPages;
    if (AppendPage != nullptr) c.AppendPage = AppendPage;
    if (FindAppendPoint != nullptr) c.FindAppendPoint = FindAppendPoint;
}

TPxMultiPageCodec GetMultiPageCodec(TPxFormatId FormatId) {
    const TPxCodecRow* row = row_of(FormatId);
    return row != nullptr ? row->Pages : TPxMultiPageCodec{};
}

// Leaves the single-picture routines and the document writer of the format alone.
void ClearMultiPageCodec(TPxFormatId FormatId) {
    if (TPxCodecRow* row = row_of(FormatId)) row->Pages = TPxMultiPageCodec{};
}

// Unlike the other setters this replaces the whole set: a null member of Writer overwrites the
// routine that was there, so Begin, AddPage and Close must be passed together.
void SetDocumentWriter(TPxFormatId FormatId, const TPxDocumentWriter& Writer) {
    if (TPxCodecRow* row = row_of(FormatId)) row->Document = Writer;
}

TPxDocumentWriter GetDocumentWriter(TPxFormatId FormatId) {
    const TPxCodecRow* row = row_of(FormatId);
    return row != nullptr ? row->Document : TPxDocumentWriter{};
}

}  // namespace trovane
