/*
 * Checks the GIF code from the inside out: the LZW coder alone, the reader on files built byte by
 * byte, reader and writer against other programs' decoders, and last the routines that insert,
 * append and remove frames or set screen and loop in an existing file. Helpers such as decompress,
 * read_gif and insert wrap a routine with a memory stream, and a test learns the outcome from the
 * stream position, the abort flag or the bytes left behind. Many checks are differential: the same
 * data take two paths and have to agree. Global state, namely the stop flag and the decoder hook,
 * is put back by the tests that change it.
 */
#include "io/gif_codec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gif_files.h"
#include "io/gif_lzw.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/lzw_hooks.h"
#include "peer_files.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"
#include "platform/stream.h"

namespace trovane {
namespace {

using gif_files::Bytes;
using gif_files::Frame;
using gif_files::make_gif;
using gif_files::Rgb;
namespace fs = std::filesystem;

// Entries are in red, green, blue order, while TRGB lists blue first: index 3 is blue here and
// reads back as TRGB{255, 0, 0}. The table takes 3 * 4 = 12 bytes, the 12 in the 13 + 12 that
// several tests use to get past header and table.
const std::vector<Rgb> kFour = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};

// ---- LZW coder ----

Bytes compress(const Bytes& idx, int w, int h, bool interlaced, int bits) {
    platform::TMemoryStream ms;
    // The coder takes height before width, the reverse of this helper's own order.
    GifLzwCompress(ms, h, w, interlaced, idx.data(), bits);
    const auto* p = static_cast<const std::uint8_t*>(ms.Memory());
    return Bytes(p, p + ms.Size());
}

// Decodes; answers false when the decoder reported failure (position unchanged).
bool decompress(const Bytes& data, int w, int h, bool interlaced, Bytes& out,
                std::int64_t* end = nullptr) {
    TPxMemStream s(data.data(), static_cast<std::int64_t>(data.size()));
    // The fill marks pixels that the decoder never wrote, so that a test can tell them from a
    // decoded 0.
    out.assign(static_cast<std::size_t>(w * h), 0xEE);
    GifLzwDecompress(s, h, w, interlaced, out.data());
    if (end != nullptr) *end = s.Position();
    // The decoder returns nothing, so the position is the only sign of failure. Comparing with 0
    // works because the stream starts there.
    return s.Position() != 0;
}

// A stop of the long operations ends a frame's decode as a failure, its rows unfinished.
TEST(GifLzw, StopEndsTheDecode) {
    const Bytes idx(64 * 48, 1);
    const Bytes data = compress(idx, 64, 48, false, 2);
    Bytes out;
    // The flag is global to the process, so it is cleared straight after the decode; left set, it
    // would stop the work of later tests as well.
    AbortOperations = true;
    const bool decoded = decompress(data, 64, 48, false, out);
    AbortOperations = false;
    EXPECT_FALSE(decoded);
    EXPECT_NE(out, idx);
}

TEST(GifLzw, RoundTrips) {
    std::mt19937 gen(7);
    // Noise at 300 x 200 fills the 4096-entry table many times over, while flat data build long
    // strings. An interlaced height of 3 leaves the pass that starts at row 4 empty, and 37 rows
    // are no multiple of the 8-row step.
    const struct {
        const char* name;
        int w, h, bits;
        bool interlaced;
        bool noise;
    } kCases[] = {
        {"1 bit", 9, 5, 1, false, true},
        {"8-bit noise past a full table", 300, 200, 8, false, true},
        {"8-bit flat", 640, 480, 8, false, false},
        {"interlaced height 3", 4, 3, 3, true, true},
        {"interlaced 37 rows", 11, 37, 5, true, true},
        {"one pixel", 1, 1, 2, false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes idx(static_cast<std::size_t>(c.w * c.h));
        for (auto& v : idx) v = c.noise ? static_cast<std::uint8_t>(gen() % (1u << c.bits)) : 3;
        const Bytes data = compress(idx, c.w, c.h, c.interlaced, c.bits);
        // GIF has no code size below 2, so a one-bit picture is stored with 2 as well.
        EXPECT_EQ(data[0], std::max(2, c.bits));
        // Sub-blocks of 254 bytes each but the last.
        std::size_t p = 1;
        // Steps from one length byte to the next until the zero that ends the data. A non-zero
        // length behind the current block means that this block is not the last and therefore has
        // to be full.
        while (data[p] != 0) {
            const std::size_t len = data[p];
            if (data[p + 1 + len] != 0) {
                EXPECT_EQ(len, 254u);
            }
            p += 1 + len;
        }
        // p rests on the terminator, which has to be the last byte written. The decoder must stop
        // right behind it too, or a reader would look for the next block in the wrong place.
        EXPECT_EQ(p + 1, data.size());
        Bytes out;
        std::int64_t end = 0;
        ASSERT_TRUE(decompress(data, c.w, c.h, c.interlaced, out, &end));
        EXPECT_EQ(end, static_cast<std::int64_t>(data.size()));
        EXPECT_EQ(out, idx);
    }
}

TEST(GifLzw, InterlacedRowsInStorageOrder) {
    // Rows 0, 2, 1 in the data for height 3: row values 10, 20, 30 in display order.
    const Bytes display = {10, 20, 30};
    // Compressing as interlaced and decoding as plain lays the stored row order open. A round trip
    // would hide a wrong order that both sides share.
    const Bytes data = compress(display, 1, 3, true, 8);
    Bytes plain;
    ASSERT_TRUE(decompress(data, 1, 3, false, plain));
    EXPECT_EQ(plain, (Bytes{10, 30, 20}));
}

// Codes packed least significant bit first, each with its width.
struct BitWriter {
    Bytes bytes;
    std::uint32_t acc = 0;
    int bits = 0;
    // New bits go in above those still waiting: 4 and then 1, three bits each, make acc = 4 + (1
    // << 3) = 12. At most 7 bits wait after a call, so a 12-bit code needs 19 bits and the
    // accumulator cannot overflow.
    void put(int code, int width) {
        acc |= static_cast<std::uint32_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            bytes.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    // Code size byte, sub-blocks, terminator.
    Bytes image_data(int m) {
        // The last byte is filled up with zero bits, which a decoder may take for more codes. Call
        // this once, as the last step, because the waiting bits are appended to bytes but not
        // cleared.
        if (bits > 0) bytes.push_back(static_cast<std::uint8_t>(acc));
        Bytes out = {static_cast<std::uint8_t>(m)};
        // Blocks here go up to 255 bytes, the most a length byte can state, while GifLzwCompress
        // stops at 254; the decoder has to take both.
        for (std::size_t i = 0; i < bytes.size(); i += 255) {
            const std::size_t n = std::min<std::size_t>(255, bytes.size() - i);
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                       bytes.begin() + static_cast<std::ptrdiff_t>(i + n));
        }
        out.push_back(0);
        return out;
    }
};

// Fills the table to 4096 entries with literal codes and goes on without a clear code, as
// encoders that defer clearing do.
Bytes deferred_clear_stream(int extra_codes, int extra_code_value) {
    BitWriter w;
    // With a code size of 2, code 4 clears, 5 ends and 6 is the first free entry. next keeps step
    // with the decoder's table, which gains an entry with each code but the first after a clear.
    int width = 3, next = 6;
    w.put(4, 3);  // clear
    w.put(1, 3);
    while (next < 4096) {
        w.put(next % 2, width);
        ++next;
        // Codes get wider as soon as the next free entry no longer fits: at next = 8 they go from
        // 3 to 4 bits. At 12 bits they stay, because the table ends at 4096 entries.
        if (next == (1 << width) && width < 12) ++width;
    }
    for (int i = 0; i < extra_codes; ++i) w.put(extra_code_value, 12);
    w.put(5, 12);  // end
    return w.image_data(2);
}

TEST(GifLzw, DecoderFailuresRestoreThePosition) {
    BitWriter past;
    past.put(4, 3);
    past.put(1, 3);
    past.put(7, 3);  // next free is 6: 7 has no entry
    BitWriter first_unknown;
    first_unknown.put(4, 3);
    first_unknown.put(6, 3);  // first code after a clear must be a literal
    BitWriter end_after_clear;
    end_after_clear.put(4, 3);
    end_after_clear.put(5, 3);
    // These 16 zero bits are filler, so that the block still holds data when the end code is met.
    end_after_clear.put(0, 8);
    end_after_clear.put(0, 8);
    // The streams are decoded into 64 x 64 = 4096 pixels, which none of them fills: the deferred
    // clear one gives 1 + 4090 + 3 = 4094. Coming up short is therefore no failure in itself, and
    // even a stream without any data succeeds.
    const struct {
        const char* name;
        Bytes data;
        bool ok;
    } kCases[] = {
        {"code size 1", {1, 1, 0x44, 0}, false},
        {"code size 10", {10, 1, 0x44, 0}, false},
        {"code above the next free code", past.image_data(2), false},
        {"first code without an entry", first_unknown.image_data(2), false},
        {"end code after a clear with data left", end_after_clear.image_data(2), false},
        {"full table then more codes (deferred clear)", deferred_clear_stream(3, 1), true},
        {"no data at all", {2, 0}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(decompress(c.data, 64, 64, false, out), c.ok);
    }
    // A code size of 9 is accepted.
    BitWriter nine;
    // With a code size of 9 the clear code is 512, the end code 513, and codes are 10 bits wide. A
    // pixel is one byte, so the literal is cut to 300 & 0xFF = 44.
    nine.put(512, 10);
    nine.put(300 & 0xFF, 10);
    nine.put(513, 10);
    Bytes out;
    EXPECT_TRUE(decompress(nine.image_data(9), 1, 1, false, out));
    EXPECT_EQ(out[0], 300 & 0xFF);
}

TEST(GifLzw, DataWithoutEndCodeKeepsWhatCame) {
    BitWriter w;
    w.put(4, 3);
    w.put(1, 3);
    w.put(2, 3);
    // The padding bits of the last byte read as two more codes of 0.
    Bytes data = w.image_data(2);
    Bytes out;
    ASSERT_TRUE(decompress(data, 6, 1, false, out));
    // The three codes take 9 bits and leave 7 bits of padding. The first 0 is read with 3 bits and
    // fills entry 7, so the width grows to 4 and the second 0 uses up the remaining 4 bits. The
    // last two pixels keep the fill value.
    EXPECT_EQ(out, (Bytes{1, 2, 0, 0, 0xEE, 0xEE}));
    // Bytes past the picture's last row are dropped.
    Bytes big(100, 1);
    // Only the first 10 of the 100 pixels have room in the 5 x 2 picture; the other 90 must not be
    // written behind the end of the buffer.
    ASSERT_TRUE(decompress(compress(big, 10, 10, false, 2), 5, 2, false, out));
    EXPECT_EQ(out, Bytes(10, 1));
}

// ---- Reader ----

struct ReadResult {
    bool ok = false;
    TPxBitmap bitmap;
    std::unique_ptr<TPxMask> mask;
    TIOParamsVals params{nullptr};
    std::int32_t count = 0;
    const char* refusal = nullptr;  // the check that refused
};

// With a memo, the walk goes on from (and fills) what an earlier read of the file noted.
void read_gif(const Bytes& file, int index, ReadResult& r, bool native = false,
              bool params_only = false, TGifWalkMemo* memo = nullptr) {
    r.bitmap.SetLocation(pxMemory);
    // Setting the decoder in the parameters keeps these reads independent of the global hook.
    r.params.GifLzwDecoder = GifLzwDecompress;
    r.params.GifImageIndex = index;
    r.params.NativePixelFormat = native;
    TPxMemStream s(file.data(), static_cast<std::int64_t>(file.size()));
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    // The outcome comes back through progress: a refusal sets the flag that AbortFlag points to
    // and leaves the name of the failed check in Refusal. The flag has to be false before the
    // call.
    ReadGIF(s, r.bitmap, r.count, r.params, progress, params_only, r.mask, params_only, memo);
    r.ok = !abort;
    r.refusal = progress.Refusal;
}

TEST(GifRead, FormatsMasksAndParameters) {
    // Black then white reads as one bit, nine pixels wide keeps its ninth pixel.
    ReadResult bw;
    read_gif(make_gif(9, 1, {{0, 0, 0}, {255, 255, 255}},
                      {Frame(0, 0, 9, 1, {1, 0, 0, 0, 0, 0, 0, 0, 1}).NoControl()}),
             0, bw);
    ASSERT_TRUE(bw.ok);
    EXPECT_EQ(bw.bitmap.PixelFormat(), pxBW1);
    // Nine one-bit pixels take two bytes, highest bit first, so index 1 at pixels 0 and 8 sets
    // 0x80 in both. A set bit is white, which fits a table with black at index 0.
    EXPECT_EQ(bw.bitmap.ScanLine(0)[0], 0x80);
    EXPECT_EQ(bw.bitmap.ScanLine(0)[1], 0x80);
    EXPECT_EQ(bw.mask, nullptr);
    EXPECT_EQ(bw.params.BitsPerSample, 1);

    // White then black is a colour picture, or a palette one with NativePixelFormat.
    const Bytes wb = make_gif(2, 1, {{255, 255, 255}, {0, 0, 0}}, {Frame(0, 0, 2, 1, {0, 1})});
    ReadResult rgb, pal;
    read_gif(wb, 0, rgb);
    read_gif(wb, 0, pal, true);
    EXPECT_EQ(rgb.bitmap.PixelFormat(), pxRGB24);
    EXPECT_EQ(rgb.bitmap.GetPixelRGB(0, 0), (TRGB{255, 255, 255}));
    EXPECT_EQ(pal.bitmap.PixelFormat(), pxPalette8);
    EXPECT_EQ(pal.bitmap.GetPixelByte(1, 0), 1);
    EXPECT_EQ(pal.bitmap.QuantizeColors(), 2);

    // Three frames, the middle one read: its own rectangle, delay, disposal, transparency,
    // the comments of the whole file and the count.
    Frame f0(0, 0, 4, 4, gif_files::flat(4, 4, 2));
    Frame f1 = Frame(1, 2, 3, 2, {0, 3, 3, 3, 0, 3})
                   .Local({{9, 8, 7}, {0, 0, 0}, {0, 0, 0}, {1, 2, 3}})
                   .Dispose(2)
                   .Trans(0)
                   .Delay(25);
    Frame f2(0, 0, 4, 4, gif_files::flat(4, 4, 1));
    Bytes three = make_gif(5, 6, kFour, {f0, f1, f2}, 3, {"first"});
    // The trailer is the last byte, so this comment block lands behind the last frame. It is found
    // only if the walk goes on to the end of the file after the wanted frame 1.
    three.insert(three.end() - 1, {0x21, 0xFE, 4, 'l', 'a', 's', 't', 0});
    ReadResult mid;
    read_gif(three, 1, mid);
    ASSERT_TRUE(mid.ok);
    EXPECT_EQ(mid.count, 3);
    EXPECT_EQ(mid.params.GifImageCount, 3);
    EXPECT_EQ(mid.bitmap.Width(), 3);
    EXPECT_EQ(mid.bitmap.Height(), 2);
    EXPECT_EQ(mid.params.GifLeft, 1);
    EXPECT_EQ(mid.params.GifTop, 2);
    EXPECT_EQ(mid.params.GifDelay, 25);
    EXPECT_EQ(mid.params.GifDisposal, 2);
    EXPECT_TRUE(mid.params.GifHasTransparency);
    // Transparent index 0 is looked up in the frame's own table, where it is red 9, green 8, blue
    // 7. The background index 3 belongs to the global table and gives blue.
    EXPECT_EQ(mid.params.GifTransparentColor, (TRGB{7, 8, 9}));
    EXPECT_EQ(mid.params.GifBackgroundColor, (TRGB{255, 0, 0}));
    EXPECT_EQ(mid.params.GifScreenWidth, 5);
    EXPECT_EQ(mid.params.GifComments, (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(mid.bitmap.GetPixelRGB(1, 0), (TRGB{3, 2, 1}));
    ASSERT_NE(mid.mask, nullptr);
    EXPECT_EQ(mid.mask->GetPixel(0, 0), 0);
    EXPECT_EQ(mid.mask->GetPixel(1, 0), 255);

    // An index past the last frame leaves the picture alone, without an abort.
    ReadResult past;
    // The 7 x 7 picture stands for what a caller had before. Asking for a frame that does not
    // exist is answered by the count and leaves that picture in place.
    past.bitmap.Allocate(7, 7, pxGray8);
    read_gif(three, 5, past);
    EXPECT_TRUE(past.ok);
    EXPECT_EQ(past.count, 3);
    EXPECT_EQ(past.bitmap.Width(), 7);

    // Parameters only: no pixels.
    ReadResult params;
    read_gif(three, 1, params, false, true);
    EXPECT_TRUE(params.ok);
    EXPECT_TRUE(params.bitmap.IsEmpty());
    EXPECT_EQ(params.params.Width, 3);
}

// The descriptor of the first frame, its local table and its data as make_gif lays them out.
std::size_t first_descriptor(const Bytes& f) {
    // The search starts behind the 13 header bytes and the global table, whose size field n stands
    // for 2 << n colours: n = 1 gives 3 * 4 = 12 bytes. An extension is passed over by its one
    // length byte, 3 + 4 + 1 = 8 bytes for a graphic control, so extensions in front of the frame
    // may have just one sub-block.
    std::size_t i = 13 + ((f[10] & 0x80) ? 3 * (std::size_t{2} << (f[10] & 7)) : 0);
    while (i < f.size() && f[i] != 0x2C) i += f[i] == 0x21 ? 3 + f[i + 2] + 1 : 1;
    return i;
}
Bytes with_frame_size(Bytes f, int w, int h) {
    const std::size_t d = first_descriptor(f);
    // Width and height stand 5 and 7 bytes into the descriptor. Only the claimed size changes, and
    // the data keep the length of the original frame.
    testkit::put_le16(f, d + 5, static_cast<std::uint16_t>(w));
    testkit::put_le16(f, d + 7, static_cast<std::uint16_t>(h));
    return f;
}

TEST(GifRead, EachRefusalNamesItsCheck) {
    const Bytes good = make_gif(4, 4, kFour, {Frame(0, 0, 4, 4, gif_files::flat(4, 4, 1))});
    const Bytes local =
        make_gif(4, 4, kFour, {Frame(0, 0, 4, 4, gif_files::flat(4, 4, 1)).Local(kFour)});
    Bytes bad_code = good;
    bad_code[first_descriptor(good) + 10] = 12;  // code size
    // The cuts follow the file's layout: 8 bytes end inside the 13-byte header, 13 + 6 halfway
    // through the 12-byte table and 13 + 12 right behind it. The local table is cut 5 bytes after
    // its 10-byte descriptor.
    const struct {
        const char* name;
        Bytes file;
        const char* refusal;
    } kBad[] = {
        {"cut in the header", Bytes(good.begin(), good.begin() + 8), "read past the end"},
        {"not a GIF", {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}, "not a GIF"},
        {"cut in the global table", Bytes(good.begin(), good.begin() + 13 + 6),
         "read past the end"},
        {"header only", Bytes(good.begin(), good.begin() + 13 + 12), "only a header"},
        {"cut in the local table",
         Bytes(local.begin(),
               local.begin() + static_cast<std::ptrdiff_t>(first_descriptor(local) + 10 + 5)),
         "local table cut short"},
        {"frame of width 0", with_frame_size(good, 0, 4), "SidesAllowed"},
        {"65535 x 65535 frame", with_frame_size(good, 0xFFFF, 0xFFFF), "SidesAllowed"},
        // Past 256 x 256 the frame must fit what its few bytes of data can hold.
        {"1000 x 1000 frame over a few bytes", with_frame_size(good, 1000, 1000),
         "kGifMinPixelsAllowed"},
        // The data of a flat 1000 x 1000 frame can hold 1.3 % more pixels at most.
        {"flat data claiming 2 % more rows",
         with_frame_size(
             make_gif(1000, 1000, kFour, {Frame(0, 0, 1000, 1000, gif_files::flat(1000, 1000, 2))}),
             1000, 1020),
         "kGifMinPixelsAllowed"},
        {"bad code size", bad_code, "LZW data refused"},
    };
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.name);
        ReadResult r;
        read_gif(c.file, 0, r);
        EXPECT_FALSE(r.ok);
        // The name of the check is compared too, since a file refused by some other check would
        // otherwise pass for the right refusal.
        ASSERT_NE(r.refusal, nullptr);
        EXPECT_STREQ(r.refusal, c.refusal);
    }
    // A local table cut short behind the wanted frame only ends the count.
    const Frame f0(0, 0, 4, 4, gif_files::flat(4, 4, 1));
    // Both files are alike up to the end of the first frame, so the size of this one without its
    // trailer byte tells where the second frame begins in the other.
    const Bytes one = make_gif(4, 4, kFour, {f0});
    const Bytes two =
        make_gif(4, 4, kFour, {f0, Frame(0, 0, 4, 4, gif_files::flat(4, 4, 2)).Local(kFour)});
    // Behind the first frame: the second one's control block, descriptor, 5 table bytes.
    const std::size_t cut = one.size() - 1 + 8 + 10 + 5;
    ReadResult first;
    read_gif(Bytes(two.begin(), two.begin() + static_cast<std::ptrdiff_t>(cut)), 0, first);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.count, 1);
    // The data of a flat frame is tiny: it still reads, at the limits' edge of what LZW packs.
    for (const int side : {640, 1000, 3000}) {
        SCOPED_TRACE(side);
        ReadResult flat_frame;
        read_gif(
            make_gif(side, side, kFour, {Frame(0, 0, side, side, gif_files::flat(side, side, 2))}),
            0, flat_frame);
        EXPECT_TRUE(flat_frame.ok);
    }
    // Without a decoder.
    ReadResult none;
    none.params.GifLzwDecoder = nullptr;
    // A decoder can come from the parameters or from this hook, so both are empty for the read.
    // The hook is put back directly afterwards for the tests that follow.
    const auto saved = GifLzwDecodeHook;
    GifLzwDecodeHook = nullptr;
    TPxMemStream s(good.data(), static_cast<std::int64_t>(good.size()));
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    ReadGIF(s, none.bitmap, none.count, none.params, progress, false, none.mask, false);
    GifLzwDecodeHook = saved;
    EXPECT_TRUE(abort);
    EXPECT_STREQ(progress.Refusal, "no LZW decoder");
}

// A file stream's sub-blocks are passed over in pieces: the walk ends where the memory walk
// does, however the file is cut.
TEST(GifRead, AFileWalksAsMemoryDoes) {
    // Noise, so that a frame's data run over several pieces.
    std::mt19937 noise(7);
    Frame big(0, 0, 128, 128, Bytes(128 * 128, 0));
    // Taking the noise modulo 4 keeps the indices inside the four-colour table. Noise hardly
    // compresses, so 16384 pixels of 2 bits give data of about 4 KB or more.
    for (std::uint8_t& i : big.idx) i = static_cast<std::uint8_t>(noise() % 4);
    Bytes three = make_gif(128, 128, kFour, {big, Frame(0, 0, 2, 1, {1, 2}), big}, 0, {"head"});
    three.insert(three.end() - 1, {0x21, 0xFE, 4, 't', 'a', 'i', 'l', 0});
    const testkit::TempFolder dir("gif");
    const auto path = dir / "cut.gif";
    for (std::size_t n = 13 + 12; n <= three.size(); ++n) {
        // Each length tried writes a file, so only some are used: all up to 80 bytes and within 80
        // of the end, where header, table and last comment lie, and every 29th in between.
        if (n > 80 && n % 29 != 0 && n + 80 < three.size()) continue;
        SCOPED_TRACE(n);
        const Bytes cut(three.begin(), three.begin() + static_cast<std::ptrdiff_t>(n));
        ReadResult memory;
        read_gif(cut, 2, memory, false, true);
        testkit::write_file(path, cut);
        platform::TFileStream file(path.string(), platform::fmOpenRead);
        ReadResult on_disk;
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        on_disk.params.GifImageIndex = 2;
        ReadGIF(file, on_disk.bitmap, on_disk.count, on_disk.params, progress, true, on_disk.mask,
                true);
        ASSERT_EQ(!abort, memory.ok);
        ASSERT_EQ(on_disk.count, memory.count);
        ASSERT_EQ(on_disk.params.GifComments, memory.params.GifComments);
        ASSERT_EQ(on_disk.params.Width, memory.params.Width);
    }
}

// A million one-byte comment blocks must not become a million strings: 4096 lines are kept.
TEST(GifRead, CommentLinesStopAtTheirCap) {
    const std::vector<std::string> lines(5000, "x");
    ReadResult r;
    read_gif(make_gif(1, 1, kFour, {Frame(0, 0, 1, 1, {1})}, 0, lines), 0, r);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.params.GifComments.size(), 4096u);
}

TEST(GifRead, AMemoOfTheWalkChangesNothing) {
    // Comments between frames, a truncated local table, data that run to the end of the file:
    // every frame read with a memo (made by a read of frame 0 or of frame 2) reads as alone.
    Bytes anim =
        make_gif(6, 6, kFour,
                 {Frame(0, 0, 6, 6, gif_files::flat(6, 6, 1)).Dispose(2),
                  Frame(1, 1, 2, 2, gif_files::flat(2, 2, 3)).Trans(3),
                  Frame(2, 2, 3, 3, gif_files::flat(3, 3, 2)).Local({{1, 2, 3}, {4, 5, 6}}),
                  Frame(0, 0, 1, 1, {0})},
                 0, {"one"});
    // Puts a comment block in front of the control blocks it meets. Moving i on by the 5 inserted
    // bytes brings it back to the control block, and the loop's own step then passes it; otherwise
    // the same block would be found again without end.
    for (std::size_t i = 40; i + 2 < anim.size(); ++i) {
        if (anim[i] == 0x21 && anim[i + 1] == 0xF9) {
            anim.insert(anim.begin() + static_cast<std::ptrdiff_t>(i), {0x21, 0xFE, 1, 'x', 0});
            i += 5;
        }
    }
    // The two bytes removed are the trailer and the zero that ends the last frame's data; the next
    // copy loses only the trailer.
    Bytes no_end = anim;
    no_end.resize(no_end.size() - 2);
    Bytes no_trailer = anim;
    no_trailer.pop_back();
    Bytes cut_table = anim;
    // Looks backwards for a descriptor whose flags byte, 9 bytes on, announces a local table,
    // which only frame 2 has. Keeping 12 bytes from there leaves the 10-byte descriptor and 2
    // bytes of the table.
    for (std::size_t i = cut_table.size() - 1; i > 13; --i) {
        if (cut_table[i] == 0x2C && (cut_table[i + 9] & 0x80) != 0) {
            cut_table.resize(i + 12);
            break;
        }
    }
    // A control block of size 0 in front of frame 1 (disposal 2): its flags byte must not be
    // taken for the length of a sub-block when frame 1 is the one read.
    Bytes empty_control = anim;
    // seen counts control blocks, so the second one, that of frame 1, is changed. The flags byte
    // becomes 0x08, disposal 2 shifted left by two bits; taken for a length, it would make the
    // walk jump 8 bytes.
    for (std::size_t i = 13, seen = 0; i + 2 < empty_control.size(); ++i)
        if (empty_control[i] == 0x21 && empty_control[i + 1] == 0xF9 && seen++ == 1) {
            empty_control[i + 2] = 0;
            empty_control[i + 3] = 0x08;
            break;
        }
    // Every read counts alike, but for a last frame cut short: it counts when it is read.
    const struct {
        const char* name;
        Bytes file;
        bool counts_agree;
    } kFiles[] = {{"whole", anim, true},
                  {"last data without an end", no_end, false},
                  {"no trailer", no_trailer, true},
                  {"local table cut", cut_table, true},
                  {"control block of size 0", empty_control, true}};
    for (const auto& c : kFiles) {
        for (const int first : {0, 2}) {
            // One memo serves all six reads, so each read also meets what the earlier ones noted.
            // Frames 4 and 5 do not exist and check the answer past the end.
            TGifWalkMemo memo;
            ReadResult filled;
            read_gif(c.file, first, filled, false, false, &memo);
            for (int k = 0; k < 6; ++k) {
                SCOPED_TRACE(std::string(c.name) + ", memo of frame " + std::to_string(first) +
                             ", frame " + std::to_string(k));
                ReadResult alone, with;
                read_gif(c.file, k, alone);
                read_gif(c.file, k, with, false, false, &memo);
                EXPECT_EQ(with.ok, alone.ok);
                EXPECT_EQ(with.count, alone.count);
                if (alone.ok && c.counts_agree) {
                    EXPECT_EQ(alone.count, filled.count);
                }
                EXPECT_EQ(with.params.GifComments, alone.params.GifComments);
                EXPECT_EQ(with.params.GifLeft, alone.params.GifLeft);
                EXPECT_EQ(with.params.GifDisposal, alone.params.GifDisposal);
                EXPECT_EQ(with.mask != nullptr, alone.mask != nullptr);
                ASSERT_EQ(with.bitmap.Width(), alone.bitmap.Width());
                ASSERT_EQ(with.bitmap.Height(), alone.bitmap.Height());
                for (int y = 0; y < alone.bitmap.Height(); ++y)
                    for (int x = 0; x < alone.bitmap.Width(); ++x)
                        EXPECT_EQ(with.bitmap.GetPixelAsRGB(x, y),
                                  alone.bitmap.GetPixelAsRGB(x, y));
            }
        }
    }
}

// ---- Against the peers ----

// RGBA rows of a picture (any format) with its alpha channel.
Bytes to_rgba(TPxBitmap& b) {
    Bytes out;
    out.reserve(static_cast<std::size_t>(b.Width() * b.Height() * 4));
    // Asked for only when there is one: on a picture without an alpha channel AlphaChannel() makes
    // it, as the writer tests use it, and the comparison would then change the picture.
    TPxBitmap* alpha = b.HasAlphaChannel() ? b.AlphaChannel() : nullptr;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TRGB c = b.GetPixelAsRGB(x, y);
            out.insert(out.end(),
                       {c.r, c.g, c.b, alpha ? alpha->GetPixelByte(x, y) : std::uint8_t{255}});
        }
    return out;
}

