// One TIFF page out: the sample layout chosen from the picture and the parameters, the
// directory entries collected while their data is written, the directory last.
#include "io/tiff_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "io/annotations.h"
#include "io/exif_fields.h"
#include "io/io_params.h"
#include "io/jpeg_markers.h"
#include "io/multi_page.h"
#include "io/tiff_internal.h"
#include "picture/bitmap.h"
#include "picture/color_reduce.h"
#include "picture/io_progress.h"
#include "picture/proc_helpers.h"
#include "picture/quantizer.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/stream.h"

namespace trovane {

// ---- Entry list ----

std::uint32_t TTIFFEntryList::Offset() {
    // Every offset the writer stores comes from here, so alignment padding has to be written
    // before the call and the data right after it. When the position does not fit in 32 bits, the
    // abort flag is set and the returned 0 is only a placeholder; WriteTIFF tests its flag before
    // it finishes the file.
    const std::int64_t pos = m_stream.Position();
    // TIFF offsets are 32 bits: a file that grows past 4 GiB cannot point at its own data.
    if (pos < 0 || pos > 0xFFFFFFFFll) {
        m_aborting = true;
        return 0;
    }
    return static_cast<std::uint32_t>(pos);
}

void TTIFFEntryList::AddData(std::uint16_t Tag, std::uint16_t Type, std::uint32_t Count,
                             const void* Data, std::int64_t Bytes) {
    TTIFFEntry e;
    e.Tag = Tag;
    e.Type = Type;
    e.Count = Count;
    if (Bytes <= 4) {
        // TIFF keeps data of four bytes or fewer in the value field itself, left-justified.
        std::uint8_t v[4] = {0, 0, 0, 0};
        if (Bytes > 0) std::memcpy(v, Data, static_cast<std::size_t>(Bytes));
        e.Value = le32(v);
    } else {
        AlignToWord();
        e.Value = Offset();
        WriteStreamChecked(m_stream, m_aborting, Data, Bytes);
    }
    m_entries.push_back(e);
}

void TTIFFEntryList::AlignToWord() {
    if (m_stream.Position() % 2 == 0) return;
    const std::uint8_t zero = 0;
    WriteStreamChecked(m_stream, m_aborting, &zero, 1);
}

std::uint32_t TTIFFEntryList::WriteDirectory(std::uint32_t Next) {
    AlignToWord();
    const std::uint32_t at = Offset();
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const TTIFFEntry& a, const TTIFFEntry& b) { return a.Tag < b.Tag; });
    std::vector<std::uint8_t> b(2 + 12 * m_entries.size() + 4, 0);
    put_le16(b.data(), static_cast<std::uint32_t>(m_entries.size()));
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        std::uint8_t* e = &b[2 + 12 * i];
        put_le16(e, m_entries[i].Tag);
        put_le16(e + 2, m_entries[i].Type);
        put_le32(e + 4, m_entries[i].Count);
        put_le32(e + 8, m_entries[i].Value);
    }
    put_le32(&b[2 + 12 * m_entries.size()], Next);
    WriteStreamChecked(m_stream, m_aborting, b.data(), static_cast<std::int64_t>(b.size()));
    return at;
}

void TTIFFEntryList::AddShort(std::uint16_t Tag, std::uint32_t Value) {
    std::uint8_t b[2];
    put_le16(b, Value);
    AddData(Tag, tiffSHORT, 1, b, 2);
}

void TTIFFEntryList::AddLong(std::uint16_t Tag, std::uint32_t Value) {
    std::uint8_t b[4];
    put_le32(b, Value);
    AddData(Tag, tiffLONG, 1, b, 4);
}

// One or two values fit in the entry itself; three or more go to the stream. The 258 entry of a
// three-sample page is 6 bytes and so is stored behind an offset.
void TTIFFEntryList::AddShorts(std::uint16_t Tag, const std::vector<std::uint32_t>& Values) {
    std::vector<std::uint8_t> b(2 * Values.size());
    for (std::size_t i = 0; i < Values.size(); ++i) put_le16(&b[2 * i], Values[i]);
    AddData(Tag, tiffSHORT, static_cast<std::uint32_t>(Values.size()), b.data(),
            static_cast<std::int64_t>(b.size()));
}

void TTIFFEntryList::AddLongs(std::uint16_t Tag, const std::vector<std::uint32_t>& Values) {
    std::vector<std::uint8_t> b(4 * Values.size());
    for (std::size_t i = 0; i < Values.size(); ++i) put_le32(&b[4 * i], Values[i]);
    AddData(Tag, tiffLONG, static_cast<std::uint32_t>(Values.size()), b.data(),
            static_cast<std::int64_t>(b.size()));
}

// Pairs holds numerator, denominator, numerator and so on, so its length must be even and Count is
// half of it. One rational takes 8 bytes and therefore always lies behind an offset.
void TTIFFEntryList::AddRationals(std::uint16_t Tag, const std::vector<std::int32_t>& Pairs,
                                  bool Signed) {
    std::vector<std::uint8_t> b(4 * Pairs.size());
    for (std::size_t i = 0; i < Pairs.size(); ++i)
        put_le32(&b[4 * i], static_cast<std::uint32_t>(Pairs[i]));
    AddData(Tag, Signed ? tiffSRATIONAL : tiffRATIONAL,
            static_cast<std::uint32_t>(Pairs.size() / 2), b.data(),
            static_cast<std::int64_t>(b.size()));
}

