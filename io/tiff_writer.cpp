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
#include "picture/quantizer.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/stream.h"

namespace trovane {

// ---- Entry list ----

std::uint32_t TTIFFEntryList::Offset() {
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
        // Word-aligned, as TIFF recommends for data behind an offset.
        if (m_stream.Position() % 2 != 0) {
            const std::uint8_t zero = 0;
            WriteStreamChecked(m_stream, m_aborting, &zero, 1);
        }
        e.Value = Offset();
        WriteStreamChecked(m_stream, m_aborting, Data, Bytes);
    }
    m_entries.push_back(e);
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
    std::int32_t d = 1;
    const std::int32_t n = RationalFromDouble(d, Value);
    AddRational(Tag, n, d, Signed);
}

void TTIFFEntryList::AddAscii(std::uint16_t Tag, const std::string& Text) {
    if (Text.empty()) return;
    std::string t = Text.substr(0, std::min<std::size_t>(Text.size(), 0xFFFFE));
    AddData(Tag, tiffASCII, static_cast<std::uint32_t>(t.size() + 1), t.c_str(),
            static_cast<std::int64_t>(t.size() + 1));
}

void TTIFFEntryList::AddUnicode(std::uint16_t Tag, const std::u16string& Text) {
    if (Text.empty()) return;
    std::vector<std::uint8_t> b(2 * (Text.size() + 1), 0);
    for (std::size_t i = 0; i < Text.size(); ++i) put_le16(&b[2 * i], Text[i]);
    AddData(Tag, tiffBYTE, static_cast<std::uint32_t>(b.size()), b.data(),
            static_cast<std::int64_t>(b.size()));
}

void TTIFFEntryList::AddInlineBytes(std::uint16_t Tag, const std::string& Text) {
    AddData(Tag, tiffUNDEFINED, static_cast<std::uint32_t>(Text.size()), Text.data(),
            static_cast<std::int64_t>(Text.size()));
}