// Pixels that differ: alpha as transparent or not, colour where visible.
int rgba_mismatches(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return -1;
    int bad = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) {
        // Transparency in GIF is all or nothing, so each alpha but 0 counts as visible. Colours
        // under transparent pixels are left out, because decoders may put different values there.
        const bool va = a[i + 3] != 0, vb = b[i + 3] != 0;
        if (va != vb || (va && std::memcmp(&a[i], &b[i], 3) != 0)) ++bad;
    }
    return bad;
}

// The peers are separate programs and need files on disk, so the tests share one folder, made once
// for the suite. Three decoders supply a frame in the same RGBA form (load with to_rgba, coalesced
// and pillow_frame), which makes any two of them comparable.
class GifPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = testkit::process_dir("gif-peers"); }
    static fs::path dir;

    // Frame `index` as the animation shows it, through the front end.
    static bool load(const fs::path& p, int index, TPxBitmap& out, int* count = nullptr) {
        TImagingIO io;
        io.SetAttachedPxBitmap(&out);
        io.Params().GifLzwDecoder = GifLzwDecompress;
        io.Params().SetFrameIndex(index);
        // The return value is the number of frames in the file, so success has to be read from
        // AbortFlag().
        const int n = io.LoadGIFFile(p.string());
        if (count != nullptr) *count = n;
        return !io.AbortFlag();
    }
    // ImageMagick's composed frames, RGBA.
    static Bytes coalesced(const fs::path& p, int index) {
        // Frames of an earlier, longer animation would otherwise stay in the folder and could be
        // taken for frames of this file.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("im_all_", 0) == 0) fs::remove(e.path());
        const fs::path all = dir / "im_all_%d.rgba";
        // -coalesce draws each frame over what the ones before it left, which is how the front end
        // shows it. +adjoin writes a file per frame, with the frame's number in place of %d.
        gif_files::run("/usr/bin/convert '" + p.string() +
                       "' -coalesce +adjoin rgba:" + all.string());
        return peer_files::read_file(dir / ("im_all_" + std::to_string(index) + ".rgba"));
    }
    static Bytes pillow_frame(const fs::path& p, int index) {
        const fs::path raw = dir / "pil.rgba";
        // Removed first, so that a failed run cannot leave an earlier frame's bytes behind to be
        // compared.
        fs::remove(raw);
        const std::string py = "from PIL import Image; im=Image.open('" + p.string() +
                               "'); im.seek(" + std::to_string(index) + "); open('" + raw.string() +
                               "','wb').write(im.convert('RGBA').tobytes())";
        gif_files::run("/usr/bin/python3 -c \"" + py + "\"");
        return peer_files::read_file(raw);
    }
};
fs::path GifPeers::dir;