void TTIFFEntryList::AddRational(std::uint16_t Tag, std::int32_t Numerator,
                                 std::int32_t Denominator, bool Signed) {
    AddRationals(Tag, {Numerator, Denominator}, Signed);
}

void TTIFFEntryList::AddRationalOf(std::uint16_t Tag, double Value, bool Signed) {
    // An unsigned rational cannot hold a negative value.
    if (!Signed && Value < 0) Value = 0;
    // The sign flag only selects the field type; the pair itself is computed the same way for
    // both.
    std::int32_t d = 1;
    const std::int32_t n = RationalFromDouble(d, Value);
    AddRational(Tag, n, d, Signed);
}

void TTIFFEntryList::AddAscii(std::uint16_t Tag, const std::string& Text) {
    // Empty text adds no entry at all, so callers can pass optional fields without testing them.
    if (Text.empty()) return;
    // The text is cut so that it and its terminating NUL, which TIFF counts as part of an ASCII
    // value, come to at most 0xFFFFF bytes. "abc" has Count 4 and still fits in the entry.
    std::string t = Text.substr(0, std::min<std::size_t>(Text.size(), 0xFFFFE));
    AddData(Tag, tiffASCII, static_cast<std::uint32_t>(t.size() + 1), t.c_str(),
            static_cast<std::int64_t>(t.size() + 1));
}

// Stores UTF-16 little-endian text as BYTE data with a two-byte terminator, so Count is in bytes
// and not in characters: "AB" becomes 41 00 42 00 00 00 with Count 6.
void TTIFFEntryList::AddUnicode(std::uint16_t Tag, const std::u16string& Text) {
    if (Text.empty()) return;
    std::vector<std::uint8_t> b(2 * (Text.size() + 1), 0);
    for (std::size_t i = 0; i < Text.size(); ++i) put_le16(&b[2 * i], Text[i]);
    AddData(Tag, tiffBYTE, static_cast<std::uint32_t>(b.size()), b.data(),
            static_cast<std::int64_t>(b.size()));
}

// Stores the characters as UNDEFINED data without a terminator. A four-character version string
// sits in the entry; longer text is moved behind an offset by AddData.
void TTIFFEntryList::AddInlineBytes(std::uint16_t Tag, const std::string& Text) {
    AddData(Tag, tiffUNDEFINED, static_cast<std::uint32_t>(Text.size()), Text.data(),
            static_cast<std::int64_t>(Text.size()));
}

// Returns the numerator and sets Denominator to a power of ten from 1 to 1000000. 0.004 gives
// 4000/1000000. 5000 would need 5000000000 at the finest step, which exceeds the limit, so it
// gives 500000000/100000. The fraction is not reduced.
std::int32_t RationalFromDouble(std::int32_t& Denominator, double Value) {
    constexpr double kLimit = 2147483640.0;
    // NaN and infinities become 0 first: clamp would let a NaN through, and it could not be
    // converted to an integer.
    if (!std::isfinite(Value)) Value = 0;
    Value = std::clamp(Value, -kLimit, kLimit);
    // The finest power of ten whose numerator still fits; whole numbers too big for any finer
    // one keep the denominator 1 (never 0).
    std::int32_t d = 1000000;
    while (d > 1 && std::fabs(Value) * d > kLimit) d /= 10;
    Denominator = d;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(platform::Round(Value * d), -2147483647, 2147483647));
}