std::int32_t RationalFromDouble(std::int32_t& Denominator, double Value) {
    constexpr double kLimit = 2147483640.0;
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

// EXIF and descriptive fields of the main directory, and the EXIF sub-directory.
void WriteTIFFIFD(TTIFFEntryList& main, platform::TStream& stream, TIOParamsVals& p,
                  bool& aborting) {
    main.AddAscii(270, p.ExifImageDescription);
    if (p.ExifXResolution != 0) main.AddRationalOf(282, std::trunc(p.ExifXResolution));
    if (p.ExifYResolution != 0) main.AddRationalOf(283, std::trunc(p.ExifYResolution));
    main.AddShort(274, static_cast<std::uint32_t>(p.TiffOrientation));
    main.AddShort(296, 2);
    main.AddAscii(305, p.ExifSoftware);
    main.AddUnicode(40091, p.ExifXPTitle);
    main.AddUnicode(40092, p.ExifXPComment);
    main.AddUnicode(40093, p.ExifXPAuthor);
    main.AddUnicode(40094, p.ExifXPKeywords);
    main.AddUnicode(40095, p.ExifXPSubject);
    main.AddAscii(315, p.ExifArtist);
    main.AddAscii(271, p.ExifMake);
    main.AddAscii(272, p.ExifModel);
    main.AddAscii(306, p.ExifDateTime);
    auto rationals = [&](TTIFFEntryList& list, std::uint16_t tag, const double* v, int n) {
        std::vector<std::int32_t> pairs;
        for (int i = 0; i < n; ++i) {
            std::int32_t d = 1;
            const std::int32_t num = RationalFromDouble(d, std::max(0.0, v[i]));
            pairs.push_back(num);
            pairs.push_back(d);
        }
        list.AddRationals(tag, pairs);
    };
    rationals(main, 318, p.ExifWhitePoint.data(), 2);
    main.AddShort(531, static_cast<std::uint32_t>(p.ExifYCbCrPositioning));
    rationals(main, 319, p.ExifPrimaryChromaticities.data(), 6);
    rationals(main, 529, p.ExifYCbCrCoefficients.data(), 3);
    rationals(main, 532, p.ExifReferenceBlackWhite.data(), 6);
    main.AddAscii(33432, p.ExifCopyright);

    TTIFFEntryList ex(stream, aborting);
    ex.AddRationalOf(33434, p.ExifExposureTime);
    ex.AddRationalOf(33437, p.ExifFNumber);
    ex.AddShort(34850, static_cast<std::uint32_t>(p.ExifExposureProgram));
    // Cameras store one rating: a second one of 0 would be copied into every converted photo.
    if (p.ExifISOSpeedRatings[1] != 0)
        ex.AddShorts(34855, {static_cast<std::uint32_t>(p.ExifISOSpeedRatings[0]),
                             static_cast<std::uint32_t>(p.ExifISOSpeedRatings[1])});
    else
        ex.AddShorts(34855, {static_cast<std::uint32_t>(p.ExifISOSpeedRatings[0])});
    ex.AddInlineBytes(36864, p.ExifVersion);
    ex.AddAscii(36867, p.ExifDateTimeOriginal);
    ex.AddAscii(36868, p.ExifDateTimeDigitized);
    ex.AddRationalOf(37122, p.ExifCompressedBitsPerPixel);
    // EXIF types these three as signed rationals: a negative bias or brightness is common.
    ex.AddRationalOf(37377, p.ExifShutterSpeedValue, true);
    ex.AddRationalOf(37378, p.ExifApertureValue);
    ex.AddRationalOf(37379, p.ExifBrightnessValue, true);
    ex.AddRationalOf(37380, p.ExifExposureBiasValue, true);
    ex.AddRationalOf(37381, p.ExifMaxApertureValue);
    ex.AddRationalOf(37382, p.ExifSubjectDistance);
    ex.AddShort(37383, static_cast<std::uint32_t>(p.ExifMeteringMode));
    ex.AddShort(37384, static_cast<std::uint32_t>(p.ExifLightSource));
    ex.AddShort(37385, static_cast<std::uint32_t>(p.ExifFlash));
    ex.AddRationalOf(37386, p.ExifFocalLength);
    ex.AddAscii(37520, p.ExifSubsecTime);
    ex.AddAscii(37521, p.ExifSubsecTimeOriginal);
    ex.AddAscii(37522, p.ExifSubsecTimeDigitized);
    if (!p.ExifFlashpixVersion.empty()) ex.AddInlineBytes(40960, p.ExifFlashpixVersion);
    ex.AddShort(40961, static_cast<std::uint32_t>(p.ExifColorSpace));
    ex.AddShort(40962, static_cast<std::uint32_t>(p.ExifPixelXDimension));
    ex.AddShort(40963, static_cast<std::uint32_t>(p.ExifPixelYDimension));
    ex.AddAscii(40964, p.ExifRelatedSoundFile);
    ex.AddRationalOf(41486, p.ExifFocalPlaneXResolution);
    ex.AddRationalOf(41487, p.ExifFocalPlaneYResolution);
    ex.AddShort(41488, static_cast<std::uint32_t>(p.ExifFocalPlaneResolutionUnit));
    ex.AddRationalOf(41493, p.ExifExposureIndex);
    ex.AddShort(41495, static_cast<std::uint32_t>(p.ExifSensingMethod));
    ex.AddShort(41728, static_cast<std::uint32_t>(p.ExifFileSource));
    ex.AddShort(41729, static_cast<std::uint32_t>(p.ExifSceneType));
    if (!p.ExifUserComment.empty()) {
        std::string code = p.ExifUserCommentCode;
        code.resize(8, '\0');
        const std::string text = code + p.ExifUserComment;
        ex.AddData(37510, tiffUNDEFINED, static_cast<std::uint32_t>(text.size()), text.data(),
                   static_cast<std::int64_t>(text.size()));
    }
    {
        // The maker note: a little-endian directory whose offsets count from its own start;
        // in the copy they are moved to count from the file's start.
        platform::TMemoryStream& note = p.ExifMakerNote.Data;
        const std::int64_t size = note.Size();
        if (size >= 12) {
            std::vector<std::uint8_t> copy(static_cast<std::size_t>(size));
            std::memcpy(copy.data(), note.Memory(), copy.size());
            if (stream.Position() % 2 != 0) {
                const std::uint8_t zero = 0;
                WriteStreamChecked(stream, aborting, &zero, 1);
            }
            const std::uint32_t at = ex.Offset();
            const std::int64_t n = std::min<std::int64_t>(le16(copy.data()), (size - 2) / 12);
            for (std::int64_t k = 0; k < n; ++k) {
                std::uint8_t* e = copy.data() + 2 + 12 * k;
                const std::int64_t bytes =
                    static_cast<std::int64_t>(le32(e + 4)) * TIFFTypeSize(le16(e + 2));
                if (bytes > 4) put_le32(e + 8, le32(e + 8) + at);
            }
            TTIFFEntry entry{37500, tiffUNDEFINED, static_cast<std::uint32_t>(size), at};
            WriteStreamChecked(stream, aborting, copy.data(), size);
            ex.Add(entry);
        }
    }
    // The sub-directory goes out now; the main directory points at it.
    std::vector<TTIFFEntry>& entries = ex.Entries();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TTIFFEntry& a, const TTIFFEntry& b) { return a.Tag < b.Tag; });
    if (stream.Position() % 2 != 0) {
        const std::uint8_t zero = 0;
        WriteStreamChecked(stream, aborting, &zero, 1);
    }
    const std::uint32_t dir_at = ex.Offset();
    std::vector<std::uint8_t> b(2 + 12 * entries.size() + 4, 0);
    put_le16(b.data(), static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* e = &b[2 + 12 * i];
        put_le16(e, entries[i].Tag);
        put_le16(e + 2, entries[i].Type);
        put_le32(e + 4, entries[i].Count);
        put_le32(e + 8, entries[i].Value);
    }
    WriteStreamChecked(stream, aborting, b.data(), static_cast<std::int64_t>(b.size()));
    main.AddLong(34665, dir_at);
}

