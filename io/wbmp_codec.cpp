/*
 * Reads and writes type 0 wireless bitmaps and registers both directions under fidWbmp when the
 * program's static objects are built. The reader takes its bytes through TPxInput and returns at
 * the first read or check that fails, so the header checks come before the picture is allocated.
 * Params is filled before the pixel rows, which lets ParamsOnly stop there. The writer builds the
 * header in memory, then sends it and the rows to the stream, top row first.
 */
#include "io/wbmp_codec.h"

#include <cstring>
#include <memory>
#include <vector>

#include "io/checked_input.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/streams.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

constexpr int kMaxIntBytes = limits::kMaxWbmpIntBytes;

// Collects 7 bits a byte, highest group first, until a byte without the high bit. Bytes 0x81 0x48
// give 1, then 1 * 128 + 72 = 200. A number still unfinished after kMaxIntBytes bytes fails
// instead of reading on.
bool read_uintvar(TPxInput& in, std::int64_t& value) {
    value = 0;
    for (int i = 0; i < kMaxIntBytes; ++i) {
        std::uint8_t b;
        if (!in.Read(&b, 1)) return false;
        value = value << 7 | (b & 0x7F);
        if ((b & 0x80) == 0) return true;
    }
    return in.Fail("kMaxWbmpIntBytes");
}

// The loop peels groups off the low end, so they are stored in reverse and sent back to front: 200
// gives 0x48, then 1, and goes out as 0x81 0x48. The do loop makes zero one byte, not none.
void put_uintvar(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t groups[kMaxIntBytes];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 0) {
        --n;
        out.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
    }
}

}  // namespace

void ReadWBMP(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress, bool ParamsOnly) {
    TPxInput in{Stream, Progress};
    std::int64_t type = 0, width = 0, height = 0;
    std::uint8_t fixed = 0;
    if (!read_uintvar(in, type) || !in.Read(&fixed, 1)) return;
    if (type != 0) {
        in.Fail("type not 0");
        return;
    }
    if (fixed != 0) {
        in.Fail("extension header");
        return;
    }
    if (!read_uintvar(in, width) || !read_uintvar(in, height)) return;
    // Tested as 64-bit values, since the casts below could turn 4294967297 into 1.
    if (!limits::SidesAllowed(width, height)) {
        in.Fail("SidesAllowed");
        return;
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    Params.BitsPerSample = 1;
    Params.SamplesPerPixel = 1;
    Params.Width = w;
    Params.Height = h;
    Params.SetXDpi(DefaultDpiX);
    Params.SetYDpi(DefaultDpiY);
    Params.Palette.clear();
    Params.PaletteCount = 0;
    if (ParamsOnly) return;
    const std::int64_t row_bytes = (width + 7) / 8;
    // Checked before Allocate, so a short stream costs no pixel storage. A 10 x 3 picture needs 2
    // * 3 = 6 bytes.
    if (row_bytes * height > in.Left()) {
        in.Fail("rows past the end");
        return;
    }
    Progress.StartRows(h);
    Bitmap.Allocate(w, h, pxBW1);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = Bitmap.ScanLine(y);
        if (!in.Read(row, row_bytes)) return;
        // Clears the unused low bits of the last byte. For w = 10 the shift gives 0x3FC0, whose
        // low byte 0xC0 keeps the two real pixels.
        if (w % 8 != 0) row[row_bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (w % 8));
        Progress.ReportRow(y);
    }
}

void WriteWBMP(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals&,
               TPxIOProgress& Progress) {
    if (Bitmap.IsEmpty()) {
        Progress.Abort();
        return;
    }
    // The caller's picture is never changed: other formats go through a copy.
    TPxBitmap* src = &Bitmap;
    std::unique_ptr<TPxBitmap> copy;
    if (Bitmap.PixelFormat() != pxBW1) {
        copy = std::make_unique<TPxBitmap>();
        copy->Assign(Bitmap);
        copy->SetPixelFormat(pxBW1);
        if (copy->PixelFormat() != pxBW1) {
            Progress.Abort();
            return;
        }
        src = copy.get();
    }
    const int w = src->Width();
    const int h = src->Height();
    std::vector<std::uint8_t> header = {0, 0};
    put_uintvar(header, static_cast<std::uint32_t>(w));
    put_uintvar(header, static_cast<std::uint32_t>(h));
    bool aborting = Progress.Aborted();
    WriteStreamChecked(Stream, aborting, header.data(), static_cast<std::int64_t>(header.size()));
    Progress.StartRows(h);
    const std::int64_t row_bytes = (w + 7) / 8;
    for (int y = 0; y < h && !aborting; ++y) {
        WriteStreamChecked(Stream, aborting, src->ScanLine(y), row_bytes);
        Progress.ReportRow(y);
    }
    if (aborting) Progress.Abort();
}

namespace {

void read_wbmp_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress, TPxReadArgs& Args) {
    ReadWBMP(Stream, Bitmap, Params, Progress, Args.ParamsOnly);
}

void write_wbmp_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                      TPxIOProgress& Progress, const TPxWriteArgs&) {
    WriteWBMP(Stream, Bitmap, Params, Progress);
}

const TPxCodecRegistrar kWbmpCodec(fidWbmp, read_wbmp_codec, write_wbmp_codec);

}  // namespace

}  // namespace trovane
