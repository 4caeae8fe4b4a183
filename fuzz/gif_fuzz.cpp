// ReadGIF on arbitrary bytes, or the composed frame of the front end. The last byte selects
// the options: bit 0 parameters only, bit 1 palette pictures (NativePixelFormat), bit 2 no
// alpha mask, bit 3 the composition of the front end (colour pictures only: quantizing a
// composed screen back to a palette is the pixel-format conversion's work, and slow), bits
// 4-5 the frame index. A frame read alone is read again with a memo of the walk, which must
// change nothing.
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_kit.h"
#include "io/gif_codec.h"
#include "io/gif_lzw.h"
#include "io/imaging_io.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    const std::uint8_t options = size > 0 ? data[size - 1] : 0;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    fuzz::ReadTarget t;
    const bool params_only = (options & 1) != 0, no_mask = (options & 4) != 0;
    if (options & 8) {
        TImagingIO io;
        io.SetAttachedPxBitmap(&t.bitmap);
        io.Params().GifLzwDecoder = GifLzwDecompress;
        io.Params().SetFrameIndex((options >> 4) & 3);
        io.LoadGIFStream(stream);
        if (io.AbortFlag()) return 0;
    } else {
        t.params.GifLzwDecoder = GifLzwDecompress;
        t.params.NativePixelFormat = (options & 2) != 0;
        t.params.GifImageIndex = (options >> 4) & 3;
        std::int32_t count = 0;
        ReadGIF(stream, t.bitmap, count, t.params, t.progress, params_only, t.mask, no_mask);
        if (t.abort) return 0;
        // The same frame read with a memo of the walk that read frame 0 must read alike.
        TGifWalkMemo memo;
        for (const std::int32_t index : {std::int32_t{0}, t.params.GifImageIndex}) {
            fuzz::ReadTarget again;
            again.params.GifLzwDecoder = GifLzwDecompress;
            again.params.NativePixelFormat = t.params.NativePixelFormat;
            again.params.GifImageIndex = index;
            std::int32_t n = 0;
            stream.SetPosition(0);
            ReadGIF(stream, again.bitmap, n, again.params, again.progress, params_only,
                    again.mask, no_mask, &memo);
            if (index == t.params.GifImageIndex &&
                (again.abort || n != count || again.params.GifComments != t.params.GifComments ||
                 again.bitmap.Width() != t.bitmap.Width() ||
                 again.bitmap.Height() != t.bitmap.Height()))
                __builtin_trap();
        }
    }
    if (t.bitmap.IsEmpty()) return 0;
    unsigned sum = fuzz::SumRows(t.bitmap, false) + fuzz::SumMask(t.mask.get());
    if (t.bitmap.HasAlphaChannel()) sum += t.bitmap.AlphaChannel()->GetPixelByte(0, 0);
    return fuzz::Answer(sum);
}