int photometric_value(TPxTiffPhotometric ph) {
    switch (ph) {
    case pxtpWhiteIsZero: return 1;
    case pxtpBlackIsZero: return 1;
    case pxtpRgb: return 2;
    case pxtpPalette: return 3;
    case pxtpTransparencyMask: return 2;
    case pxtpCmyk: return 5;
    case pxtpYCbCr: return 2;
    case pxtpCieLab: return 7;
    default: return 2;
    }
}

// The insertion point of a new page: the position of the offset to patch and its old value.
struct InsertPoint {
    std::int64_t pointer = -1;
    std::uint32_t next = 0;
    int pages = 0;
};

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
        if (counter == index || (offset == 0 && index > counter)) {
            if (at.pointer < 0) {
                at.pointer = pointer;
                at.next = offset;
            }
        }
        if (offset == 0 || visited.count(offset) != 0) break;
        visited.insert(offset);
        if (offset + 2 > size) return false;
        s.SetPosition(offset);
        std::uint8_t c[2];
        if (s.Read(c, 2) != 2) return false;
        pointer = offset + 2 + 12 * static_cast<std::int64_t>(le16(c));
        ++counter;
    }
    if (at.pointer < 0) {
        at.pointer = pointer;
        at.next = 0;
    }
    at.pages = counter + 1;
    return true;
}

