/*
 * Fits a page to the output format and hands it to the writer. Save_file settles the overwrite
 * question, sets the colour depth in the writer's parameters, reduces the picture to match, lets
 * format_block adjust both for the format, then saves and logs. The order matters: the format
 * blocks read and override the depth set before them, and writer_keeps_alpha has to foresee their
 * effect. Picture and parameters are changed in place, and the context carries the overwrite
 * decision from page to page.
 */
#include "app/save_options.h"

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <vector>

#include "app/conversion_run.h"
#include "app/imaging_io_new.h"
#include "app/main_settings.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/color_adjust.h"
#include "picture/color_reduce.h"
#include "picture/helpers.h"
#include "picture/imaging_proc.h"
#include "picture/proc_helpers.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

int distance(const TRGB& a, const TRGB& b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// The braces fill TRGB blue first; callers of this helper can keep to the order red, green, blue.
TRGB rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return TRGB{b, g, r}; }

constexpr TRGB kWhite{255, 255, 255};

// Rows read as 24-bit colours, whatever the picture's format.
class RowReader {
public:
    explicit RowReader(const TPxBitmap& b)
        : m_b(b), m_read(b, kAccessRead), m_row(static_cast<std::size_t>(std::max(b.Width(), 0))) {}
    // The pointer leads into the reader's single row buffer, so the next call overwrites what an
    // earlier one returned.
    const TRGB* Row(int y) {
        RowToRGB(m_b, m_b.ScanLine(y), m_row.data());
        return m_row.data();
    }

private:
    const TPxBitmap& m_b;
    AccessScope<TPxBitmap> m_read;
    std::vector<TRGB> m_row;
};

// The GIF colour of an alpha channel: the last pixel below alpha 128, columns outer and rows
// inner (so the largest column, then the largest row, wins); white when there is none.
TRGB last_transparent_pixel(TPxBitmap& b) {
    TPxBitmap* alpha = b.AlphaChannel();
    const int w = std::min(b.Width(), alpha->Width());
    const int h = std::min(b.Height(), alpha->Height());
    int bx = -1, by = -1;
    {
        const AccessScope<TPxBitmap> read(*alpha, kAccessRead);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* a = alpha->ScanLine(y);
            // Going leftwards, the first hit is the row's largest column, and columns left of bx
            // can no longer win. Hits at (5,0), (3,1) and (5,2) give (5,0), then nothing for row
            // 1, then (5,2), since a later row wins in the same column.
            for (int x = w - 1; x >= bx && x >= 0; --x) {
                if (a[x] < 128) {
                    if (x > bx || y > by) {
                        bx = x;
                        by = y;
                    }
                    break;
                }
            }
        }
    }
    return bx < 0 ? kWhite : b.GetPixelAsRGB(bx, by);
}

// Every pixel of exactly that colour becomes fully transparent, every other fully opaque.
void key_alpha(TPxBitmap& b, const TRGB& key) {
    TPxBitmap* alpha = b.AlphaChannel();
    {
        RowReader rows(b);
        const AccessScope<TPxBitmap> read_write(*alpha, kAccessRead | kAccessWrite);
        for (int y = 0; y < b.Height() && y < alpha->Height(); ++y) {
            const TRGB* px = rows.Row(y);
            std::uint8_t* a = alpha->ScanLine(y);
            for (int x = 0; x < b.Width() && x < alpha->Width(); ++x) a[x] = px[x] == key ? 0 : 255;
        }
    }
    alpha->SetFull(false);
}

void threshold_alpha(TPxBitmap& b) {
    TPxBitmap* alpha = b.AlphaChannel();
    const AccessScope<TPxBitmap> read_write(*alpha, kAccessRead | kAccessWrite);
    for (int y = 0; y < alpha->Height(); ++y) {
        std::uint8_t* a = alpha->ScanLine(y);
        for (int x = 0; x < alpha->Width(); ++x) a[x] = a[x] < 128 ? 0 : 255;
    }
}

