// ReadGIF on arbitrary bytes, or the composed frame of the front end. The last byte selects
// the options: bit 0 parameters only, bit 1 palette pictures (NativePixelFormat), bit 2 no
// alpha mask, bit 3 the composition of the front end (colour pictures only: quantizing a
// composed screen back to a palette is the pixel-format conversion's work, and slow), bits
// 4-5 the frame index. A frame read alone is read again with a memo of the walk, which must
// change nothing.
#include <cstdint>
#include <memory>

#include "io/gif_codec.h"
#include "io/gif_lzw.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    const std::uint8_t options = size > 0 ? data[size - 1] : 0;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    TPxBitmap bitmap;
    bitmap.SetMemoryThreshold(INT64_MAX);  // rows in memory: the fuzzer watches every access
    std::unique_ptr<TPxMask> mask;
    if (options & 8) {
        TImagingIO io;
        io.SetAttachedPxBitmap(&bitmap);
        io.Params().GifLzwDecoder = GifLzwDecompress;
        io.Params().SetFrameIndex((options >> 4) & 3);
        io.LoadGIFStream(stream);
        if (io.AbortFlag()) return 0;
    } else {
        TIOParamsVals params(nullptr);
        params.GifLzwDecoder = GifLzwDecompress;
        params.NativePixelFormat = (options & 2) != 0;
        params.GifImageIndex = (options >> 4) & 3;
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        std::int32_t count = 0;
        ReadGIF(stream, bitmap, count, params, progress, (options & 1) != 0, mask,
                (options & 4) != 0);
        if (abort) return 0;
        // The same frame read with a memo of the walk that read frame 0 must read alike.
        TGifWalkMemo memo;
        for (const std::int32_t index : {std::int32_t{0}, params.GifImageIndex}) {
            TIOParamsVals again(nullptr);
            again.GifLzwDecoder = GifLzwDecompress;
            again.NativePixelFormat = params.NativePixelFormat;
            again.GifImageIndex = index;
            TPxBitmap b;
            b.SetMemoryThreshold(INT64_MAX);
            std::unique_ptr<TPxMask> m;
            std::int32_t n = 0;
            stream.SetPosition(0);
            ReadGIF(stream, b, n, again, progress, (options & 1) != 0, m, (options & 4) != 0,
                    &memo);
            if (index == params.GifImageIndex &&
                (abort || n != count || again.GifComments != params.GifComments ||
                 b.Width() != bitmap.Width() || b.Height() != bitmap.Height()))
                __builtin_trap();
            abort = false;
        }
    }
    if (bitmap.IsEmpty()) return 0;
    unsigned sum = 0;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int i = 0; i < bitmap.RowLen(); ++i) sum += row[i];
    }
    if (bitmap.HasAlphaChannel()) sum += bitmap.AlphaChannel()->GetPixelByte(0, 0);
    if (mask)
        for (int y = 0; y < mask->Height(); ++y)
            for (int x = 0; x < mask->Width(); ++x)
                sum += static_cast<unsigned>(mask->GetPixel(x, y));
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