struct PeerFile {
    const char* name;
    const char* tool;  // skipped when missing
    std::string command;
};

TEST_F(GifPeers, DecodesLikeImageMagickAndPillow) {
    if (!gif_files::have("/usr/bin/convert") || !peer_files::have_pillow())
        GTEST_SKIP() << "ImageMagick or Pillow missing";
    const std::string d = dir.string() + "/";
    const std::string im = "/usr/bin/convert ";
    const std::string build = d + "spec.txt";
    {
        std::ofstream spec(build);
        // The four images have disposal modes 1, 3, 2 and 0. The third can be right only if what
        // the second covered was brought back, and the fourth only if the third's rectangle was
        // cleared.
        spec << "screen width 8\nscreen height 6\nscreen colors 4\nscreen background 0\npixel "
                "aspect byte 0\n"
                "screen map\n rgb 000 000 000 is a\n rgb 255 255 255 is b\n rgb 255 000 000 is c\n "
                "rgb 000 000 255 is d\nend\n"
                "netscape loop 0\ncomment\nhello\nend\n"
                "graphics control\n disposal mode 1\n delay 7\n transparent index -1\nend\n"
                "image\nimage left 0\nimage top 0\nimage bits 8 by "
                "6\naaaaaaaa\nabbbbbba\nabccccba\nabccccba\nabbbbbba\naaaaaaaa\n"
                "graphics control\n disposal mode 3\n delay 9\n transparent index 0\nend\n"
                "image\nimage left 2\nimage top 1\nimage interlaced\nimage map\n rgb 000 255 000 "
                "is x\n rgb 255 255 000 is y\nend\n"
                "image bits 4 by 4\nxyxy\nyxyx\nxxyy\nyyxx\n"
                "graphics control\n disposal mode 2\n delay 9\n transparent index -1\nend\n"
                "image\nimage left 1\nimage top 1\nimage bits 2 by 2\ndd\ndd\n"
                "graphics control\n disposal mode 0\n delay 9\n transparent index -1\nend\n"
                "image\nimage left 7\nimage top 5\nimage bits 1 by 1\nc\n";
    }
    // The order matters: the gifsicle row reads im_3bit.gif and im_transparent.gif, which rows
    // above it write.
    const std::vector<PeerFile> kFiles = {
        {"im_1bit.gif", "/usr/bin/convert",
         im + "-size 17x9 pattern:checkerboard -monochrome " + d + "im_1bit.gif"},
        {"im_3bit.gif", "/usr/bin/convert",
         im + "-size 40x30 gradient:red-blue +dither -colors 8 " + d + "im_3bit.gif"},
        {"im_interlaced.gif", "/usr/bin/convert",
         im + "-size 41x37 gradient:yellow-navy +dither -colors 200 -interlace GIF " + d +
             "im_interlaced.gif"},
        {"im_transparent.gif", "/usr/bin/convert",
         im + "-size 20x20 xc:none -fill red -draw 'circle 10,10 10,4' " + d +
             "im_transparent.gif"},
        {"im_anim_background.gif", "/usr/bin/convert",
         im +
             "-loop 0 -delay 10 -dispose none -size 30x20 xc:red -dispose background -page "
             "30x20+5+5 -size 10x10 xc:blue "
             "-dispose none -page 30x20+15+8 -size 8x8 xc:green " +
             d + "im_anim_background.gif"},
        {"im_anim_previous.gif", "/usr/bin/convert",
         im +
             "-loop 0 -delay 10 -dispose none -size 30x20 xc:red -dispose previous -page 30x20+5+5 "
             "-size 10x10 xc:blue "
             "-dispose none -page 30x20+15+8 -size 8x8 xc:green " +
             d + "im_anim_previous.gif"},
        {"pil_anim.gif", "/usr/bin/python3",
         "/usr/bin/python3 -c \"from PIL import Image; fr=[Image.new('P',(16,12),i) for i in "
         "range(3)];"
         "[f.putpalette([0,0,0,255,0,0,0,255,0,0,0,255]+[0]*756) for f in fr]; "
         "fr[1].paste(0,(4,4,10,9));"
         "fr[0].save('" +
             d +
             "pil_anim.gif',save_all=True,append_images=fr[1:],duration=[50,60,70],loop=0,disposal="
             "2,transparency=0)\""},
        {"gifsicle_anim.gif", "gifsicle",
         "gifsicle -O0 --loopcount=0 --comment hi --delay 5 --disposal background " + d +
             "im_3bit.gif --disposal none " + d + "im_transparent.gif > " + d +
             "gifsicle_anim.gif"},
        {"giflib_build.gif", "gifbuild", "gifbuild " + build + " > " + d + "giflib_build.gif"},
    };
    int checked = 0;
    for (const PeerFile& f : kFiles) {
        SCOPED_TRACE(f.name);
        if (!gif_files::have(f.tool)) continue;
        // The parentheses let 2>/dev/null cover the whole command, including those that already
        // send their output to a file.
        ASSERT_EQ(std::system(("(" + f.command + ") 2>/dev/null").c_str()), 0);
        const fs::path p = dir / f.name;
        TPxBitmap first;
        int count = 0;
        ASSERT_TRUE(load(p, 0, first, &count));
        for (int k = 0; k < count; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            TPxBitmap b;
            ASSERT_TRUE(load(p, k, b));
            const Bytes ours = to_rgba(b);
            EXPECT_EQ(rgba_mismatches(ours, coalesced(p, k)), 0);
            if (k == 0 && count == 1) {
                EXPECT_EQ(rgba_mismatches(ours, pillow_frame(p, 0)), 0);
            }
        }
        ++checked;
    }
    // Rows whose tool is missing are passed over silently, so a floor is needed. The six convert
    // rows alone reach it.
    EXPECT_GE(checked, 6);
    // Go's testdata: single frames, 5 bits, interlaced, grey.
    for (const auto& e : fs::directory_iterator("/usr/share/go-1.19/src/image/testdata")) {
        if (e.path().extension() != ".gif") continue;
        SCOPED_TRACE(e.path().filename().string());
        TPxBitmap b;
        ASSERT_TRUE(load(e.path(), 0, b));
        EXPECT_EQ(rgba_mismatches(to_rgba(b), pillow_frame(e.path(), 0)), 0);
    }
}

