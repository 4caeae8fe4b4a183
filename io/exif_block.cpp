#include "io/exif_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "io/exif_tags.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/rtl.h"

namespace trovane {

TPxExifJpegReader ExifJpegThumbnailReader = nullptr;

namespace {

// ---- Tags ----
enum : std::uint16_t {
    kImageDescription = 270, kMake = 271, kModel = 272, kStripOffsets = 273, kOrientation = 274,
    kSamplesPerPixel = 277, kRowsPerStrip = 278, kStripByteCounts = 279, kXResolution = 282,
    kYResolution = 283, kPlanarConfig = 284, kResolutionUnit = 296, kSoftware = 305, kDateTime = 306,
    kArtist = 315, kWhitePoint = 318, kPrimaryChromaticities = 319, kJpegInterchange = 513,
    kJpegInterchangeLength = 514, kYCbCrCoefficients = 529, kYCbCrPositioning = 531,
    kReferenceBlackWhite = 532, kCopyright = 33432, kExifIfd = 34665, kImageWidth = 256,
    kImageLength = 257, kBitsPerSample = 258, kCompression = 259, kPhotometric = 262,
    kExposureTime = 33434, kFNumber = 33437, kExposureProgram = 34850, kIsoSpeedRatings = 34855,
    kExifVersion = 36864, kDateTimeOriginal = 36867, kDateTimeDigitized = 36868,
    kCompressedBitsPerPixel = 37122, kShutterSpeedValue = 37377, kApertureValue = 37378,
    kBrightnessValue = 37379, kExposureBiasValue = 37380, kMaxApertureValue = 37381,
    kSubjectDistance = 37382, kMeteringMode = 37383, kLightSource = 37384, kFlash = 37385,
    kFocalLength = 37386, kMakerNote = 37500, kUserComment = 37510, kSubsecTime = 37520,
    kSubsecTimeOriginal = 37521, kSubsecTimeDigitized = 37522, kFlashpixVersion = 40960,
    kColorSpace = 40961, kPixelXDimension = 40962, kPixelYDimension = 40963,
    kRelatedSoundFile = 40964, kFocalPlaneXResolution = 41486, kFocalPlaneYResolution = 41487,
    kFocalPlaneResolutionUnit = 41488, kExposureIndex = 41493, kSensingMethod = 41495,
    kFileSource = 41728, kSceneType = 41729, kXPTitle = 40091, kXPComment = 40092,
    kXPAuthor = 40093, kXPKeywords = 40094, kXPSubject = 40095,
};

std::int32_t to_int(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Truncates a resolution or position to whole units; values past 32 bits or not finite give 0.
std::int32_t trunc_units(double v) {
    if (!std::isfinite(v) || v <= -2147483648.0 || v >= 2147483648.0) return 0;
    return static_cast<std::int32_t>(platform::Trunc(v));
}

// ---- Reading ----

// The maker note as a self-contained little-endian directory: entries converted, data copied
// after them, offsets rewritten to count from the copy's start. A damaged note stays empty.
void read_maker_note(TPxTiffTagSource& src, const TTIFFDirectory& exif, TPxTagsHandler& note) {
    note.Clear();
    const int i = TPxTiffTagSource::Find(exif, kMakerNote);
    if (i < 0) return;
    const TTIFFEntry& tag = exif.Entries[static_cast<std::size_t>(i)];
    const std::int64_t unit = TIFFTypeSize(tag.Type);
    const std::int64_t bytes = std::int64_t{tag.Count} * unit;
    if (unit == 0 || bytes < 2 || bytes <= 4 || tag.Value > src.Size() || bytes > src.Size() - tag.Value) return;
    std::uint8_t c[2];
    if (!src.ReadAt(tag.Value, c, 2)) return;
    const std::uint32_t n = src.LittleEndian() ? le16(c) : be16(c);
    if (n > static_cast<std::uint32_t>(limits::kMaxMakerNoteEntries) || bytes < 12 * std::int64_t{n}) return;
    std::vector<std::uint8_t> raw(12 * n);
    if (!src.ReadAt(std::int64_t{tag.Value} + 2, raw.data(), static_cast<std::int64_t>(raw.size()))) return;
    std::vector<std::uint8_t> out(2 + 12 * std::size_t{n});
    std::uint32_t written = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint8_t* e = raw.data() + 12 * k;
        auto u16 = [&](const std::uint8_t* p) { return src.LittleEndian() ? le16(p) : be16(p); };
        auto u32 = [&](const std::uint8_t* p) { return src.LittleEndian() ? le32(p) : be32(p); };
        const std::uint16_t type = u16(e + 2);
        if (type > 12) {
            note.Clear();
            return;
        }
        const std::uint32_t count = u32(e + 4);
        std::uint32_t value = u32(e + 8);
        const std::int64_t size = std::int64_t{count} * TIFFTypeSize(type);
        if (count >= src.Size()) continue;
        if (size > 4) {
            if (value > src.Size() || size > src.Size() - value) continue;
            const std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(size));
            if (!src.ReadAt(value, out.data() + at, size)) {
                out.resize(at);
                continue;
            }
            value = static_cast<std::uint32_t>(at);
        } else if (!src.LittleEndian()) {
            // Inline data keeps its bytes in file order; only numbers of 2 and 4 bytes turn.
            std::uint8_t b[4];
            std::memcpy(b, e + 8, 4);
            if (type == tiffSHORT || type == tiffSSHORT) {
                for (int h = 0; h < 2; ++h) std::swap(b[2 * h], b[2 * h + 1]);
            } else if (type == tiffLONG || type == tiffSLONG || type == tiffFLOAT) {
                std::reverse(b, b + 4);
            }
            value = le32(b);
        }
        std::uint8_t* slot = out.data() + 2 + 12 * written++;
        put_le16(slot, u16(e));
        put_le16(slot + 2, type);
        put_le32(slot + 4, count);
        put_le32(slot + 8, value);
    }
    // Entries that were skipped leave no gap: the count says how many were written and the
    // unused slots stay zero.
    put_le16(out.data(), written);
    note.Data.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
    note.Data.SetPosition(0);
    note.ReadIFD();
}

void read_main_fields(TPxTiffTagSource& src, const TTIFFDirectory& d, TIOParamsVals& p) {
    p.TiffImageDescription = src.String(d, kImageDescription);
    p.ExifMake = src.String(d, kMake);
    p.ExifModel = src.String(d, kModel);
    p.ExifDateTime = src.String(d, kDateTime);
    p.ExifSoftware = src.String(d, kSoftware);
    p.ExifArtist = src.String(d, kArtist);
    p.ExifCopyright = src.String(d, kCopyright);
    p.SetOrientation(to_int(src.Integer(d, kOrientation, 1)));
    const std::int64_t unit = src.Integer(d, kResolutionUnit, 2);
    p.ExifResolutionUnit = to_int(unit);
    const double f = unit == 3 ? 2.54 : 1.0;
    const std::int32_t dpi_x = trunc_units(src.Rational(d, kXResolution) * f);
    const std::int32_t dpi_y = trunc_units(src.Rational(d, kYResolution) * f);
    p.SetXDpi(dpi_x != 0 ? dpi_x : DefaultDpiX);
    p.SetYDpi(dpi_y != 0 ? dpi_y : DefaultDpiY);
    p.ExifXPTitle = src.Unicode(d, kXPTitle);
    p.ExifXPComment = src.Unicode(d, kXPComment);
    p.ExifXPAuthor = src.Unicode(d, kXPAuthor);
    p.ExifXPKeywords = src.Unicode(d, kXPKeywords);
    p.ExifXPSubject = src.Unicode(d, kXPSubject);
    for (int i = 0; i < 2; ++i) p.SetExifWhitePoint(i, src.Rational(d, kWhitePoint, i));
    for (int i = 0; i < 6; ++i) p.SetExifPrimaryChromaticities(i, src.Rational(d, kPrimaryChromaticities, i));
    for (int i = 0; i < 3; ++i) p.SetExifYCbCrCoefficients(i, src.Rational(d, kYCbCrCoefficients, i));
    for (int i = 0; i < 6; ++i) p.SetExifReferenceBlackWhite(i, src.Rational(d, kReferenceBlackWhite, i));
    p.ExifYCbCrPositioning = to_int(src.Integer(d, kYCbCrPositioning, 0));
}

void read_exif_fields(TPxTiffTagSource& src, const TTIFFDirectory& e, TIOParamsVals& p) {
    const struct {
        std::uint16_t tag;
        double TIOParamsVals::*field;
    } kRationals[] = {
        {kExposureTime, &TIOParamsVals::ExifExposureTime},
        {kFNumber, &TIOParamsVals::ExifFNumber},
        {kCompressedBitsPerPixel, &TIOParamsVals::ExifCompressedBitsPerPixel},
        {kShutterSpeedValue, &TIOParamsVals::ExifShutterSpeedValue},
        {kApertureValue, &TIOParamsVals::ExifApertureValue},
        {kBrightnessValue, &TIOParamsVals::ExifBrightnessValue},
        {kExposureBiasValue, &TIOParamsVals::ExifExposureBiasValue},
        {kMaxApertureValue, &TIOParamsVals::ExifMaxApertureValue},
        {kSubjectDistance, &TIOParamsVals::ExifSubjectDistance},
        {kFocalLength, &TIOParamsVals::ExifFocalLength},
        {kFocalPlaneXResolution, &TIOParamsVals::ExifFocalPlaneXResolution},
        {kFocalPlaneYResolution, &TIOParamsVals::ExifFocalPlaneYResolution},
        {kExposureIndex, &TIOParamsVals::ExifExposureIndex},
    };
    for (const auto& r : kRationals) p.*r.field = src.Rational(e, r.tag);
    const struct {
        std::uint16_t tag;
        std::int32_t TIOParamsVals::*field;
    } kIntegers[] = {
        {kExposureProgram, &TIOParamsVals::ExifExposureProgram},
        {kMeteringMode, &TIOParamsVals::ExifMeteringMode},
        {kLightSource, &TIOParamsVals::ExifLightSource},
        {kFlash, &TIOParamsVals::ExifFlash},
        {kColorSpace, &TIOParamsVals::ExifColorSpace},
        {kPixelXDimension, &TIOParamsVals::ExifPixelXDimension},
        {kPixelYDimension, &TIOParamsVals::ExifPixelYDimension},
        {kFocalPlaneResolutionUnit, &TIOParamsVals::ExifFocalPlaneResolutionUnit},
        {kSensingMethod, &TIOParamsVals::ExifSensingMethod},
        {kFileSource, &TIOParamsVals::ExifFileSource},
        {kSceneType, &TIOParamsVals::ExifSceneType},
    };
    for (const auto& r : kIntegers) p.*r.field = to_int(src.Integer(e, r.tag, 0));
    for (int i = 0; i < 2; ++i) p.SetExifISOSpeedRating(i, to_int(src.Integer(e, kIsoSpeedRatings, 0, i)));
    p.ExifDateTimeOriginal = src.String(e, kDateTimeOriginal);
    p.ExifDateTimeDigitized = src.String(e, kDateTimeDigitized);
    p.ExifSubsecTime = src.String(e, kSubsecTime);
    p.ExifSubsecTimeOriginal = src.String(e, kSubsecTimeOriginal);
    p.ExifSubsecTimeDigitized = src.String(e, kSubsecTimeDigitized);
    p.ExifRelatedSoundFile = src.String(e, kRelatedSoundFile);
    // Version tags are four characters in file order ("0230"), whatever the byte order.
    p.ExifVersion = src.Bytes(e, kExifVersion, kMaxTiffTagText);
    p.ExifFlashpixVersion = src.Bytes(e, kFlashpixVersion, kMaxTiffTagText);
    const std::string comment = src.Bytes(e, kUserComment, kMaxTiffTagText);
    p.ExifUserCommentCode = comment.substr(0, std::min<std::size_t>(comment.size(), 8));
    p.ExifUserComment = comment.size() > 8 ? comment.substr(8) : std::string();
    // Texts are often stored with trailing NULs or spaces in a fixed-size field.
    while (!p.ExifUserComment.empty() && p.ExifUserComment.back() == '\0') p.ExifUserComment.pop_back();
    read_maker_note(src, e, p.ExifMakerNote);
}

// A thumbnail directory: an embedded JPEG (JPEGInterchangeFormat, or compression 6/7 in one
// strip) or uncompressed 8-bit RGB or grey strips. False when there is none, it is larger than
// a thumbnail may be, or it cannot be decoded; Thumb is then empty.
bool read_thumbnail(TPxTiffTagSource& src, const TTIFFDirectory& d, TPxBitmap& thumb) {
    thumb.FreeImage(true);
    const std::int64_t w = src.Integer(d, kImageWidth, 0), h = src.Integer(d, kImageLength, 0);
    const std::int64_t compression = src.Integer(d, kCompression, 1);
    std::int64_t jpeg_at = src.Integer(d, kJpegInterchange, 0);
    std::int64_t jpeg_len = src.Integer(d, kJpegInterchangeLength, 0);
    if (jpeg_at == 0 && (compression == 6 || compression == 7) && TPxTiffTagSource::Find(d, kStripOffsets) >= 0) {
        jpeg_at = src.Integer(d, kStripOffsets, 0);
        jpeg_len = src.Integer(d, kStripByteCounts, 0);
    }
    if (jpeg_at > 0) {
        if (ExifJpegThumbnailReader == nullptr || jpeg_len <= 0 || jpeg_at > src.Size() ||
            jpeg_len > src.Size() - jpeg_at)
            return false;
        std::vector<std::uint8_t> jpeg(static_cast<std::size_t>(jpeg_len));
        if (!src.ReadAt(jpeg_at, jpeg.data(), jpeg_len)) return false;
        TPxMemStream s(jpeg.data(), jpeg_len);
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        if (!ExifJpegThumbnailReader(s, thumb, progress, static_cast<std::int32_t>(limits::kMaxExifThumbnailSide)) || abort || thumb.Width() > limits::kMaxExifThumbnailSide ||
            thumb.Height() > limits::kMaxExifThumbnailSide) {
            thumb.FreeImage(true);
            return false;
        }
        return thumb.Width() > 0 && thumb.Height() > 0;
    }
    if (w <= 0 || h <= 0 || w > limits::kMaxExifThumbnailSide || h > limits::kMaxExifThumbnailSide) return false;
    const std::int64_t samples = src.Integer(d, kSamplesPerPixel, 1);
    const std::int64_t photometric = src.Integer(d, kPhotometric, 2);
    if (compression != 1 || src.Integer(d, kBitsPerSample, 1) != 8 || src.Integer(d, kPlanarConfig, 1) != 1 ||
        !((samples == 3 && photometric == 2) || (samples == 1 && photometric <= 1)))
        return false;
    const int strips_tag = TPxTiffTagSource::Find(d, kStripOffsets);
    if (strips_tag < 0) return false;
    std::int64_t rows_per_strip = src.Integer(d, kRowsPerStrip, h);
    if (rows_per_strip <= 0 || rows_per_strip > h) rows_per_strip = h;
    const std::int64_t row_bytes = w * samples;
    const std::uint32_t strips = d.Entries[static_cast<std::size_t>(strips_tag)].Count;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(row_bytes * h));
    for (std::int64_t y = 0; y < h; y += rows_per_strip) {
        const std::uint32_t k = static_cast<std::uint32_t>(y / rows_per_strip);
        if (k >= strips) return false;
        const std::int64_t at = src.Integer(d, kStripOffsets, -1, k);
        const std::int64_t n = std::min(rows_per_strip, h - y) * row_bytes;
        if (at < 0 || !src.ReadAt(at, pixels.data() + y * row_bytes, n)) return false;
    }
    thumb.Allocate(static_cast<int>(w), static_cast<int>(h), pxRGB24);
    for (std::int64_t y = 0; y < h; ++y) {
        std::uint8_t* row = thumb.ScanLine(static_cast<int>(y));
        const std::uint8_t* in = pixels.data() + y * row_bytes;
        for (std::int64_t x = 0; x < w; ++x) {
            std::uint8_t r, g, b;
            if (samples == 3) {
                r = in[3 * x];
                g = in[3 * x + 1];
                b = in[3 * x + 2];
            } else {
                r = g = b = photometric == 0 ? static_cast<std::uint8_t>(255 - in[x]) : in[x];
            }
            row[3 * x] = b;
            row[3 * x + 1] = g;
            row[3 * x + 2] = r;
        }
    }
    return true;
}