// Fax codings take one bit per pixel only: pictures outside the 24-bit gate of the threshold
// conversion are made 24-bit first.
void to_one_bit(TImagingProc& proc, TPxBitmap& b) {
    if (b.PixelFormat() != pxRGB24 && b.PixelFormat() != pxBW1) b.SetPixelFormat(pxRGB24);
    proc.ConvertToBWThreshold(-1);
}

void gif_block(TSaveContext& c, TImagingProc& proc, TIOParamsVals& p) {
    const TMainSettings& s = c.Settings;
    TPxBitmap& b = c.Bitmap;
    if (b.PixelFormat() == pxRGB24 || b.PixelFormat() == pxGray16) {
        proc.ConvertTo(256, pxbwThreshold);
        // With optimum or defined colours the parameters already hold a chosen depth. Otherwise
        // they must be brought into line with the 256-colour picture just made.
        if (!s.ColorsOptimum && !s.ColorsDefined) {
            p.BitsPerSample = 8;
            p.SamplesPerPixel = 1;
        }
    }
    // Optimum colours ask for 8 bits by 3 samples above 256 colours; this makes it 8 by 1.
    if (p.SamplesPerPixel > 1) p.SamplesPerPixel = 1;
    if (s.GIFTransparent && !s.CopyAlpha) {
        b.RemoveAlphaChannel();
        // The colour is chosen after the reduction to 256 colours, so it is one the reduced
        // picture still has.
        p.GifTransparentColor = ChooseTransparentColor(
            b, s.GIFAutoTransp, rgb(s.GIFColorRed, s.GIFColorGreen, s.GIFColorBlue));
        p.GifHasTransparency = true;
    }
    p.GifInterlaced = s.GIFInterlaced;
    // CopyAlpha takes precedence over GIFTransparent: the channel then decides the transparent
    // colour, and the colour from the settings is not used.
    if (s.CopyAlpha && b.HasAlphaChannel()) {
        p.GifHasTransparency = true;
        p.GifTransparentColor = last_transparent_pixel(b);
    }
    if (!s.CopyAlpha && !s.GIFTransparent) {
        p.GifTransparentColor = kWhite;
        p.GifHasTransparency = false;
    }
}

void tif_block(TSaveContext& c, TImagingProc& proc, TIOParamsVals& p) {
    const int k = c.Settings.TIFCompression;
    if (k == 1 || k == 3 || k == 4 || k == 5) {
        to_one_bit(proc, c.Bitmap);
        p.BitsPerSample = 1;
        p.SamplesPerPixel = 1;
    }
    // The order is that of the TIFCompression index. The one-bit test above and the alpha test in
    // writer_keeps_alpha use the same numbers, so a change here has to be made there too.
    static constexpr TPxTiffCompression kByIndex[] = {pxtcNone,    pxtcCcittHuffman, pxtcPackBits,
                                                      pxtcG3Fax1D, pxtcG3Fax2D,      pxtcG4Fax,
                                                      pxtcJpeg,    pxtcLzw};
    if (k >= 0 && k <= 7) p.TiffCompression = kByIndex[k];
    p.TiffJpegQuality = c.Settings.JPGQuality;
}

void pdf_block(TSaveContext& c, TImagingProc& proc, TIOParamsVals& p) {
    const int k = c.Settings.PDFCompression;
    if (k == 2 || k == 3) {
        to_one_bit(proc, c.Bitmap);
        p.BitsPerSample = 1;
        p.SamplesPerPixel = 1;
    }
    // The cast relies on TPxPdfCompression having its values in the order of the settings index;
    // an index outside 0..4 leaves the parameter as it was.
    if (k >= 0 && k <= 4) p.PdfCompression = static_cast<TPxPdfCompression>(k);
}