// ---- Writer ----

TEST_F(GifPeers, WrittenFilesPassGiftextAndDecodeAlike) {
    TPxBitmap b;
    b.SetLocation(pxMemory);
    b.Allocate(23, 11, pxRGB24);
    // Gives each pixel its own colour: x * 10 goes up to 220 and y * 20 up to 200, both within a
    // byte. That makes 23 * 11 = 253 colours, few enough for a table of 256, so an 8-bit file can
    // hold the picture exactly.
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 23; ++x)
            b.SetPixelRGB(
                x, y,
                TRGB{static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 20), 77});
    const struct {
        const char* name;
        int bits;
        bool interlaced;
        bool alpha;
    } kCases[] = {
        {"8 bits", 8, false, false},           {"8 bits interlaced", 8, true, false},
        {"8 bits with alpha", 8, false, true}, {"bits 0 clamped", 0, false, false},
        {"bits 12 clamped", 12, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TPxBitmap pic;
        pic.Assign(b);
        if (c.alpha) pic.AlphaChannel()->FillRect(0, 0, 4, 4, 0);
        TIOParamsVals p(nullptr);
        p.GifLzwEncoder = GifLzwCompress;
        p.BitsPerSample = c.bits;
        p.GifInterlaced = c.interlaced;
        p.GifDelay = 33;
        // A sub-block holds at most 255 bytes, so the line of 300 needs more than one, and an
        // empty line written as a block of length 0 would end the comment early.
        p.GifComments = {"one", "", std::string(300, 'x')};
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        const fs::path out = dir / "written.gif";
        WriteGIFFile(out.string(), pic, p, progress);
        ASSERT_FALSE(abort);
        if (c.alpha) {
            EXPECT_TRUE(p.GifHasTransparency);
        }
        if (gif_files::have("giftext")) {
            EXPECT_EQ(gif_files::run("giftext " + out.string()), 0);
        }
        TPxBitmap back;
        ASSERT_TRUE(load(out, 0, back));
        // Mirrors the clamp expected of the writer: 0 becomes 1 and 12 becomes 8. At 1 bit the 253
        // colours cannot survive, so the picture is compared with its source at 8 bits only, while
        // the peers are compared at every depth.
        const int bits = std::clamp(c.bits, 1, 8);
        if (bits == 8) {
            EXPECT_EQ(rgba_mismatches(to_rgba(back), to_rgba(pic)), 0);
        }
        if (gif_files::have("/usr/bin/convert")) {
            EXPECT_EQ(rgba_mismatches(to_rgba(back), coalesced(out, 0)), 0);
        }
        if (peer_files::have_pillow()) {
            EXPECT_EQ(rgba_mismatches(to_rgba(back), pillow_frame(out, 0)), 0);
        }
    }
}