// The fields of page 0 and its EXIF directory into a temporary parameters object, then into
// Params. Answers whether the structure had a TIFF header.
bool read_fields(TPxTiffTagSource& src, TIOParamsVals& Params) {
    TIOParamsVals temp(Params.Owner);
    const bool header = src.ReadHeader();
    if (header) {
        TTIFFDirectory main;
        std::uint32_t next = 0;
        if (src.LoadDirectory(src.FirstOffset(), main, next)) {
            read_main_fields(src, main, temp);
            const std::int64_t exif_at = src.Integer(main, kExifIfd, 0);
            TTIFFDirectory exif;
            std::uint32_t ignored = 0;
            if (exif_at > 0 && exif_at <= UINT32_MAX &&
                src.LoadDirectory(static_cast<std::uint32_t>(exif_at), exif, ignored))
                read_exif_fields(src, exif, temp);
        }
    }
    CopyExifFields(temp, Params);
    Params.ExifPresent = true;
    return header;
}

TPxBitmap& fresh_thumbnail(TIOParamsVals& Params) {
    if (!Params.ExifThumbnail) Params.ExifThumbnail = std::make_unique<TPxBitmap>();
    Params.ExifThumbnail->FreeImage(true);
    return *Params.ExifThumbnail;
}

// ---- Writing ----