namespace {

// Photometric values of the page's TPxTiffPhotometric, inside the writer (CIELab as
// kTiffWriteCieLab).
int photometric_value(TPxTiffPhotometric ph) {
    switch (ph) {
    case pxtpWhiteIsZero: return tiffPhotoMinIsBlack;
    case pxtpBlackIsZero: return tiffPhotoMinIsBlack;
    case pxtpRgb: return tiffPhotoRGB;
    case pxtpPalette: return tiffPhotoPalette;
    case pxtpTransparencyMask: return tiffPhotoRGB;
    case pxtpCmyk: return tiffPhotoSeparated;
    case pxtpYCbCr: return tiffPhotoRGB;
    case pxtpCieLab: return kTiffWriteCieLab;
    default: return tiffPhotoRGB;
    }
}

// TIFF's ResolutionUnit for inches.
constexpr std::uint32_t kResolutionInch = 2;

// ---- The EXIF fields ----

// Rationals of N doubles; a negative value cannot be unsigned and is written as 0.
void add_rationals_of(TTIFFEntryList& list, std::uint16_t tag, const double* v, int n) {
    std::vector<std::int32_t> pairs;
    for (int i = 0; i < n; ++i) {
        std::int32_t d = 1;
        const std::int32_t num = RationalFromDouble(d, std::max(0.0, v[i]));
        pairs.push_back(num);
        pairs.push_back(d);
    }
    list.AddRationals(tag, pairs);
}

// The EXIF-derived fields of the main directory.
void add_exif_main_fields(TTIFFEntryList& main, const TIOParamsVals& p) {
    main.AddAscii(tagImageDescription, p.ExifImageDescription);
    if (p.ExifXResolution != 0) main.AddRationalOf(tagXResolution, std::trunc(p.ExifXResolution));
    if (p.ExifYResolution != 0) main.AddRationalOf(tagYResolution, std::trunc(p.ExifYResolution));
    main.AddShort(tagOrientation, static_cast<std::uint32_t>(p.TiffOrientation));
    main.AddShort(tagResolutionUnit, kResolutionInch);
    main.AddAscii(tagSoftware, p.ExifSoftware);
    main.AddUnicode(tagXPTitle, p.ExifXPTitle);
    main.AddUnicode(tagXPComment, p.ExifXPComment);
    main.AddUnicode(tagXPAuthor, p.ExifXPAuthor);
    main.AddUnicode(tagXPKeywords, p.ExifXPKeywords);
    main.AddUnicode(tagXPSubject, p.ExifXPSubject);
    main.AddAscii(tagArtist, p.ExifArtist);
    main.AddAscii(tagMake, p.ExifMake);
    main.AddAscii(tagModel, p.ExifModel);
    main.AddAscii(tagDateTime, p.ExifDateTime);
    add_rationals_of(main, tagWhitePoint, p.ExifWhitePoint.data(), 2);
    main.AddShort(tagYCbCrPositioning, static_cast<std::uint32_t>(p.ExifYCbCrPositioning));
    add_rationals_of(main, tagPrimaryChromaticities, p.ExifPrimaryChromaticities.data(), 6);
    add_rationals_of(main, tagYCbCrCoefficients, p.ExifYCbCrCoefficients.data(), 3);
    add_rationals_of(main, tagReferenceBlackWhite, p.ExifReferenceBlackWhite.data(), 6);
    main.AddAscii(tagCopyright, p.ExifCopyright);
}

// The fields of the EXIF sub-directory, but for the maker note.
void add_exif_sub_fields(TTIFFEntryList& ex, const TIOParamsVals& p) {
    const auto u32 = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    ex.AddRationalOf(tagExposureTime, p.ExifExposureTime);
    ex.AddRationalOf(tagFNumber, p.ExifFNumber);
    ex.AddShort(tagExposureProgram, u32(p.ExifExposureProgram));
    // Cameras store one rating: a second one of 0 would be copied into every converted photo.
    if (p.ExifISOSpeedRatings[1] != 0)
        ex.AddShorts(tagISOSpeedRatings,
                     {u32(p.ExifISOSpeedRatings[0]), u32(p.ExifISOSpeedRatings[1])});
    else
        ex.AddShorts(tagISOSpeedRatings, {u32(p.ExifISOSpeedRatings[0])});
    ex.AddInlineBytes(tagExifVersion, p.ExifVersion);
    ex.AddAscii(tagDateTimeOriginal, p.ExifDateTimeOriginal);
    ex.AddAscii(tagDateTimeDigitized, p.ExifDateTimeDigitized);
    ex.AddRationalOf(tagCompressedBitsPerPixel, p.ExifCompressedBitsPerPixel);
    // EXIF types these three as signed rationals: a negative bias or brightness is common.
    ex.AddRationalOf(tagShutterSpeedValue, p.ExifShutterSpeedValue, true);
    ex.AddRationalOf(tagApertureValue, p.ExifApertureValue);
    ex.AddRationalOf(tagBrightnessValue, p.ExifBrightnessValue, true);
    ex.AddRationalOf(tagExposureBiasValue, p.ExifExposureBiasValue, true);
    ex.AddRationalOf(tagMaxApertureValue, p.ExifMaxApertureValue);
    ex.AddRationalOf(tagSubjectDistance, p.ExifSubjectDistance);
    ex.AddShort(tagMeteringMode, u32(p.ExifMeteringMode));
    ex.AddShort(tagLightSource, u32(p.ExifLightSource));
    ex.AddShort(tagFlash, u32(p.ExifFlash));
    ex.AddRationalOf(tagFocalLength, p.ExifFocalLength);
    ex.AddAscii(tagSubsecTime, p.ExifSubsecTime);
    ex.AddAscii(tagSubsecTimeOriginal, p.ExifSubsecTimeOriginal);
    ex.AddAscii(tagSubsecTimeDigitized, p.ExifSubsecTimeDigitized);
    if (!p.ExifFlashpixVersion.empty())
        ex.AddInlineBytes(tagFlashpixVersion, p.ExifFlashpixVersion);
    ex.AddShort(tagColorSpace, u32(p.ExifColorSpace));
    ex.AddShort(tagPixelXDimension, u32(p.ExifPixelXDimension));
    ex.AddShort(tagPixelYDimension, u32(p.ExifPixelYDimension));
    ex.AddAscii(tagRelatedSoundFile, p.ExifRelatedSoundFile);
    ex.AddRationalOf(tagFocalPlaneXResolution, p.ExifFocalPlaneXResolution);
    ex.AddRationalOf(tagFocalPlaneYResolution, p.ExifFocalPlaneYResolution);
    ex.AddShort(tagFocalPlaneResolutionUnit, u32(p.ExifFocalPlaneResolutionUnit));
    ex.AddRationalOf(tagExposureIndex, p.ExifExposureIndex);
    ex.AddShort(tagSensingMethod, u32(p.ExifSensingMethod));
    ex.AddShort(tagFileSource, u32(p.ExifFileSource));
    ex.AddShort(tagSceneType, u32(p.ExifSceneType));
    if (!p.ExifUserComment.empty()) {
        std::string code = p.ExifUserCommentCode;
        code.resize(8, '\0');
        const std::string text = code + p.ExifUserComment;
        ex.AddData(tagUserComment, tiffUNDEFINED, static_cast<std::uint32_t>(text.size()),
                   text.data(), static_cast<std::int64_t>(text.size()));
    }
}

// The maker note: a little-endian directory whose offsets count from its own start; in the copy
// they are moved to count from the file's start.
void add_maker_note(TTIFFEntryList& ex, TIOParamsVals& p) {
    platform::TMemoryStream& note = p.ExifMakerNote.Data;
    const std::int64_t size = note.Size();
    if (size < 12) return;
    std::vector<std::uint8_t> copy(static_cast<std::size_t>(size));
    std::memcpy(copy.data(), note.Memory(), copy.size());
    ex.AlignToWord();
    const std::uint32_t at = ex.Offset();
    const std::int64_t n = std::min<std::int64_t>(le16(copy.data()), (size - 2) / 12);
    for (std::int64_t k = 0; k < n; ++k) {
        std::uint8_t* e = copy.data() + 2 + 12 * k;
        const std::int64_t bytes =
            static_cast<std::int64_t>(le32(e + 4)) * TIFFTypeSize(le16(e + 2));
        if (bytes > 4) put_le32(e + 8, le32(e + 8) + at);
    }
    WriteStreamChecked(ex.Stream(), ex.Aborting(), copy.data(), size);
    ex.Add(TTIFFEntry{tagMakerNote, tiffUNDEFINED, static_cast<std::uint32_t>(size), at});
}

// EXIF and descriptive fields of the main directory, and the EXIF sub-directory, which goes out
// at once: the main directory points at it.
void WriteTIFFIFD(TTIFFEntryList& main, platform::TStream& stream, TIOParamsVals& p,
                  bool& aborting) {
    add_exif_main_fields(main, p);
    TTIFFEntryList ex(stream, aborting);
    add_exif_sub_fields(ex, p);
    add_maker_note(ex, p);
    main.AddLong(tagExifIFD, ex.WriteDirectory(0));
}

// ---- Pages ----

// The insertion point of a new page: the position of the offset to patch and its old value.
struct InsertPoint {
    // Position of a four-byte link: the first-directory offset in the header, or the
    // next-directory offset at the end of a directory. -1 means not found yet.
    std::int64_t pointer = -1;
    // The directory the link led to, which will follow the new page; 0 when the new page becomes
    // the last.
    std::uint32_t next = 0;
    // Number of pages once the new one has been inserted.
    int pages = 0;
};

// Follows the chain of directories and records the link that has to lead to the new page. With two
// pages, index 1 selects the link at the end of the first directory and next is the second
// directory; index 5 selects the final link, whose value is 0. The walk goes on to the end in both
// cases to count the pages. Returns false if the byte order is not "II" or a read falls short.
bool find_insert_point(platform::TStream& s, std::int32_t index, InsertPoint& at) {
    const std::int64_t start = s.Position();
    const std::int64_t size = s.Size();
    std::uint8_t h[4];
    if (s.Read(h, 4) != 4 || h[0] != 'I' || h[1] != 'I') return false;
    int counter = 0;
    std::unordered_set<std::uint32_t> visited;
    std::int64_t pointer = start + 4;
    for (;;) {
        std::uint8_t b[4];
        s.SetPosition(pointer);
        if (s.Read(b, 4) != 4) return false;
        const std::uint32_t offset = le32(b);
        // The link matches when its number is the wanted index, or when the chain ends before that
        // index, which turns a too large index into an append.
        if (counter == index || (offset == 0 && index > counter)) {
            if (at.pointer < 0) {
                at.pointer = pointer;
                at.next = offset;
            }
        }
        // A chain that leads back to a directory already seen ends here; without the set the loop
        // would never finish.
        if (offset == 0 || visited.count(offset) != 0) break;
        visited.insert(offset);
        if (offset + 2 > size) return false;
        s.SetPosition(offset);
        std::uint8_t c[2];
        if (s.Read(c, 2) != 2) return false;
        // Skips the entry count and the 12-byte entries to reach the next link. A directory at 200
        // with 10 entries has it at 200 + 2 + 120 = 322.
        pointer = offset + 2 + 12 * static_cast<std::int64_t>(le16(c));
        ++counter;
    }
    // An index that never matched, such as a negative one, also appends after the last directory
    // reached.
    if (at.pointer < 0) {
        at.pointer = pointer;
        at.next = 0;
    }
    at.pages = counter + 1;
    return true;
}

// One page, in the order of its parts: the sample layout chosen from the picture and the
// parameters (written back into them), the place of the page, the entries with their data and
// the strips, the directory and its one back-patch last. Each writing step answers false to
// give up; Run has the one failure exit.
class TiffPageWriter {
public:
    // Append (insert mode only): the page goes after the last one, at the known point, which
    // then moves on to the new page.
    TiffPageWriter(platform::TStream& stream, bool insert_mode, TPxBitmap* bitmap,
                   TIOParamsVals& params, TPxIOProgress& progress, TPxAppendPoint* append)
        : stream(stream),
          insert_mode(insert_mode),
          params(params),
          progress(progress),
          append(append),
          work(bitmap) {}