void png_block(TSaveContext& c, TIOParamsVals& p) {
    const TMainSettings& s = c.Settings;
    TPxBitmap& b = c.Bitmap;
    // One sample of 2 or more bits is written as 8 bits. With a defined depth of 4 bits Save_file
    // has already cut the picture to 16 colours, and those are then stored in 8-bit pixels.
    if (s.SamplesPerPixel == 1 && s.BitsPerSample > 1) p.BitsPerSample = 8;
    if (s.SamplesPerPixel == 1 && s.BitsPerSample == 1) p.BitsPerSample = 1;
    if (s.SamplesPerPixel == 3) p.BitsPerSample = 8;
    if (s.PNGTransparent && !s.CopyAlpha) {
        const TRGB key = ChooseTransparentColor(
            b, s.PNGAutoTransp, rgb(s.PNGColorRed, s.PNGColorGreen, s.PNGColorBlue));
        // key_alpha compares exactly. That works for a wanted colour the picture lacks, because
        // the key is the nearest colour that does occur in it.
        key_alpha(b, key);
        p.PngBackgroundColor = key;
    }
    // Only 8 bits by 3 samples keeps graded alpha; at other depths it is cut to two levels, 127
    // becoming 0 and 128 becoming 255.
    if (s.CopyAlpha && b.HasAlphaChannel() && !(p.BitsPerSample == 8 && p.SamplesPerPixel == 3))
        threshold_alpha(b);
    if (!s.CopyAlpha && !s.PNGTransparent) b.RemoveAlphaChannel();
    p.PngInterlaced = s.PNGInterlaced;
    p.PngCompressionLevel = s.PNGCompression;
}

// Palette writers store 1, 4 or 8 bits.
void round_palette_bits(TIOParamsVals& p) {
    // Three samples are left alone, and so is a single bit. Six colours counted as 3 bits by
    // Set_Optimum_Colors become 4 here.
    if (p.SamplesPerPixel != 1) return;
    if (p.BitsPerSample >= 2 && p.BitsPerSample <= 4)
        p.BitsPerSample = 4;
    else if (p.BitsPerSample >= 5 && p.BitsPerSample <= 8)
        p.BitsPerSample = 8;
}

void bmp_block(TSaveContext& c, TImagingProc& proc, TIOParamsVals& p) {
    const TMainSettings& s = c.Settings;
    if (s.BMPCompression) {
        if (c.Bitmap.PixelFormat() == pxRGB24 || c.Bitmap.PixelFormat() == pxGray16) {
            proc.ConvertTo(256, pxbwThreshold);
            if (!s.ColorsOptimum && !s.ColorsDefined) {
                p.BitsPerSample = 8;
                p.SamplesPerPixel = 1;
            }
        }
        p.BmpRleCompressed = true;
    } else {
        p.BmpRleCompressed = false;
    }
    // Rounding comes last so that it also covers a depth the compression branch has just set.
    round_palette_bits(p);
}

void jpg_block(TSaveContext& c, TIOParamsVals& p) {
    const TMainSettings& s = c.Settings;
    p.JpegQuality = s.JPGQuality;
    p.JpegSmoothing = 5;
    p.JpegProgressive = s.JPGProgressive;
    static constexpr TPxJpegColorSpace kByIndex[] = {pxjcYCbCr, pxjcCmyk, pxjcRgb, pxjcYCbCrK,
                                                     pxjcGray};
    if (s.JPGColorSpace >= 0 && s.JPGColorSpace <= 4) p.JpegColorSpace = kByIndex[s.JPGColorSpace];
}

}  // namespace

// Judges by the format alone and expects Ext in upper case; writer_keeps_alpha gives the finer
// answer that takes depth and compression into account.
bool FormatMayKeepAlpha(const std::string& Ext) {
    return Ext == "PNG" || Ext == "GIF" || Ext == "TIF" || Ext == "TGA" || Ext == "BMP";
}

std::string SaveFailedLine(const TLogMessages& Messages, const std::string& Name,
                           const TImagingIO_new& IO, bool Stopped) {
    // A stop outranks a file that is too large, and that outranks the writer's own text. An empty
    // reason leaves out the brackets as well.
    const std::string& why = Stopped           ? Messages.Label46
                             : IO.SaveTooLarge ? Messages.Label47
                                               : IO.SaveError;
    return " " + Messages.Label12 + " " + Name + (why.empty() ? "" : " (" + why + ")");
}