TEST(GifWrite, BlocksAndOneBitTransparency) {
    TPxBitmap bw;
    bw.SetLocation(pxMemory);
    bw.Allocate(8, 1, pxBW1);
    bw.ScanLine(0)[0] = 0xF0;  // four white, four black
    // Pixels 0 to 3 are still visible in white and 4 to 6 in black, so the transparent pixel must
    // not take over either colour; the loop at the end checks this.
    bw.AlphaChannel()->SetPixelByte(7, 0, 0);
    TIOParamsVals p(nullptr);
    p.GifLzwEncoder = GifLzwCompress;
    p.BitsPerSample = 1;
    platform::TMemoryStream ms;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    WriteGIF(ms, bw, p, progress);
    ASSERT_FALSE(abort);
    const auto* d = static_cast<const std::uint8_t*>(ms.Memory());
    const Bytes file(d, d + ms.Size());
    // Graphic control with disposal 2; no comment lines, no comment block (an empty one is
    // no valid block).
    const Bytes gce = {0x21, 0xF9, 0x04, 0x09};
    // The packed byte 0x09 is disposal 2 shifted left by two bits, which is 8, plus 1 for the
    // transparency flag.
    EXPECT_NE(std::search(file.begin(), file.end(), gce.begin(), gce.end()), file.end());
    const Bytes comment = {0x21, 0xFE};
    EXPECT_EQ(std::search(file.begin(), file.end(), comment.begin(), comment.end()), file.end());
    EXPECT_EQ(file.back(), 0x3B);
    // White pixels stay white and opaque; only the transparent one is transparent.
    ReadResult r;
    read_gif(file, 0, r);
    ASSERT_TRUE(r.ok);
    ASSERT_NE(r.mask, nullptr);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(r.mask->GetPixel(x, 0), x == 7 ? 0 : 255) << x;
        if (x < 7) {
            EXPECT_EQ(r.bitmap.GetPixelAsRGB(x, 0).g, x < 4 ? 255 : 0) << x;
        }
    }
}