// Numerator over a power-of-ten denominator, as large as 32 bits allow.
std::int64_t rational_from_double(std::int64_t& den, double v) {
    den = 1000000;
    if (!std::isfinite(v)) return 0;
    while (den > 0 && std::fabs(v) * static_cast<double>(den) > 2147483640.0) den /= 10;
    if (den == 0) return 0;
    return static_cast<std::int64_t>(std::nearbyint(v * static_cast<double>(den)));
}

struct Item {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> data;  // the value's bytes, little-endian
    bool maker_note = false;
};

struct IfdBuilder {
    std::vector<Item> items;

    void add(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::vector<std::uint8_t> data) {
        items.push_back(Item{tag, type, count, std::move(data)});
    }
    void shorts(std::uint16_t tag, std::initializer_list<std::int64_t> values) {
        std::vector<std::uint8_t> d;
        for (std::int64_t v : values) {
            d.resize(d.size() + 2);
            put_le16(&d[d.size() - 2], static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 65535)));
        }
        const auto n = static_cast<std::uint32_t>(values.size());
        add(tag, tiffSHORT, n, std::move(d));
    }
    // SHORT when the value fits, else LONG (pixel dimensions).
    void short_or_long(std::uint16_t tag, std::int64_t v) {
        if (v >= 0 && v <= 65535) return shorts(tag, {v});
        std::vector<std::uint8_t> d(4);
        put_le32(d.data(), static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, UINT32_MAX)));
        add(tag, tiffLONG, 1, std::move(d));
    }
    void rationals(std::uint16_t tag, const double* values, std::size_t n, bool is_signed = false) {
        std::vector<std::uint8_t> d(8 * n);
        for (std::size_t i = 0; i < n; ++i) {
            std::int64_t den = 0;
            std::int64_t num = rational_from_double(den, values[i]);
            if (!is_signed) num = std::max<std::int64_t>(num, 0);
            put_le32(&d[8 * i], static_cast<std::uint32_t>(num));
            put_le32(&d[8 * i + 4], static_cast<std::uint32_t>(den));
        }
        const auto count = static_cast<std::uint32_t>(n);
        add(tag, is_signed ? tiffSRATIONAL : tiffRATIONAL, count, std::move(d));
    }
    void rational(std::uint16_t tag, double v, bool is_signed = false) {
        if (v != 0.0) rationals(tag, &v, 1, is_signed);
    }
    void whole_rational(std::uint16_t tag, std::int64_t num) {
        std::vector<std::uint8_t> d(8);
        put_le32(d.data(), static_cast<std::uint32_t>(num));
        put_le32(d.data() + 4, 1);
        add(tag, tiffRATIONAL, 1, std::move(d));
    }
    void ascii(std::uint16_t tag, const std::string& s) {
        if (s.empty()) return;
        std::vector<std::uint8_t> d(s.begin(), s.end());
        d.push_back(0);
        const auto n = static_cast<std::uint32_t>(d.size());
        add(tag, tiffASCII, n, std::move(d));
    }
    void unicode(std::uint16_t tag, const std::u16string& s) {
        if (s.empty()) return;
        std::vector<std::uint8_t> d;
        for (char16_t c : s) {
            d.push_back(static_cast<std::uint8_t>(c));
            d.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        d.push_back(0);
        d.push_back(0);
        const auto n = static_cast<std::uint32_t>(d.size());
        add(tag, tiffBYTE, n, std::move(d));
    }
    void undefined(std::uint16_t tag, const std::string& s) {
        add(tag, tiffUNDEFINED, static_cast<std::uint32_t>(s.size()), std::vector<std::uint8_t>(s.begin(), s.end()));
    }

    // Bytes of the directory and its data when placed at At.
    std::vector<std::uint8_t> layout(std::uint32_t at) {
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.tag < b.tag; });
        const std::size_t head = 2 + 12 * items.size() + 4;
        std::vector<std::uint8_t> out(head);
        put_le16(out.data(), static_cast<std::uint32_t>(items.size()));
        for (std::size_t i = 0; i < items.size(); ++i) {
            Item& it = items[i];
            std::uint8_t* e = out.data() + 2 + 12 * i;
            put_le16(e, it.tag);
            put_le16(e + 2, it.type);
            put_le32(e + 4, it.count);
            if (it.data.size() <= 4) {
                std::memcpy(e + 8, it.data.data(), it.data.size());
                continue;
            }
            if (out.size() % 2) out.push_back(0);
            const std::uint32_t pos = at + static_cast<std::uint32_t>(out.size());
            put_le32(e + 8, pos);
            if (it.maker_note) relocate_maker_note(it.data, pos);
            out.insert(out.end(), it.data.begin(), it.data.end());
        }
        if (out.size() % 2) out.push_back(0);
        return out;
    }

    // The copy's entries whose data lies past their value field point into the output.
    static void relocate_maker_note(std::vector<std::uint8_t>& note, std::uint32_t pos) {
        if (note.size() < 2) return;
        const std::size_t n = std::min<std::size_t>(le16(note.data()), (note.size() - 2) / 12);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t* e = note.data() + 2 + 12 * i;
            if (std::uint64_t{le32(e + 4)} * TIFFTypeSize(le16(e + 2)) > 4) put_le32(e + 8, le32(e + 8) + pos);
        }
    }
};