namespace {

// Whether the writer of `ext` stores an alpha channel, with the parameters as the colour depth
// left them, before the format's block (whose effect on the depth is followed here).
bool writer_keeps_alpha(const std::string& ext, const TMainSettings& s, const TIOParamsVals& p) {
    const int bits = p.BitsPerSample;
    const int samples = p.SamplesPerPixel;
    if (ext == "GIF") return true;
    // Its block takes the bits from the settings; only a one-bit file has no alpha.
    if (ext == "PNG") return !(s.SamplesPerPixel == 1 && s.BitsPerSample == 1);
    // Palette and one-bit pages have no alpha.
    if (ext == "TGA") return samples != 1;
    if (ext == "BMP") {
        // Follows bmp_block, which turns a 24-bit picture into a palette one under these same
        // conditions; the two must stay in step.
        const bool to_palette = s.BMPCompression && !s.ColorsOptimum && !s.ColorsDefined;
        return samples != 1 && !to_palette && bits != 1 && bits != 4;
    }
    if (ext == "TIF") {
        // Fax pages are one bit; JPEG strips hold no alpha sample.
        const int k = s.TIFCompression;
        // Of the compression indexes only none, PackBits and LZW remain, matching the table in
        // tif_block.
        return samples != 1 && (k == 0 || k == 2 || k == 7);
    }
    return false;
}

void format_block(TSaveContext& c, TImagingProc& proc, TIOParamsVals& p, const std::string& ext) {
    const TMainSettings& s = c.Settings;
    if (ext == "GIF")
        gif_block(c, proc, p);
    else if (ext == "TIF")
        tif_block(c, proc, p);
    else if (ext == "PDF")
        pdf_block(c, proc, p);
    else if (ext == "PNG")
        png_block(c, p);
    else if (ext == "BMP")
        bmp_block(c, proc, p);
    else if (ext == "PCX") {
        p.PcxCompressed = s.PCXCompression;
        round_palette_bits(p);
    } else if (ext == "TGA") {
        p.TgaCompressed = s.TGACompression;
        if (p.SamplesPerPixel == 1 && p.BitsPerSample >= 1) p.BitsPerSample = 8;
    } else if (ext == "JP2") {
        // The divisor is a floating-point number on purpose: quality 50 gives 0.5, where
        // whole-number division would give 0.
        p.J2kRate = s.JP2Quality / 100.0;
    } else if (ext == "JPG") {
        jpg_block(c, p);
    }
}

}  // namespace

// Skip is set afresh by each answer, while the two "for all" flags are only ever raised here, so
// they go on deciding for later files.
void TOverwritePrompt::Answer(TOverwriteAnswer A) {
    Skip = A == oaNo || A == oaNoForAll;
    if (A == oaYesForAll) YesForAll = true;
    if (A == oaNoForAll) NoForAll = true;
}

// Picks the fewest bits whose palette holds Count colours: 5 colours need 3 bits, 200 need 8.
// Above 256 no palette is enough, and the result is 8 bits by 3 samples.
void Set_Optimum_Colors(TIOParamsVals& Params, int Count) {
    int bits = 8;
    int samples = 1;
    if (Count <= 2)
        bits = 1;
    else if (Count <= 4)
        bits = 2;
    else if (Count <= 8)
        bits = 3;
    else if (Count <= 16)
        bits = 4;
    else if (Count <= 32)
        bits = 5;
    else if (Count <= 64)
        bits = 6;
    else if (Count <= 128)
        bits = 7;
    else if (Count > 256)
        samples = 3;
    Params.BitsPerSample = bits;
    Params.SamplesPerPixel = samples;
}