// Append (insert mode only): the page goes after the last one, at the known point, which then
// moves on to the new page.
int write_tiff(platform::TStream& Stream, bool InsertMode, TPxBitmap* Bitmap, TIOParamsVals& Params,
               TPxIOProgress& Progress, TPxAppendPoint* Append) {
    TIOParamsVals& p = Params;
    bool aborting = false;
    const std::int64_t start = Stream.Position();
    const std::int64_t old_size = Stream.Size();

    // ---- The page's layout ----
    TPxBitmap* work = Bitmap;
    std::unique_ptr<TPxBitmap> owned;
    std::unique_ptr<TPxQuantizer> quantizer;
    std::vector<TRGB> quant_palette(256);
    TTIFFWriteContext ctx;
    ctx.Params = &p;
    bool ccitt = false;
    if (work != nullptr && !work->IsEmpty()) {
        const TPxPixelFormat pf0 = work->PixelFormat();
        if (pf0 != pxBW1 && pf0 != pxGray8 && pf0 != pxPalette8 && pf0 != pxGray16 &&
            pf0 != pxRGB24 && pf0 != pxRGB48) {
            // No stored layout for float or CMYK pictures: they go out as 24-bit colour.
            owned = std::make_unique<TPxBitmap>();
            owned->Assign(*work);
            owned->SetPixelFormat(pxRGB24);
            work = owned.get();
        }
        if (p.BitsPerSample == 1 && p.SamplesPerPixel == 1 && work->PixelFormat() != pxBW1) {
            TRGB c0, c1;
            std::unique_ptr<TPxBitmap> bw = ConvertTwoColorsTo1Bit(*work, c0, c1);
            if (!bw) {
                bw = std::make_unique<TPxBitmap>();
                bw->Assign(*work);
                bw->SetPixelFormat(pxBW1);
            }
            owned = std::move(bw);
            work = owned.get();
        } else if (work->PixelFormat() == pxBW1 &&
                   !(p.BitsPerSample == 1 && p.SamplesPerPixel == 1)) {
            auto rgb = std::make_unique<TPxBitmap>();
            rgb->Assign(*work);
            rgb->SetPixelFormat(pxRGB24);
            owned = std::move(rgb);
            work = owned.get();
        }
        if (p.SamplesPerPixel == 1 && p.BitsPerSample > 1 &&
            (p.BitsPerSample <= 8 || p.BitsPerSample == 16)) {
            const auto quantize = [&](int bits) {
                quantizer = std::make_unique<TPxQuantizer>(
                    *work, std::span<TRGB>(quant_palette), std::min(1 << std::min(bits, 8), 256),
                    -1, 0);
            };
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
        auto rgb48 = [&] {
            if (work->PixelFormat() == pxRGB48) {
                p.SamplesPerPixel = 3;
                p.BitsPerSample = 16;
                p.TiffPhotometric = pxtpRgb;
            }
        };
        rgb48();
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
        rgb48();
        // A quantized page stores indexes or grey levels whatever was asked for.
        if (quantizer && p.TiffPhotometric != pxtpBlackIsZero && p.TiffPhotometric != pxtpPalette)
            p.TiffPhotometric = quantizer->IsGray() ? pxtpBlackIsZero : pxtpPalette;
        ctx.Photometric = photometric_value(p.TiffPhotometric);
        if (p.TiffPhotometric == pxtpCmyk) p.SamplesPerPixel = 4;
        switch (p.TiffCompression) {
        case pxtcCcittHuffman:
            ctx.Compression = 2;
            ccitt = true;
            break;
        case pxtcG3Fax1D:
            ctx.Compression = 3;
            ccitt = true;
            break;
        case pxtcG3Fax2D:
            ctx.Compression = 3;
            ctx.TwoDimensional = true;
            ccitt = true;
            break;
        case pxtcG4Fax:
            ctx.Compression = 4;
            ccitt = true;
            break;
        case pxtcLzw:
            ctx.Compression = 5;
            ctx.Predictor = 2;
            ctx.LzwEncoder = p.TiffLzwEncoder != nullptr ? p.TiffLzwEncoder : TiffLzwEncodeHook;
            if (ctx.LzwEncoder == nullptr) {
                ctx.Compression = 1;
                ctx.Predictor = 1;
            }
            break;
        case pxtcJpeg:
            ctx.Compression = 7;
            ctx.JpegQuality = p.TiffJpegQuality;
            ctx.JpegColorSpace = p.TiffJpegColorSpace;
            switch (p.TiffJpegColorSpace) {
            case pxjcRgb: ctx.Photometric = 2; break;
            case pxjcGray: ctx.Photometric = 1; break;
            case pxjcYCbCr: ctx.Photometric = 6; break;
            case pxjcCmyk: ctx.Photometric = 5; break;
            case pxjcYCbCrK:
                ctx.Photometric = 2;
                ctx.JpegColorSpace = pxjcRgb;
                break;
            }
            if (TiffJpegWriteHook == nullptr || work->PixelFormat() == pxBW1) ctx.Compression = 1;
            break;
        case pxtcPackBits: ctx.Compression = 32773; break;
        default: ctx.Compression = 1; break;
        }
        if (ccitt) ctx.Photometric = 0;
        ctx.FillOrder = p.TiffFillOrder == 2 ? 2 : 1;
        if (work->PixelFormat() != pxBW1 && ccitt) {
            ctx.Compression = 1;
            ccitt = false;
            if (ctx.Photometric == 0) ctx.Photometric = photometric_value(p.TiffPhotometric);
        }
        if (ctx.Compression == 7 && ctx.Photometric != 1 && ctx.Photometric != 2 &&
            ctx.Photometric != 5 && ctx.Photometric != 6)
            ctx.Photometric = 6;
        // A JPEG strip holds what the JPEG coder makes of a 24-bit picture.
        if (ctx.Compression == 7) {
            quantizer.reset();
            p.BitsPerSample = 8;
            p.SamplesPerPixel = ctx.Photometric == 1 ? 1 : ctx.Photometric == 5 ? 4 : 3;
        }
        if (!(p.BitsPerSample == 8 && (p.SamplesPerPixel == 1 || p.SamplesPerPixel == 3) &&
              ctx.Photometric != 1 && ctx.Photometric != 3 && !work->HasAlphaChannel()))
            ctx.Predictor = 1;
        if (work->PixelFormat() == pxRGB48 && ctx.Compression == 5) ctx.Predictor = 2;
        {
            // Grey, palette and deep pictures keep their rows only in a layout of their own.
            const TPxPixelFormat f = work->PixelFormat();
            const bool one_sample = ctx.Photometric == 1 || ctx.Photometric == 3;
            if (((f == pxGray8 || f == pxPalette8 || f == pxGray16) && !one_sample &&
                 ctx.Compression != 7) ||
                (f == pxRGB48 && ctx.Photometric != 2)) {
                auto rgb = std::make_unique<TPxBitmap>();
                rgb->Assign(*work);
                rgb->SetPixelFormat(pxRGB24);
                owned = std::move(rgb);
                work = owned.get();
                if (p.BitsPerSample > 8) p.BitsPerSample = 8;
            }
        }
        if (ccitt) {
            if (!owned) {
                owned = std::make_unique<TPxBitmap>();
                owned->Assign(*work);
                work = owned.get();
            }
            InvertBitmapBits(*work);
        }
        ctx.Alpha = work->HasAlphaChannel() && !work->AlphaChannel()->Full() &&
                    ctx.Photometric == 2 && work->PixelFormat() == pxRGB24 &&
                    (ctx.Compression == 1 || ctx.Compression == 5 || ctx.Compression == 32773);
        ctx.Quantizer = quantizer.get();
        ctx.BitsPerSample = work->PixelFormat() == pxBW1 ? 1 : p.BitsPerSample;
        if (ctx.Photometric == 5 || ctx.Photometric == 7 ||
            (ctx.Photometric == 2 && work->PixelFormat() == pxRGB24))
            ctx.BitsPerSample = 8;
        if (work->PixelFormat() == pxGray16 && !(ctx.Photometric == 1 || ctx.Photometric == 3))
            ctx.Photometric = 1;
        if (work->PixelFormat() == pxGray16 && ctx.Photometric == 1)
            ctx.BitsPerSample = p.BitsPerSample == 16 ? 16 : std::min(p.BitsPerSample, 8);
        p.BitsPerSample = ctx.BitsPerSample;
    }

    // ---- Where the page goes ----
    InsertPoint at;
    if (InsertMode && Append != nullptr) {
        // The walk would end where the last page's directory says there is no next one.
        at.pointer = Append->At;
        at.next = 0;
        at.pages = Append->Pages + 1;
        Stream.Seek(0, platform::soEnd);
    } else if (InsertMode) {
        if (!find_insert_point(Stream, p.TiffImageIndex, at)) {
            Stream.SetPosition(start);
            Progress.Abort();
            return 0;
        }
        Stream.Seek(0, platform::soEnd);
    } else {
        const std::uint8_t zero[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        WriteStreamChecked(Stream, aborting, zero, 8);
    }
    // A page that could not be completed must not leave a changed file behind.
    auto fail = [&]() -> int {
        Progress.Abort();
        if (InsertMode) {
            Stream.SetSize(old_size);
            Stream.SetPosition(start);
        }
        return 0;
    };

    TTIFFEntryList list(Stream, aborting);
    if (p.ExifPresent) {
        WriteTIFFIFD(list, Stream, p, aborting);
    } else {
        list.AddAscii(270, p.TiffImageDescription);
        list.AddRational(282, p.XDpi, 1);
        list.AddRational(283, p.YDpi, 1);
        list.AddShort(296, 2);
    }
    if (work != nullptr && !work->IsEmpty()) {
        const TPxPixelFormat pf = work->PixelFormat();
        list.AddLong(256, static_cast<std::uint32_t>(work->Width()));
        list.AddLong(257, static_cast<std::uint32_t>(work->Height()));
        const int spp = pf == pxBW1 ? 1 : TiffWriteSamples(ctx);
        const std::uint32_t bps = static_cast<std::uint32_t>(ctx.BitsPerSample);
        list.AddShorts(258, std::vector<std::uint32_t>(static_cast<std::size_t>(spp), bps));
        list.AddShort(259, ctx.Compression);
        static const int kPhotometricOut[8] = {2, 1, 2, 3, 2, 5, 6, 8};
        if (pf == pxBW1)
            list.AddShort(262, ctx.Photometric == 0 ? 0 : 1);
        else
            list.AddShort(262, static_cast<std::uint32_t>(
                                   kPhotometricOut[std::clamp(ctx.Photometric, 0, 7)]));
        list.AddAscii(269, p.TiffDocumentName);
        if (ccitt) {
            list.AddShort(266, static_cast<std::uint32_t>(ctx.FillOrder));
            list.AddShort(284, 1);
            list.AddShort(327, 0);
        }
        if (Progress.Aborted()) return fail();
        const std::uint8_t flags = work->AccessFlags;
        work->AccessFlags = kAccessRead;
        try {
            EncodeTIFFStrips(Stream, *work, list, ctx, Progress);
        } catch (...) {
            work->AccessFlags = flags;
            fail();
            throw;
        }
        work->AccessFlags = flags;
        if (aborting || Progress.Aborted()) return fail();
        list.AddShort(277, static_cast<std::uint32_t>(spp));
        if (ctx.Alpha) list.AddShort(338, 2);  // unassociated alpha
        if (ctx.Predictor == 2) list.AddShort(317, 2);
        list.AddAscii(285, p.TiffPageName);
        if (p.TiffXPosition != 0) list.AddRational(286, p.TiffXPosition * 10000, 10000);
        if (p.TiffYPosition != 0) list.AddRational(287, p.TiffYPosition * 10000, 10000);
        if (ctx.Compression == 3) list.AddLong(292, ctx.TwoDimensional ? 1 : 0);
        if (ctx.Compression == 4) list.AddLong(293, 0);
        list.AddLong(254, 0);
        if (p.TiffPageNumber > 1 || p.TiffPageTotal > 1)
            list.AddShorts(297, {static_cast<std::uint32_t>(p.TiffPageNumber),
                                 static_cast<std::uint32_t>(p.TiffPageTotal)});
        else
            list.AddShorts(297, {1, 1});
        if (p.IptcRecords.GetCount() > 0) {
            std::vector<std::uint8_t> block;
            std::int32_t length = 0;
            p.IptcRecords.SaveToStandardBuffer(block, length, false);
            if (length > 0) {
                block.resize(static_cast<std::size_t>((length + 3) / 4 * 4), 0);
                list.AddData(33723, tiffLONG, static_cast<std::uint32_t>((length + 3) / 4),
                             block.data(), static_cast<std::int64_t>(block.size()));
            }
        }
        if (p.HasImagingAnnotations()) {
            const std::vector<std::uint8_t> block = p.GetImagingAnnotations().SaveToBuffer();
            if (!block.empty())
                list.AddData(32932, tiffBYTE, static_cast<std::uint32_t>(block.size()),
                             block.data(), static_cast<std::int64_t>(block.size()));
        }
        if (ctx.Photometric == 3 && quantizer) {
            const int n = 1 << std::min(ctx.BitsPerSample, 8);
            std::vector<std::uint32_t> map(static_cast<std::size_t>(3 * n), 0);
            for (int i = 0; i < n && i < quantizer->NumColors(); ++i) {
                const TRGB& c = quant_palette[static_cast<std::size_t>(i)];
                map[static_cast<std::size_t>(i)] = c.r * 257u;
                map[static_cast<std::size_t>(n + i)] = c.g * 257u;
                map[static_cast<std::size_t>(2 * n + i)] = c.b * 257u;
            }
            // TIFF wants exactly 2^BitsPerSample entries of each colour.
            list.AddShorts(320, map);
        }
    }
    if (aborting) return fail();

    // ---- The directory ----
    if (Stream.Position() % 2 != 0) {
        const std::uint8_t zero = 0;
        WriteStreamChecked(Stream, aborting, &zero, 1);
    }
    const std::uint32_t dir_at = list.Offset();
    std::vector<TTIFFEntry>& entries = list.Entries();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TTIFFEntry& a, const TTIFFEntry& b) { return a.Tag < b.Tag; });
    std::vector<std::uint8_t> b(2 + 12 * entries.size() + 4, 0);
    put_le16(b.data(), static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* e = &b[2 + 12 * i];
        put_le16(e, entries[i].Tag);
        put_le16(e + 2, entries[i].Type);
        put_le32(e + 4, entries[i].Count);
        put_le32(e + 8, entries[i].Value);
    }
    put_le32(&b[2 + 12 * entries.size()], InsertMode ? at.next : 0);
    WriteStreamChecked(Stream, aborting, b.data(), static_cast<std::int64_t>(b.size()));
    if (aborting || Stream.Position() > 0xFFFFFFFFll) return fail();
    const std::int64_t end = Stream.Position();
    // The one back-patch, last: until it is written the file reads as it did.
    std::uint8_t patch[8];
    if (InsertMode) {
        put_le32(patch, dir_at);
        Stream.SetPosition(at.pointer);
        WriteStreamChecked(Stream, aborting, patch, 4);
    } else {
        patch[0] = 'I';
        patch[1] = 'I';
        put_le16(patch + 2, 42);
        put_le32(patch + 4, dir_at);
        Stream.SetPosition(start);
        WriteStreamChecked(Stream, aborting, patch, 8);
    }
    Stream.SetPosition(end);
    if (aborting) return fail();
    if (Append != nullptr) {
        Append->At =
            static_cast<std::int64_t>(dir_at) + 2 + 12 * static_cast<std::int64_t>(entries.size());
        Append->Pages = at.pages;
    }
    return InsertMode ? at.pages : 1;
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
    return WriteTIFF(Stream, true, &Bitmap, Params, Progress);
}

const TPxMultiPageRegistrar kTiffPages(fidTiff, insert_tiff_page, CountTIFFPagesInStream,
                                       AppendTIFF, FindTIFFAppendPointInStream);

}  // namespace

}  // namespace trovane