void add_main_entries(IfdBuilder& d, const TIOParamsVals& p) {
    d.ascii(kImageDescription, p.ExifImageDescription);
    const std::int32_t rx = trunc_units(p.ExifXResolution), ry = trunc_units(p.ExifYResolution);
    if (rx != 0) d.whole_rational(kXResolution, rx);
    if (ry != 0) d.whole_rational(kYResolution, ry);
    d.shorts(kOrientation, {p.TiffOrientation});
    d.shorts(kResolutionUnit, {2});
    d.ascii(kSoftware, p.ExifSoftware);
    d.unicode(kXPTitle, p.ExifXPTitle);
    d.unicode(kXPComment, p.ExifXPComment);
    d.unicode(kXPAuthor, p.ExifXPAuthor);
    d.unicode(kXPKeywords, p.ExifXPKeywords);
    d.unicode(kXPSubject, p.ExifXPSubject);
    d.ascii(kArtist, p.ExifArtist);
    d.ascii(kMake, p.ExifMake);
    d.ascii(kModel, p.ExifModel);
    d.ascii(kDateTime, p.ExifDateTime);
    auto any = [](const auto& a) { return std::any_of(a.begin(), a.end(), [](double v) { return v != 0.0; }); };
    if (any(p.ExifWhitePoint)) d.rationals(kWhitePoint, p.ExifWhitePoint.data(), 2);
    if (p.ExifYCbCrPositioning != 0) d.shorts(kYCbCrPositioning, {p.ExifYCbCrPositioning});
    if (any(p.ExifPrimaryChromaticities)) d.rationals(kPrimaryChromaticities, p.ExifPrimaryChromaticities.data(), 6);
    if (any(p.ExifYCbCrCoefficients)) d.rationals(kYCbCrCoefficients, p.ExifYCbCrCoefficients.data(), 3);
    if (any(p.ExifReferenceBlackWhite)) d.rationals(kReferenceBlackWhite, p.ExifReferenceBlackWhite.data(), 6);
    d.ascii(kCopyright, p.ExifCopyright);
}