int CountPictureColors(TPxBitmap& Bitmap) {
    const TPxPixelFormat pf = Bitmap.PixelFormat();
    if (pf == pxRGB24 || pf == pxBW1 || Bitmap.IsEmpty()) {
        TImagingProc proc;
        proc.SetAutoUndo(false);
        proc.SetAttachedPxBitmap(&Bitmap);
        return proc.CountColors();
    }
    if (pf == pxGray8 || pf == pxPalette8) {
        std::bitset<256> used;
        {
            const AccessScope<TPxBitmap> read(Bitmap, kAccessRead);
            for (int y = 0; y < Bitmap.Height(); ++y) {
                const std::uint8_t* row = Bitmap.ScanLine(y);
                for (int x = 0; x < Bitmap.Width(); ++x) used.set(row[x]);
            }
        }
        if (pf == pxGray8) return static_cast<int>(used.count());
        // Palette entries may repeat a colour.
        std::vector<std::uint32_t> colours;
        // Entries no pixel uses do not count. If 3 and 7 are both used and both black, they count
        // once; the sort is needed because unique drops only neighbouring repeats.
        for (int i = 0; i < 256; ++i) {
            if (!used.test(static_cast<std::size_t>(i))) continue;
            TRGB c{};
            Bitmap.GetPaletteEntry(i, c);
            colours.push_back(static_cast<std::uint32_t>(c.r) << 16 | c.g << 8 | c.b);
        }
        std::sort(colours.begin(), colours.end());
        return static_cast<int>(std::unique(colours.begin(), colours.end()) - colours.begin());
    }
    // The remaining formats are counted on a 24-bit copy, since converting the picture itself
    // would change the page about to be saved.
    TPxBitmap copy;
    copy.SetLocation(Bitmap.Location() == pxTBitmap ? pxMemory : Bitmap.Location());
    copy.AssignImage(Bitmap);
    copy.SetPixelFormat(pxRGB24);
    return CountColorsInArea(copy, 0, 0, copy.Width(), copy.Height());
}

bool IsBlackAndWhite(const TPxBitmap& Bitmap) {
    if (Bitmap.PixelFormat() == pxBW1) return true;
    // An empty picture counts as black and white.
    if (Bitmap.Width() <= 0 || Bitmap.Height() <= 0) return true;
    RowReader rows(Bitmap);
    constexpr TRGB black{0, 0, 0};
    constexpr TRGB white{255, 255, 255};
    for (int y = 0; y < Bitmap.Height(); ++y) {
        const TRGB* px = rows.Row(y);
        for (int x = 0; x < Bitmap.Width(); ++x)
            if (!(px[x] == black) && !(px[x] == white)) return false;
    }
    return true;
}

TRGB ChooseTransparentColor(const TPxBitmap& Bitmap, bool Auto, TRGB Wanted) {
    const int w = Bitmap.Width();
    const int h = Bitmap.Height();
    if (w <= 0 || h <= 0) return Wanted;
    if (Auto) return Bitmap.GetPixelAsRGB(0, h - 1);
    RowReader rows(Bitmap);
    // Above the largest possible distance, 3 * 255 = 765, so the first pixel read replaces it and
    // the result is a colour of the picture, not Wanted itself.
    int best = 1000;
    int bx = 0, by = 0;
    TRGB colour = Wanted;
    for (int y = 0; y < h; ++y) {
        const TRGB* px = rows.Row(y);
        for (int x = 0; x < w; ++x) {
            const int d = distance(px[x], Wanted);
            // Columns outer, rows inner: of equal distances the smaller column, then row, wins.
            if (d < best || (d == best && best < 1000 && (x < bx || (x == bx && y < by)))) {
                best = d;
                bx = x;
                by = y;
                colour = px[x];
            }
        }
    }
    return colour;
}