    int Run();

private:
    bool has_picture() const { return work != nullptr && !work->IsEmpty(); }
    void work_on_copy(TPxPixelFormat format);
    void quantize(int bits);
    void rgb48_samples();

    void choose_picture();
    void choose_samples();
    void choose_compression();
    void choose_stored_rows();
    bool place();
    void add_descriptive_entries();
    bool add_layout_entries();
    bool write_strips();
    void add_page_entries();
    bool write_directory();
    int fail();

    platform::TStream& stream;
    const bool insert_mode;
    TIOParamsVals& params;
    TPxIOProgress& progress;
    TPxAppendPoint* append;
    const std::int64_t start = stream.Position();
    const std::int64_t old_size = stream.Size();
    bool aborting = false;
    bool appended = false;  // insert mode: bytes of the page may follow the old end

    TPxBitmap* work;  // the caller's picture or `owned`
    std::unique_ptr<TPxBitmap> owned;
    std::unique_ptr<TPxQuantizer> quantizer;
    std::vector<TRGB> quant_palette = std::vector<TRGB>(256);
    TTIFFWriteContext ctx;
    bool ccitt = false;
    int spp = 1;

    InsertPoint at;
    TTIFFEntryList list{stream, aborting};
};

// The working picture becomes a copy of itself, in Format unless that is pxNoFormat.
void TiffPageWriter::work_on_copy(TPxPixelFormat format) {
    auto copy = std::make_unique<TPxBitmap>();
    copy->Assign(*work);
    if (format != pxNoFormat) copy->SetPixelFormat(format);
    owned = std::move(copy);
    work = owned.get();
}

void TiffPageWriter::quantize(int bits) {
    quantizer = std::make_unique<TPxQuantizer>(*work, std::span<TRGB>(quant_palette),
                                               std::min(1 << std::min(bits, 8), 256), -1, 0);
}

void TiffPageWriter::rgb48_samples() {
    if (work->PixelFormat() != pxRGB48) return;
    params.SamplesPerPixel = 3;
    params.BitsPerSample = 16;
    params.TiffPhotometric = pxtpRgb;
}

// The picture that is written: one bit asked for gives a bilevel copy, a bilevel picture with
// more asked for a colour one.
void TiffPageWriter::choose_picture() {
    TIOParamsVals& p = params;
    const TPxPixelFormat pf0 = work->PixelFormat();
    // No stored layout for float or CMYK pictures: they go out as 24-bit colour.
    if (pf0 != pxBW1 && pf0 != pxGray8 && pf0 != pxPalette8 && pf0 != pxGray16 && pf0 != pxRGB24 &&
        pf0 != pxRGB48)
        work_on_copy(pxRGB24);
    if (p.BitsPerSample == 1 && p.SamplesPerPixel == 1 && work->PixelFormat() != pxBW1) {
        TRGB c0, c1;
        std::unique_ptr<TPxBitmap> bw = ConvertTwoColorsTo1Bit(*work, c0, c1);
        if (bw) {
            owned = std::move(bw);
            work = owned.get();
        } else {
            work_on_copy(pxBW1);
        }
    } else if (work->PixelFormat() == pxBW1 && !(p.BitsPerSample == 1 && p.SamplesPerPixel == 1)) {
        work_on_copy(pxRGB24);
    }
}

// Samples, bits and the photometric interpretation, settled rule by rule.
void TiffPageWriter::choose_samples() {
    TIOParamsVals& p = params;
    if (p.SamplesPerPixel == 1 && p.BitsPerSample > 1 &&
        (p.BitsPerSample <= 8 || p.BitsPerSample == 16)) {
        quantize(p.BitsPerSample);
        if (p.TiffCompression != pxtcLzw && p.TiffCompression != pxtcPackBits)
            p.TiffCompression = pxtcNone;
        // Baseline readers take grey and palette pages of 4 or 8 bits only.
        const int page_bits = p.BitsPerSample <= 4 ? 4 : 8;
        if (quantizer->IsGray()) {
            p.TiffPhotometric = pxtpBlackIsZero;
            // Grey samples are levels, not indexes: as many steps as the page holds.
            if (p.BitsPerSample != 16 && p.BitsPerSample != page_bits) {
                p.BitsPerSample = page_bits;
                quantize(page_bits);
            }
        } else {
            p.TiffPhotometric = pxtpPalette;
            // The colour count stays what was asked for; the table is padded.
            p.BitsPerSample = page_bits;
        }
    }
    if (p.TiffPhotometric == pxtpPalette && p.SamplesPerPixel > 1) p.TiffPhotometric = pxtpRgb;
    rgb48_samples();
    if (p.BitsPerSample > 8 && p.SamplesPerPixel != 1 && work->PixelFormat() != pxRGB48) {
        p.SamplesPerPixel = 3;
        p.BitsPerSample = 8;
        p.TiffPhotometric = pxtpRgb;
    }
    if ((p.TiffPhotometric == pxtpWhiteIsZero || p.TiffPhotometric == pxtpBlackIsZero) &&
        p.SamplesPerPixel == 3 && p.BitsPerSample == 8)
        p.TiffPhotometric = pxtpRgb;
    if (p.TiffPhotometric == pxtpRgb && p.SamplesPerPixel == 1 && p.BitsPerSample == 1)
        p.TiffPhotometric = pxtpBlackIsZero;
    if (p.TiffPhotometric == pxtpYCbCr && p.TiffCompression != pxtcJpeg)
        p.TiffPhotometric = pxtpRgb;
    if (p.TiffPhotometric == pxtpRgb && p.SamplesPerPixel > 3) p.SamplesPerPixel = 3;
    rgb48_samples();
    // A quantized page stores indexes or grey levels whatever was asked for.
    if (quantizer && p.TiffPhotometric != pxtpBlackIsZero && p.TiffPhotometric != pxtpPalette)
        p.TiffPhotometric = quantizer->IsGray() ? pxtpBlackIsZero : pxtpPalette;
    ctx.Photometric = photometric_value(p.TiffPhotometric);
    if (p.TiffPhotometric == pxtpCmyk) p.SamplesPerPixel = 4;
}

// The compression and what it asks of the page: CCITT codes bilevel pages only, a JPEG strip
// holds what the JPEG coder makes of a 24-bit picture.
void TiffPageWriter::choose_compression() {
    TIOParamsVals& p = params;
    switch (p.TiffCompression) {
    case pxtcCcittHuffman:
    case pxtcG3Fax1D:
    case pxtcG3Fax2D:
    case pxtcG4Fax:
        ctx.Compression = p.TiffCompression == pxtcCcittHuffman ? tiffCompCCITTRLE
                          : p.TiffCompression == pxtcG4Fax      ? tiffCompFax4
                                                                : tiffCompFax3;
        ctx.TwoDimensional = p.TiffCompression == pxtcG3Fax2D;
        ccitt = true;
        break;
    case pxtcLzw:
        ctx.Compression = tiffCompLZW;
        ctx.Predictor = 2;
        ctx.LzwEncoder = p.TiffLzwEncoder != nullptr ? p.TiffLzwEncoder : TiffLzwEncodeHook;
        if (ctx.LzwEncoder == nullptr) {
            ctx.Compression = tiffCompNone;
            ctx.Predictor = 1;
        }
        break;
    case pxtcJpeg:
        ctx.Compression = tiffCompJPEG;
        ctx.JpegQuality = p.TiffJpegQuality;
        ctx.JpegColorSpace = p.TiffJpegColorSpace;
        switch (p.TiffJpegColorSpace) {
        case pxjcRgb: ctx.Photometric = tiffPhotoRGB; break;
        case pxjcGray: ctx.Photometric = tiffPhotoMinIsBlack; break;
        case pxjcYCbCr: ctx.Photometric = tiffPhotoYCbCr; break;
        case pxjcCmyk: ctx.Photometric = tiffPhotoSeparated; break;
        case pxjcYCbCrK:
            ctx.Photometric = tiffPhotoRGB;
            ctx.JpegColorSpace = pxjcRgb;
            break;
        }
        if (TiffJpegWriteHook == nullptr || work->PixelFormat() == pxBW1)
            ctx.Compression = tiffCompNone;
        break;
    case pxtcPackBits: ctx.Compression = tiffCompPackBits; break;
    default: ctx.Compression = tiffCompNone; break;
    }
    if (ccitt) ctx.Photometric = tiffPhotoMinIsWhite;
    ctx.FillOrder = p.TiffFillOrder == 2 ? 2 : 1;
    if (work->PixelFormat() != pxBW1 && ccitt) {
        ctx.Compression = tiffCompNone;
        ccitt = false;
        if (ctx.Photometric == tiffPhotoMinIsWhite)
            ctx.Photometric = photometric_value(p.TiffPhotometric);
    }
    const int ph = ctx.Photometric;
    if (ctx.Compression == tiffCompJPEG && ph != tiffPhotoMinIsBlack && ph != tiffPhotoRGB &&
        ph != tiffPhotoSeparated && ph != tiffPhotoYCbCr)
        ctx.Photometric = tiffPhotoYCbCr;
    if (ctx.Compression == tiffCompJPEG) {
        quantizer.reset();
        p.BitsPerSample = 8;
        p.SamplesPerPixel = ctx.Photometric == tiffPhotoMinIsBlack  ? 1
                            : ctx.Photometric == tiffPhotoSeparated ? 4
                                                                    : 3;
    }
}

// The predictor, the picture in the layout its rows are stored in, the alpha sample and the
// bits a sample.
void TiffPageWriter::choose_stored_rows() {
    TIOParamsVals& p = params;
    const bool one_sample =
        ctx.Photometric == tiffPhotoMinIsBlack || ctx.Photometric == tiffPhotoPalette;
    if (!(p.BitsPerSample == 8 && (p.SamplesPerPixel == 1 || p.SamplesPerPixel == 3) &&
          !one_sample && !work->HasAlphaChannel()))
        ctx.Predictor = 1;
    if (work->PixelFormat() == pxRGB48 && ctx.Compression == tiffCompLZW) ctx.Predictor = 2;
    // Grey, palette and deep pictures keep their rows only in a layout of their own.
    const TPxPixelFormat f = work->PixelFormat();
    if (((f == pxGray8 || f == pxPalette8 || f == pxGray16) && !one_sample &&
         ctx.Compression != tiffCompJPEG) ||
        (f == pxRGB48 && ctx.Photometric != tiffPhotoRGB)) {
        work_on_copy(pxRGB24);
        if (p.BitsPerSample > 8) p.BitsPerSample = 8;
    }
    if (ccitt) {
        if (!owned) work_on_copy(pxNoFormat);
        InvertBitmapBits(*work);
    }
    ctx.Alpha = work->HasAlphaChannel() && !work->AlphaChannel()->Full() &&
                ctx.Photometric == tiffPhotoRGB && work->PixelFormat() == pxRGB24 &&
                (ctx.Compression == tiffCompNone || ctx.Compression == tiffCompLZW ||
                 ctx.Compression == tiffCompPackBits);
    ctx.Quantizer = quantizer.get();
    ctx.BitsPerSample = work->PixelFormat() == pxBW1 ? 1 : p.BitsPerSample;
    if (ctx.Photometric == tiffPhotoSeparated || ctx.Photometric == kTiffWriteCieLab ||
        (ctx.Photometric == tiffPhotoRGB && work->PixelFormat() == pxRGB24))
        ctx.BitsPerSample = 8;
    if (work->PixelFormat() == pxGray16 && !one_sample) ctx.Photometric = tiffPhotoMinIsBlack;
    if (work->PixelFormat() == pxGray16 && ctx.Photometric == tiffPhotoMinIsBlack)
        ctx.BitsPerSample = p.BitsPerSample == 16 ? 16 : std::min(p.BitsPerSample, 8);
    p.BitsPerSample = ctx.BitsPerSample;
}

// A new file reserves its header; a page for an existing one finds its place in the chain
// and goes after the file's end.
bool TiffPageWriter::place() {
    if (insert_mode && append != nullptr) {
        // The walk would end where the last page's directory says there is no next one.
        at.pointer = append->At;
        at.next = 0;
        at.pages = append->Pages + 1;
    } else if (insert_mode) {
        if (!find_insert_point(stream, params.TiffImageIndex, at)) return false;
    } else {
        const std::uint8_t zero[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        WriteStreamChecked(stream, aborting, zero, 8);
        return true;
    }
    stream.Seek(0, platform::soEnd);
    appended = true;
    return true;
}

void TiffPageWriter::add_descriptive_entries() {
    TIOParamsVals& p = params;
    if (p.ExifPresent) {
        WriteTIFFIFD(list, stream, p, aborting);
        return;
    }
    list.AddAscii(tagImageDescription, p.TiffImageDescription);
    list.AddRational(tagXResolution, p.XDpi, 1);
    list.AddRational(tagYResolution, p.YDpi, 1);
    list.AddShort(tagResolutionUnit, kResolutionInch);
}

// The entries ahead of the strips.
bool TiffPageWriter::add_layout_entries() {
    const TPxPixelFormat pf = work->PixelFormat();
    list.AddLong(tagImageWidth, static_cast<std::uint32_t>(work->Width()));
    list.AddLong(tagImageLength, static_cast<std::uint32_t>(work->Height()));
    spp = pf == pxBW1 ? 1 : TiffWriteSamples(ctx);
    const std::uint32_t bps = static_cast<std::uint32_t>(ctx.BitsPerSample);
    list.AddShorts(tagBitsPerSample,
                   std::vector<std::uint32_t>(static_cast<std::size_t>(spp), bps));
    list.AddShort(tagCompression, ctx.Compression);
    // The writer's photometric values 0 to 7 as TIFF writes them.
    static const int kPhotometricOut[8] = {
        tiffPhotoRGB, tiffPhotoMinIsBlack, tiffPhotoRGB,   tiffPhotoPalette,
        tiffPhotoRGB, tiffPhotoSeparated,  tiffPhotoYCbCr, tiffPhotoCIELab};
    if (pf == pxBW1)
        list.AddShort(tagPhotometricInterpretation, ctx.Photometric == tiffPhotoMinIsWhite
                                                        ? tiffPhotoMinIsWhite
                                                        : tiffPhotoMinIsBlack);
    else
        list.AddShort(
            tagPhotometricInterpretation,
            static_cast<std::uint32_t>(kPhotometricOut[std::clamp(ctx.Photometric, 0, 7)]));
    list.AddAscii(tagDocumentName, params.TiffDocumentName);
    if (ccitt) {
        list.AddShort(tagFillOrder, static_cast<std::uint32_t>(ctx.FillOrder));
        list.AddShort(tagPlanarConfiguration, 1);  // contiguous
        list.AddShort(tagCleanFaxData, 0);         // clean
    }
    return !progress.Aborted();
}

// The image data, with the picture read only meanwhile.
bool TiffPageWriter::write_strips() {
    const AccessScope<TPxBaseBitmap> read_only(*work, kAccessRead);
    try {
        EncodeTIFFStrips(stream, *work, list, ctx, progress);
    } catch (...) {
        fail();
        throw;
    }
    return !aborting && !progress.Aborted();
}

// The entries after the strips.
void TiffPageWriter::add_page_entries() {
    TIOParamsVals& p = params;
    list.AddShort(tagSamplesPerPixel, static_cast<std::uint32_t>(spp));
    if (ctx.Alpha) list.AddShort(tagExtraSamples, 2);        // unassociated alpha
    if (ctx.Predictor == 2) list.AddShort(tagPredictor, 2);  // horizontal differencing
    list.AddAscii(tagPageName, p.TiffPageName);
    if (p.TiffXPosition != 0) list.AddRational(tagXPosition, p.TiffXPosition * 10000, 10000);
    if (p.TiffYPosition != 0) list.AddRational(tagYPosition, p.TiffYPosition * 10000, 10000);
    if (ctx.Compression == tiffCompFax3) list.AddLong(tagT4Options, ctx.TwoDimensional ? 1 : 0);
    if (ctx.Compression == tiffCompFax4) list.AddLong(tagT6Options, 0);
    list.AddLong(tagNewSubfileType, 0);
    if (p.TiffPageNumber > 1 || p.TiffPageTotal > 1)
        list.AddShorts(tagPageNumber, {static_cast<std::uint32_t>(p.TiffPageNumber),
                                       static_cast<std::uint32_t>(p.TiffPageTotal)});
    else
        list.AddShorts(tagPageNumber, {1, 1});
    if (p.IptcRecords.GetCount() > 0) {
        std::vector<std::uint8_t> block;
        std::int32_t length = 0;
        p.IptcRecords.SaveToStandardBuffer(block, length, false);
        if (length > 0) {
            block.resize(static_cast<std::size_t>((length + 3) / 4 * 4), 0);
            list.AddData(tagIPTC, tiffLONG, static_cast<std::uint32_t>((length + 3) / 4),
                         block.data(), static_cast<std::int64_t>(block.size()));
        }
    }
    if (p.HasImagingAnnotations()) {
        const std::vector<std::uint8_t> block = p.GetImagingAnnotations().SaveToBuffer();
        if (!block.empty())
            list.AddData(tagImagingAnnotations, tiffBYTE, static_cast<std::uint32_t>(block.size()),
                         block.data(), static_cast<std::int64_t>(block.size()));
    }
    if (ctx.Photometric == tiffPhotoPalette && quantizer) {
        const int n = 1 << std::min(ctx.BitsPerSample, 8);
        std::vector<std::uint32_t> map(static_cast<std::size_t>(3 * n), 0);
        for (int i = 0; i < n && i < quantizer->NumColors(); ++i) {
            const TRGB& c = quant_palette[static_cast<std::size_t>(i)];
            map[static_cast<std::size_t>(i)] = c.r * 257u;
            map[static_cast<std::size_t>(n + i)] = c.g * 257u;
            map[static_cast<std::size_t>(2 * n + i)] = c.b * 257u;
        }
        // TIFF wants exactly 2^BitsPerSample entries of each colour.
        list.AddShorts(tagColorMap, map);
    }
}

// The directory, then the one back-patch that links it in: until that is written the file
// reads as it did.
bool TiffPageWriter::write_directory() {
    const std::uint32_t dir_at = list.WriteDirectory(insert_mode ? at.next : 0);
    if (aborting || stream.Position() > 0xFFFFFFFFll) return false;
    const std::int64_t end = stream.Position();
    std::uint8_t patch[8];
    if (insert_mode) {
        put_le32(patch, dir_at);
        stream.SetPosition(at.pointer);
        WriteStreamChecked(stream, aborting, patch, 4);
    } else {
        patch[0] = 'I';
        patch[1] = 'I';
        put_le16(patch + 2, 42);
        put_le32(patch + 4, dir_at);
        stream.SetPosition(start);
        WriteStreamChecked(stream, aborting, patch, 8);
    }
    stream.SetPosition(end);
    if (aborting) return false;
    if (append != nullptr) {
        append->At = static_cast<std::int64_t>(dir_at) + 2 +
                     12 * static_cast<std::int64_t>(list.Entries().size());
        append->Pages = at.pages;
    }
    return true;
}

// A page that could not be completed must not leave a changed file behind; a refused insert
// has written nothing.
int TiffPageWriter::fail() {
    progress.Abort();
    if (insert_mode) {
        if (appended) stream.SetSize(old_size);
        stream.SetPosition(start);
    }
    return 0;
}

int TiffPageWriter::Run() {
    if (has_picture()) {
        choose_picture();
        choose_samples();
        choose_compression();
        choose_stored_rows();
    }
    bool ok = place();
    if (ok) {
        // A short write lets the step go on to its end; the strips are the last step then.
        add_descriptive_entries();
        if (has_picture()) {
            ok = add_layout_entries() && write_strips();
            if (ok) add_page_entries();
        }
        ok = ok && !aborting && write_directory();
    }
    if (!ok) return fail();
    return insert_mode ? at.pages : 1;
}

int write_tiff(platform::TStream& Stream, bool InsertMode, TPxBitmap* Bitmap, TIOParamsVals& Params,
               TPxIOProgress& Progress, TPxAppendPoint* Append) {
    return TiffPageWriter(Stream, InsertMode, Bitmap, Params, Progress, Append).Run();
}

}  // namespace

int WriteTIFF(platform::TStream& Stream, bool InsertMode, TPxBitmap* Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress) {
    return write_tiff(Stream, InsertMode, Bitmap, Params, Progress, nullptr);
}

bool FindTIFFAppendPointInStream(platform::TStream& Stream, TPxAppendPoint& Point) {
    Point = TPxAppendPoint{};
    InsertPoint at;
    // An index past every page finds the last directory's next-directory field.
    if (!find_insert_point(Stream, std::numeric_limits<std::int32_t>::max(), at)) return false;
    Point.Pages = at.pages - 1;
    Point.At = at.pointer;
    return Point.Pages > 0;
}

int AppendTIFF(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
               TPxIOProgress& Progress, TPxAppendPoint& Point) {
    if (Point.Pages <= 0) {
        Progress.Abort();
        return 0;
    }
    return write_tiff(Stream, true, &Bitmap, Params, Progress, &Point);
}

namespace {

int insert_tiff_page(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress) {
    // Adapts WriteTIFF to the signature used for inserting pages. The place of the page comes from
    // TiffImageIndex in the parameters.
    return WriteTIFF(Stream, true, &Bitmap, Params, Progress);
}

const TPxMultiPageRegistrar kTiffPages(fidTiff, insert_tiff_page, CountTIFFPagesInStream,
                                       AppendTIFF, FindTIFFAppendPointInStream);

}  // namespace

}  // namespace trovane