void add_exif_entries(IfdBuilder& d, TIOParamsVals& p) {
    d.rational(kExposureTime, p.ExifExposureTime);
    d.rational(kFNumber, p.ExifFNumber);
    if (p.ExifExposureProgram != 0) d.shorts(kExposureProgram, {p.ExifExposureProgram});
    if (p.ExifISOSpeedRatings[0] != 0 || p.ExifISOSpeedRatings[1] != 0) {
        if (p.ExifISOSpeedRatings[1] != 0)
            d.shorts(kIsoSpeedRatings, {p.ExifISOSpeedRatings[0], p.ExifISOSpeedRatings[1]});
        else
            d.shorts(kIsoSpeedRatings, {p.ExifISOSpeedRatings[0]});
    }
    d.undefined(kExifVersion, p.ExifVersion.empty() ? std::string("0230") : p.ExifVersion);
    d.ascii(kDateTimeOriginal, p.ExifDateTimeOriginal);
    d.ascii(kDateTimeDigitized, p.ExifDateTimeDigitized);
    d.rational(kCompressedBitsPerPixel, p.ExifCompressedBitsPerPixel);
    // APEX values below 1 (and exposure compensation) are negative: signed by definition.
    d.rational(kShutterSpeedValue, p.ExifShutterSpeedValue, true);
    d.rational(kApertureValue, p.ExifApertureValue);
    d.rational(kBrightnessValue, p.ExifBrightnessValue, true);
    d.rational(kExposureBiasValue, p.ExifExposureBiasValue, true);
    d.rational(kMaxApertureValue, p.ExifMaxApertureValue);
    d.rational(kSubjectDistance, p.ExifSubjectDistance);
    if (p.ExifMeteringMode != 0) d.shorts(kMeteringMode, {p.ExifMeteringMode});
    if (p.ExifLightSource != 0) d.shorts(kLightSource, {p.ExifLightSource});
    if (p.ExifFlash != 0) d.shorts(kFlash, {p.ExifFlash});
    d.rational(kFocalLength, p.ExifFocalLength);
    d.ascii(kSubsecTime, p.ExifSubsecTime);
    d.ascii(kSubsecTimeOriginal, p.ExifSubsecTimeOriginal);
    d.ascii(kSubsecTimeDigitized, p.ExifSubsecTimeDigitized);
    if (!p.ExifFlashpixVersion.empty()) d.undefined(kFlashpixVersion, p.ExifFlashpixVersion);
    if (p.ExifColorSpace != 0) d.shorts(kColorSpace, {p.ExifColorSpace});
    if (p.ExifPixelXDimension != 0) d.short_or_long(kPixelXDimension, p.ExifPixelXDimension);
    if (p.ExifPixelYDimension != 0) d.short_or_long(kPixelYDimension, p.ExifPixelYDimension);
    d.ascii(kRelatedSoundFile, p.ExifRelatedSoundFile);
    d.rational(kFocalPlaneXResolution, p.ExifFocalPlaneXResolution);
    d.rational(kFocalPlaneYResolution, p.ExifFocalPlaneYResolution);
    if (p.ExifFocalPlaneResolutionUnit != 0) d.shorts(kFocalPlaneResolutionUnit, {p.ExifFocalPlaneResolutionUnit});
    d.rational(kExposureIndex, p.ExifExposureIndex);
    if (p.ExifSensingMethod != 0) d.shorts(kSensingMethod, {p.ExifSensingMethod});
    // One byte each by the EXIF standard (a SHORT here would be misread by other readers).
    if (p.ExifFileSource != 0) d.undefined(kFileSource, std::string(1, static_cast<char>(p.ExifFileSource)));
    if (p.ExifSceneType != 0) d.undefined(kSceneType, std::string(1, static_cast<char>(p.ExifSceneType)));
    // The character code takes eight bytes; the comment follows without a terminator.
    if (!p.ExifUserCommentCode.empty() || !p.ExifUserComment.empty()) {
        std::string code = p.ExifUserCommentCode;
        code.resize(8, '\0');
        d.undefined(kUserComment, code + p.ExifUserComment);
    }
    platform::TMemoryStream& note = p.ExifMakerNote.Data;
    if (note.Size() >= 12) {
        const auto* m = static_cast<const std::uint8_t*>(note.Memory());
        d.undefined(kMakerNote, std::string(m, m + note.Size()));
        d.items.back().maker_note = true;
    }
}