// Returns 1 for a page that failed or was stopped and 0 otherwise. A declined page also gives 0,
// so only Ctx.Written tells it from a saved one.
int Save_file(TSaveContext& Ctx, const std::string& FileName, const std::string& DisplayName,
              int PageIndex, int PageCount) {
    const TMainSettings& s = Ctx.Settings;
    const TLogMessages& m = Ctx.Messages;
    Ctx.Written = false;

    // The question belongs to the target, not the page: page 0 settles it and later pages reuse
    // TargetDeclined. Page 0 must therefore come first for each target.
    if (PageIndex == 0) {
        bool declined = false;
        if (s.OverwriteMode == 2 && platform::FileExists(DisplayName)) {
            if (Ctx.Prompt.YesForAll) {
                declined = false;
            } else if (Ctx.Prompt.NoForAll) {
                declined = true;
            } else {
                // Without an Ask callback the answer is no, so an existing file is kept.
                const TOverwriteAnswer a =
                    Ctx.Ask ? Ctx.Ask(m.Label7 + " " + DisplayName + " " + m.Label9) : oaNo;
                Ctx.Prompt.Answer(a);
                declined = Ctx.Prompt.Skip;
            }
        }
        Ctx.TargetDeclined = declined;
    }
    if (Ctx.TargetDeclined) return 0;

    std::string line = "  " + m.Label7 + " " + DisplayName + " " +
                       (PageIndex > 0 && !s.MultipageSeparately ? m.Label15 : m.Label11);

    TImagingProc proc;
    // No undo is ever taken back here; a snapshot would only copy the page.
    proc.SetAutoUndo(false);
    proc.SetAttachedPxBitmap(&Ctx.Bitmap);
    TIOParamsVals& p = Ctx.IO.Params();

    // With neither choice set, the depth already in the parameters stays.
    if (s.ColorsOptimum) {
        Set_Optimum_Colors(p, CountPictureColors(Ctx.Bitmap));
    } else if (s.ColorsDefined) {
        p.BitsPerSample = s.BitsPerSample;
        p.SamplesPerPixel = s.SamplesPerPixel;
    }
    const std::string ext = platform::UpperCase(s.DestExt);
    // The picture carries colours flattened onto white; where the alpha goes into the file,
    // the page's own colours go with it.
    TPxBitmap* own = Ctx.SourceColours;
    // This has to come after the depth is set, which writer_keeps_alpha reads, and before any
    // colour reduction, so that the page's own colours are the ones reduced.
    if (own != nullptr && own->HasAlphaChannel() && s.CopyAlpha && writer_keeps_alpha(ext, s, p))
        Ctx.Bitmap.Assign(*own);
    if (ext != "JPG" && ext != "JP2" && ext != "PDF" && ext != "TIF") {
        // Bits per pixel decide the reduction: 4 by 1 gives ConvertTo(16), 1 by 1 a threshold, and
        // 8 by 3 is 24 and leaves the colours alone. TIF and PDF make one-bit pages in their own
        // blocks.
        const int n = static_cast<int>(
            (static_cast<std::int64_t>(p.BitsPerSample) * p.SamplesPerPixel) % 256);
        if (n == 1)
            proc.ConvertToBWThreshold(-1);
        else if (n >= 2 && n <= 8)
            proc.ConvertTo(1 << n, pxbwThreshold);
    }
    try {
        format_block(Ctx, proc, p, ext);
    } catch (...) {
        // The parameters keep what the block set before it failed.
    }

    // A colour reduction cut short by Stop leaves an unfinished picture: it is not written.
    const bool stopped_before = OperationsAborted();
    if (!stopped_before) Ctx.IO.SaveToFile_new(FileName, PageIndex, PageCount);
    int result = 0;
    // After an early stop nothing was handed to the writer, so SaveUnsupported is not consulted.
    if (stopped_before || Ctx.IO.SaveUnsupported) {
        // The abort flag is read again because a stop may also arrive while the writer is at work.
        line = SaveFailedLine(m, DisplayName, Ctx.IO, stopped_before || AbortOperations.load());
        result = 1;
    } else {
        Ctx.Written = true;
    }
    if (Ctx.Log) Ctx.Log(line);
    return result;
}

}  // namespace trovane