// ---- Insertion, screen and loop, counting ----

Bytes insert(const Bytes& file, TPxBitmap& pic, int index, int& result, bool& aborted) {
    // The file is copied into a stream and the whole stream handed back, so that a refused
    // insertion can be compared with its input byte for byte.
    platform::TMemoryStream ms;
    ms.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
    ms.SetPosition(0);
    TIOParamsVals p(nullptr);
    p.GifLzwEncoder = GifLzwCompress;
    p.GifImageIndex = index;
    aborted = false;
    TPxIOProgress progress;
    progress.AbortFlag = &aborted;
    result = InsertGIFFrameStream(ms, pic, p, progress);
    const auto* d = static_cast<const std::uint8_t*>(ms.Memory());
    return Bytes(d, d + ms.Size());
}

TEST(GifInsert, PlacesTheFrameAndRefusesWhatItCannotDo) {
    const Bytes two = make_gif(
        4, 4, kFour,
        {Frame(0, 0, 4, 4, gif_files::flat(4, 4, 2)), Frame(0, 0, 4, 4, gif_files::flat(4, 4, 3))});
    TPxBitmap pic;
    pic.SetLocation(pxMemory);
    pic.Allocate(3, 2, pxRGB24);
    pic.Fill(0x00FF00);  // green
    // The new frame goes in front of the present frame with that index, and an index equal to the
    // count, 2 here, appends it. It is green and 3 pixels wide among frames of width 4, so it
    // cannot be mistaken for one of them.
    const struct {
        int index;
        int green_frame;
    } kPlaces[] = {{0, 0}, {1, 1}, {2, 2}};
    for (const auto& c : kPlaces) {
        SCOPED_TRACE(c.index);
        int n = 0;
        bool aborted = false;
        const Bytes out = insert(two, pic, c.index, n, aborted);
        ASSERT_FALSE(aborted);
        EXPECT_EQ(n, 3);
        // With index -1 and no output string nothing is removed and the frames are only counted,
        // which checks the 3 from the insertion by a second route.
        EXPECT_EQ(
            RemoveGIFFrameBytes(out.data(), static_cast<std::int64_t>(out.size()), -1, nullptr), 3);
        ReadResult r;
        read_gif(out, c.green_frame, r);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.bitmap.Width(), 3);
        EXPECT_EQ(r.bitmap.GetPixelRGB(0, 0), (TRGB{0, 255, 0}));
        EXPECT_EQ(std::string(out.begin(), out.begin() + 6), "GIF89a");
    }
    // Index 0 before a first frame without a graphic control block.
    const Bytes plain =
        make_gif(4, 4, kFour, {Frame(0, 0, 4, 4, gif_files::flat(4, 4, 2)).NoControl()});
    int n = 0;
    bool aborted = false;
    const Bytes first = insert(plain, pic, 0, n, aborted);
    EXPECT_EQ(n, 2);
    ReadResult r;
    read_gif(first, 0, r);
    EXPECT_EQ(r.bitmap.Width(), 3);

    // An index past the end inserts nothing; a damaged file is not replaced by a cut copy.
    Bytes cut(two.begin(), two.end() - 8);
    const struct {
        const char* name;
        Bytes file;
        int index;
    } kRefused[] = {
        {"index past the end", two, 5},
        {"sub-block past the end", cut, 2},
        {"not a GIF", Bytes{'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.name);
        const Bytes out = insert(c.file, pic, c.index, n, aborted);
        EXPECT_TRUE(aborted);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(out, c.file);
    }
}

// A memory stream whose write calls fail_from to fail_to (counted from 1) take nothing, and
// whose reads give nothing when fail_reads is set.
class FailingWrites : public platform::TMemoryStream {
public:
    // With both at 0 no call fails, because counting starts at 1. The end of the range matters as
    // much as its start: it lets the write that undoes a failed one succeed.
    int fail_from = 0, fail_to = 0;
    bool fail_reads = false;
    std::int64_t Read(void* b, std::int64_t n) override {
        return fail_reads ? 0 : TMemoryStream::Read(b, n);
    }
    std::int64_t Write(const void* b, std::int64_t n) override {
        ++m_calls;
        if (m_calls >= fail_from && m_calls <= fail_to) return 0;
        return TMemoryStream::Write(b, n);
    }

private:
    int m_calls = 0;
};

// A write that fails half-way through an append is taken back; when that fails too the point
// is given up, so that nobody goes on appending to the file.
TEST(GifAppend, FailedWritesAreTakenBack) {
    const Bytes plain = make_gif(4, 4, kFour, {Frame(0, 0, 4, 4, gif_files::flat(4, 4, 2))});
    std::string looped;
    ASSERT_TRUE(SetGIFScreenAndLoopBytes(plain.data(), static_cast<std::int64_t>(plain.size()), 0,
                                         4, 4, looped));
    TPxBitmap pic;
    pic.SetLocation(pxMemory);
    pic.Allocate(6, 2, pxRGB24);
    pic.Fill(0x00FF00);
    // The numbers count the writes of the append itself, the frame first and the header second. In
    // those two rows the undo succeeds and the point survives; when all writes fail the undo fails
    // too, and Pages becomes 0.
    const struct {
        const char* name;
        int fail_from, fail_to;
        bool fail_reads;
        bool point_kept;
    } kCases[] = {
        {"the frame", 1, 1, false, true},
        {"the header after the frame", 2, 2, false, true},
        {"every write", 1, 99, false, false},
        // The old header is read first, to be put back.
        {"reading the header", 0, 0, true, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FailingWrites ms;
        ms.WriteBuffer(looped.data(), static_cast<std::int64_t>(looped.size()));
        ms.SetPosition(0);
        TPxAppendPoint point;
        ASSERT_TRUE(FindGIFAppendPointBytes(reinterpret_cast<const std::uint8_t*>(looped.data()),
                                            static_cast<std::int64_t>(looped.size()), point));
        const TPxAppendPoint before = point;
        // The row with 0 and 0 becomes 1 to 1, a call already made, so no write fails there and
        // only the reads do.
        ms.fail_from = c.fail_from + 1;  // the set-up above was the first call
        ms.fail_to = c.fail_to + 1;
        ms.fail_reads = c.fail_reads;
        TIOParamsVals p(nullptr);
        p.GifLzwEncoder = GifLzwCompress;
        p.GifImageIndex = 1;
        bool aborted = false;
        TPxIOProgress progress;
        progress.AbortFlag = &aborted;
        EXPECT_EQ(AppendGIFFrameStream(ms, pic, p, progress, 6, 4, point), 0);
        EXPECT_TRUE(aborted);
        EXPECT_EQ(point.Pages, c.point_kept ? before.Pages : 0);
        if (c.point_kept) {
            // Straight from the memory: the stream's reads may be the ones failing.
            const auto* d = static_cast<const char*>(ms.Memory());
            EXPECT_EQ(std::string(d, d + ms.Size()), looped);
            EXPECT_EQ(point.At, before.At);
        }
    }
}

// A run stopped during the page's encoding (by the progress event) gets nothing written.
TEST(GifAppend, AbortDuringTheFrameWritesNothing) {
    const Bytes plain = make_gif(4, 4, kFour, {Frame(0, 0, 4, 4, gif_files::flat(4, 4, 2))});
    std::string looped;
    ASSERT_TRUE(SetGIFScreenAndLoopBytes(plain.data(), static_cast<std::int64_t>(plain.size()), 0,
                                         4, 4, looped));
    platform::TMemoryStream ms;
    ms.WriteBuffer(looped.data(), static_cast<std::int64_t>(looped.size()));
    ms.SetPosition(0);
    TPxAppendPoint point;
    ASSERT_TRUE(FindGIFAppendPointBytes(reinterpret_cast<const std::uint8_t*>(looped.data()),
                                        static_cast<std::int64_t>(looped.size()), point));
    TPxBitmap pic;
    pic.SetLocation(pxMemory);
    pic.Allocate(6, 2, pxRGB24);
    TIOParamsVals p(nullptr);
    p.GifLzwEncoder = GifLzwCompress;
    p.GifImageIndex = 1;
    bool aborted = false;
    TPxIOProgress progress;
    progress.AbortFlag = &aborted;
    // The stop comes from inside the progress event, in the middle of the work. The test relies on
    // a report of exactly 70 being made; without it the frame would be appended.
    progress.OnProgress = [&](platform::TObject*, int per) {
        if (per == 70) aborted = true;
    };
    EXPECT_EQ(AppendGIFFrameStream(ms, pic, p, progress, 6, 4, point), 0);
    const auto* d = static_cast<const char*>(ms.Memory());
    EXPECT_EQ(std::string(d, d + ms.Size()), looped);
    // The point is still good after the stop, because the stream was left as it was; only a failed
    // undo gives it up.
    EXPECT_EQ(point.Pages, 1);
}

TEST(GifScreenAndLoop, ReplacesTheLoopBlockAfterTheTable) {
    const Bytes plain = make_gif(4, 4, kFour, {Frame(0, 0, 4, 4, gif_files::flat(4, 4, 2))});
    std::string once, twice;
    ASSERT_TRUE(SetGIFScreenAndLoopBytes(plain.data(), static_cast<std::int64_t>(plain.size()), 3,
                                         300, 200, once));
    ASSERT_TRUE(SetGIFScreenAndLoopBytes(reinterpret_cast<const std::uint8_t*>(once.data()),
                                         static_cast<std::int64_t>(once.size()), 0, 301, 201,
                                         twice));
    // The second call replaces the loop block of the first, so the file grows by one block only: 2
    // bytes of introducer and label, 1 + 11 for the name, 1 + 3 for the loop data and 1 to end it,
    // 19 in all.
    EXPECT_EQ(twice.size(), plain.size() + 19);
    // The second call's screen size is stored low byte first: 301 is 0x012D and 201 is 0x00C9.
    EXPECT_EQ(twice.substr(0, 10), std::string("GIF89a\x2D\x01\xC9\x00", 10));
    const std::size_t at = 13 + 12;
    EXPECT_EQ(twice.substr(at, 19), std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19));
    // A loop block further on stays, and a new one comes after the table.
    Bytes later = plain;
    later.insert(later.end() - 1, once.begin() + static_cast<std::ptrdiff_t>(at),
                 once.begin() + static_cast<std::ptrdiff_t>(at + 19));
    std::string both;
    ASSERT_TRUE(SetGIFScreenAndLoopBytes(later.data(), static_cast<std::int64_t>(later.size()), 0,
                                         4, 4, both));
    EXPECT_EQ(both.size(), later.size() + 19);
    std::string none;
    EXPECT_FALSE(SetGIFScreenAndLoopBytes(reinterpret_cast<const std::uint8_t*>("GIX89a"), 6, 0, 1,
                                          1, none));
}

TEST(GifRemove, DropsOneFrameWithItsControlBlock) {
    const Bytes three = make_gif(4, 4, kFour,
                                 {Frame(0, 0, 4, 4, gif_files::flat(4, 4, 1)),
                                  Frame(0, 0, 2, 2, gif_files::flat(2, 2, 2)).Delay(44),
                                  Frame(0, 0, 4, 4, gif_files::flat(4, 4, 3))});
    std::string out;
    EXPECT_EQ(RemoveGIFFrameBytes(three.data(), static_cast<std::int64_t>(three.size()), 1, &out),
              2);
    const Bytes left(out.begin(), out.end());
    EXPECT_EQ(RemoveGIFFrameBytes(left.data(), static_cast<std::int64_t>(left.size()), -1, nullptr),
              2);
    ReadResult r;
    read_gif(left, 1, r);
    // Frame 1 is now the former third, filled with index 3, which is blue. The delay of 0 shows
    // that the removed frame's 44 went with it and did not pass to the frame behind.
    EXPECT_EQ(r.bitmap.GetPixelRGB(0, 0), (TRGB{255, 0, 0}));
    EXPECT_EQ(r.params.GifDelay, 0);
    // Cut short: the count so far, nothing to save.
    const Bytes cut(three.begin(), three.end() - 6);
    // The cut reaches into the third frame, so only two frames count. Removing frame 0 then
    // answers 1, and out, which still held the earlier result, has to come back empty.
    EXPECT_EQ(RemoveGIFFrameBytes(cut.data(), static_cast<std::int64_t>(cut.size()), -1, nullptr),
              2);
    EXPECT_EQ(RemoveGIFFrameBytes(cut.data(), static_cast<std::int64_t>(cut.size()), 0, &out), 1);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace trovane