struct ReadDepth {
    // A thumbnail's own EXIF block is never read for a thumbnail again.
    static inline thread_local int depth = 0;
    ReadDepth() { ++depth; }
    ~ReadDepth() { --depth; }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

void CopyExifFields(const TIOParamsVals& Source, TIOParamsVals& Dest) {
    const TIOParamsVals& s = Source;
    Dest.ExifImageDescription = s.TiffImageDescription;
    Dest.ExifMake = s.ExifMake;
    Dest.ExifModel = s.ExifModel;
    Dest.SetOrientation(s.ExifOrientation);
    Dest.SetXDpiFromDouble(s.ExifXResolution);
    Dest.SetYDpiFromDouble(s.ExifYResolution);
    Dest.ExifResolutionUnit = s.ExifResolutionUnit;
    Dest.ExifSoftware = s.ExifSoftware;
    Dest.ExifArtist = s.ExifArtist;
    Dest.ExifDateTime = s.ExifDateTime;
    for (int i = 0; i < 2; ++i) Dest.SetExifWhitePoint(i, s.GetExifWhitePoint(i));
    for (int i = 0; i < 6; ++i) Dest.SetExifPrimaryChromaticities(i, s.GetExifPrimaryChromaticities(i));
    for (int i = 0; i < 3; ++i) Dest.SetExifYCbCrCoefficients(i, s.GetExifYCbCrCoefficients(i));
    Dest.ExifYCbCrPositioning = s.ExifYCbCrPositioning;
    for (int i = 0; i < 6; ++i) Dest.SetExifReferenceBlackWhite(i, s.GetExifReferenceBlackWhite(i));
    Dest.ExifCopyright = s.ExifCopyright;
    Dest.ExifExposureTime = s.ExifExposureTime;
    Dest.ExifFNumber = s.ExifFNumber;
    Dest.ExifExposureProgram = s.ExifExposureProgram;
    for (int i = 0; i < 2; ++i) Dest.SetExifISOSpeedRating(i, s.GetExifISOSpeedRating(i));
    Dest.ExifVersion = s.ExifVersion;
    Dest.ExifDateTimeOriginal = s.ExifDateTimeOriginal;
    Dest.ExifDateTimeDigitized = s.ExifDateTimeDigitized;
    Dest.ExifCompressedBitsPerPixel = s.ExifCompressedBitsPerPixel;
    Dest.ExifShutterSpeedValue = s.ExifShutterSpeedValue;
    Dest.ExifApertureValue = s.ExifApertureValue;
    Dest.ExifBrightnessValue = s.ExifBrightnessValue;
    Dest.ExifExposureBiasValue = s.ExifExposureBiasValue;
    Dest.ExifMaxApertureValue = s.ExifMaxApertureValue;
    Dest.ExifSubjectDistance = s.ExifSubjectDistance;
    Dest.ExifMeteringMode = s.ExifMeteringMode;
    Dest.ExifLightSource = s.ExifLightSource;
    Dest.ExifFlash = s.ExifFlash;
    Dest.ExifFocalLength = s.ExifFocalLength;
    Dest.ExifSubsecTime = s.ExifSubsecTime;
    Dest.ExifSubsecTimeOriginal = s.ExifSubsecTimeOriginal;
    Dest.ExifSubsecTimeDigitized = s.ExifSubsecTimeDigitized;
    Dest.ExifFlashpixVersion = s.ExifFlashpixVersion;
    Dest.ExifColorSpace = s.ExifColorSpace;
    Dest.ExifPixelXDimension = s.ExifPixelXDimension;
    Dest.ExifPixelYDimension = s.ExifPixelYDimension;
    Dest.ExifRelatedSoundFile = s.ExifRelatedSoundFile;
    Dest.ExifFocalPlaneXResolution = s.ExifFocalPlaneXResolution;
    Dest.ExifFocalPlaneYResolution = s.ExifFocalPlaneYResolution;
    Dest.ExifFocalPlaneResolutionUnit = s.ExifFocalPlaneResolutionUnit;
    Dest.ExifExposureIndex = s.ExifExposureIndex;
    Dest.ExifSensingMethod = s.ExifSensingMethod;
    Dest.ExifFileSource = s.ExifFileSource;
    Dest.ExifSceneType = s.ExifSceneType;
    Dest.ExifUserComment = s.ExifUserComment;
    Dest.ExifUserCommentCode = s.ExifUserCommentCode;
    Dest.ExifMakerNote.Assign(s.ExifMakerNote);
    Dest.ExifXPTitle = s.ExifXPTitle;
    Dest.ExifXPComment = s.ExifXPComment;
    Dest.ExifXPAuthor = s.ExifXPAuthor;
    Dest.ExifXPKeywords = s.ExifXPKeywords;
    Dest.ExifXPSubject = s.ExifXPSubject;
}

bool BuildExifBlock(TIOParamsVals& Params, std::vector<std::uint8_t>& Block) {
    IfdBuilder main, exif;
    add_main_entries(main, Params);
    add_exif_entries(exif, Params);
    main.add(kExifIfd, tiffLONG, 1, std::vector<std::uint8_t>(4, 0));
    std::vector<std::uint8_t> main_bytes = main.layout(8);
    const std::uint32_t exif_at = 8 + static_cast<std::uint32_t>(main_bytes.size());
    // The ExifIFD entry's value: the directory that follows the main one.
    for (std::size_t i = 0; i < main.items.size(); ++i)
        if (main.items[i].tag == kExifIfd) put_le32(main_bytes.data() + 2 + 12 * i + 8, exif_at);
    const std::vector<std::uint8_t> exif_bytes = exif.layout(exif_at);
    Block.assign({'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0});
    Block.insert(Block.end(), main_bytes.begin(), main_bytes.end());
    Block.insert(Block.end(), exif_bytes.begin(), exif_bytes.end());
    return true;
}

bool ReadExifBlock(const std::uint8_t* Data, std::int64_t Size, TIOParamsVals& Params) {
    // "Exif" and its NUL, compared within the block only.
    static constexpr std::uint8_t kId[5] = {'E', 'x', 'i', 'f', 0};
    if (Data == nullptr || Size < 6 || std::memcmp(Data, kId, sizeof kId) != 0) return false;
    ReadDepth guard;
    TPxMemStream stream(Data + 6, Size - 6);
    TPxTiffTagSource src(stream, 0);
    read_fields(src, Params);
    TPxBitmap& thumb = fresh_thumbnail(Params);
    // A walk of its own: the first pass has marked the directories it read.
    TPxTiffTagSource pages(stream, 0);
    TTIFFDirectory second;
    if (ReadDepth::depth == 1 && pages.ReadHeader() && pages.LoadPage(1, second) && read_thumbnail(pages, second, thumb))
        ApplyOrientation(thumb, Params.TiffOrientation);
    return true;
}

std::int64_t FindTIFFHeaderInStream(platform::TStream& Stream) {
    const std::int64_t start = Stream.Position();
    const std::int64_t size = Stream.Size();
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::clamp<std::int64_t>(size - start, 0, 0x20000)));
    const std::int64_t got = buf.empty() ? 0 : Stream.Read(buf.data(), static_cast<std::int64_t>(buf.size()));
    Stream.SetPosition(start);
    for (std::int64_t i = 0; i + 8 <= got; ++i) {
        const std::uint8_t* h = buf.data() + i;
        const bool ii = h[0] == 'I' && h[1] == 'I', mm = h[0] == 'M' && h[1] == 'M';
        if (!ii && !mm) continue;
        const std::uint16_t magic = ii ? le16(h + 2) : be16(h + 2);
        const std::int32_t offset = static_cast<std::int32_t>(ii ? le32(h + 4) : be32(h + 4));
        if (offset >= 0 && offset < size && (magic == 42 || magic == 0x4F52 || magic == 0x5352)) return i;
    }
    return -1;
}

bool LoadExifFromTIFFStream(platform::TStream& Stream, TIOParamsVals& Params) {
    const std::int64_t start = Stream.Position();
    {
        ReadDepth guard;
        TPxTiffTagSource src(Stream, start);
        read_fields(src, Params);
        TPxBitmap& thumb = fresh_thumbnail(Params);
        for (int page = 0; page < 2 && ReadDepth::depth == 1; ++page) {
            TPxTiffTagSource pages(Stream, start);
            TTIFFDirectory d;
            if (!pages.ReadHeader() || !pages.LoadPage(page, d)) break;
            if (read_thumbnail(pages, d, thumb) && !thumb.IsAllZero()) break;
            thumb.FreeImage(true);
        }
    }
    Stream.SetPosition(start);
    return true;
}

namespace {
bool build_exif_hook(TIOParamsVals& Params, std::vector<std::uint8_t>& Block) { return BuildExifBlock(Params, Block); }
const bool g_hook_installed = [] {
    BuildExifBlockHook = &build_exif_hook;
    return true;
}();
}  // namespace

}  // namespace trovane
