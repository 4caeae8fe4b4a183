#include "io/gif_codec.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "io/checked_input.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "io/lzw_hooks.h"
#include "picture/bitmap.h"
#include "picture/color_reduce.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/quantizer.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/stream.h"

namespace trovane {

namespace {

constexpr std::uint8_t kExtension = 0x21;
constexpr std::uint8_t kImage = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kGraphicControl = 0xF9;
constexpr std::uint8_t kComment = 0xFE;
constexpr std::uint8_t kApplication = 0xFF;
// The array also holds a terminating zero, so code that compares or copies the name passes the
// length 11.
constexpr char kNetscape[] = "NETSCAPE2.0";

// A colour table as pictures hold it (blue, green, red); always 256 entries, so that any
// index a frame's data holds names a defined colour.
struct ColorTable {
    TRGB c[256] = {};
    int count = 0;
    int bits = 0;  // count = 2^bits
};

// Frames without any colour table see a grey ramp.
void grey_ramp(ColorTable& t) {
    for (int i = 0; i < 256; ++i)
        t.c[i] = TRGB{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                      static_cast<std::uint8_t>(i)};
    t.count = 256;
    t.bits = 8;
}

bool read_table(TPxInput& in, int packed_bits, ColorTable& t) {
    // packed_bits must be 0 to 7. The largest value gives 8 bits, 256 colours and 768 bytes, which
    // fills raw exactly.
    t.bits = packed_bits + 1;
    t.count = 1 << t.bits;
    std::uint8_t raw[768];
    if (!in.Read(raw, 3 * t.count)) return false;
    // The file stores red, green, blue, while TRGB is initialised blue first, hence the reversed
    // indexes.
    for (int i = 0; i < t.count; ++i) t.c[i] = TRGB{raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]};
    for (int i = t.count; i < 256; ++i) t.c[i] = TRGB{0, 0, 0};
    return true;
}

// Pixels the LZW data of `bytes` bytes can hold at most. Code i stands for at most i + 1
// indexes (each table entry is one index longer than one before it) up to the full table,
// then at most 4096; codes are at least as wide as the table needs with the smallest code
// size, 2. A clear code only makes the strings short again.
std::int64_t max_decodable_pixels(std::int64_t bytes) {
    // Example with 3 bytes, so 24 bits: four 3-bit codes stand for at most 1 + 2 + 3 + 4 = 10
    // pixels, the remaining 12 bits give three 4-bit codes for 5 + 6 + 7 = 18, and the result is
    // 28.
    std::int64_t bits = bytes * 8;
    std::int64_t pixels = 0;
    std::int64_t i = 0;  // codes read so far
    for (int width = 3; width <= 12; ++width) {
        // Codes read at this width: until the table (6 entries to start, none added by the
        // first code) reaches 2^width; counted generously.
        const std::int64_t last = width == 12 ? 4096 - 4 : (std::int64_t{1} << width) - 4;
        const std::int64_t n = std::min(last - i, bits / width);
        if (n <= 0) continue;
        // The product is even for odd and for even n, so the division loses nothing.
        pixels += n * (2 * i + n + 1) / 2;  // sum of (k + 1) for k = i .. i + n - 1
        i += n;
        bits -= n * width;
        // Fewer codes than this width can take means that the bits have run out.
        if (i < last) return pixels;
    }
    // What is left after the table is full is read as 12-bit codes of 4096 pixels each.
    return pixels + (bits / 12) * 4096;
}

// A decoder in the parameters goes before the process-wide hook. The result is null when neither
// is set, and callers must test for that.
TGifLzwDecodeProc decoder_of(const TIOParamsVals& p) {
    return p.GifLzwDecoder ? p.GifLzwDecoder : GifLzwDecodeHook;
}
TGifLzwEncodeProc encoder_of(const TIOParamsVals& p) {
    return p.GifLzwEncoder ? p.GifLzwEncoder : GifLzwEncodeHook;
}

// Low byte first, as GIF stores its words: 300 is written as 2C 01. Bits above the lowest 16 are
// dropped.
void put16(std::string& out, int v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// ---- The frame as written: bits, table, indexes ----

struct EncodedFrame {
    int bits = 8;
    int width = 0, height = 0;
    std::vector<TRGB> table;  // 2^bits entries
    std::vector<std::uint8_t> index;
    bool transparent = false;
    int transparent_index = 0;
    int background_index = 0;
};

int nearest(const std::vector<TRGB>& table, int colours, const TRGB& c) {
    // colours can be smaller than the table: with an alpha channel the last entry is kept for
    // transparency and must not be offered as a match.
    return FindNearestColor(table.data(), colours, c);
}

// Builds the index buffer of a picture in steps: the bits and the pixels to index, the colour
// table, the indexes row by row, then the transparent and background indexes.
class FrameBuilder {
public:
    FrameBuilder(TPxBitmap& bitmap, TIOParamsVals& params, bool insert, EncodedFrame& f)
        : bitmap(bitmap), params(params), insert(insert), f(f) {}

    bool Run();

private:
    bool size_fits() const;
    void choose_source();
    // A picture asked for at one bit: its two colours, else its 1-bit conversion (an insert
    // keeps 8 bits instead).
    void take_one_bit();
    // The pixels to index are a copy of the picture in format, without its alpha channel.
    void take_copy(TPxPixelFormat format);
    void fill_table();
    void put_indexes();
    void put_row(int y);
    void pick_indexes();
    // The quantizer's index of c when it has one, else the nearest colour of the table.
    int index_of(const TRGB& c) const;

    TPxBitmap& bitmap;
    TIOParamsVals& params;
    const bool insert;
    EncodedFrame& f;
    int b = 8;
    bool alpha = false;
    TPxBitmap* alpha_bits = nullptr;
    std::unique_ptr<TPxBitmap> temp;
    TPxBitmap* src = nullptr;
    TRGB bw0{0, 0, 0}, bw1{255, 255, 255};
    bool bw = false;
    int colours = 0;
    TPxPixelFormat pf = pxRGB24;
    std::unique_ptr<TPxQuantizer> quantizer;
};

bool FrameBuilder::Run() {
    if (!size_fits()) return false;
    choose_source();
    f.bits = b;
    f.width = src->Width();
    f.height = src->Height();
    f.table.assign(static_cast<std::size_t>(1) << b, TRGB{0, 0, 0});
    f.index.assign(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height), 0);
    f.transparent = alpha || params.GifHasTransparency;

    const std::uint8_t old_flags = src->AccessFlags;
    src->AccessFlags = kAccessRead;
    pf = src->PixelFormat();
    fill_table();
    put_indexes();
    src->AccessFlags = old_flags;
    pick_indexes();
    return true;
}

bool FrameBuilder::size_fits() const {
    if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) return false;
    return bitmap.Width() <= 0xFFFF && bitmap.Height() <= 0xFFFF;
}

void FrameBuilder::choose_source() {
    b = std::clamp<int>(params.BitsPerSample, 1, 8);
    alpha = bitmap.HasAlphaChannel();
    alpha_bits = alpha ? bitmap.AlphaChannel() : nullptr;
    src = &bitmap;
    if (b == 1 && bitmap.PixelFormat() != pxBW1) take_one_bit();
    if (b > 1 && bitmap.PixelFormat() != pxRGB24 &&
        !(bitmap.PixelFormat() == pxPalette8 &&
          bitmap.PaletteLength() <= (1 << b) - (alpha ? 1 : 0)))
        take_copy(pxRGB24);
    bw = src->PixelFormat() == pxBW1;
    if (bw && b > 1) b = 1;
    // One bit leaves no index for transparency: black, white and the transparent index need two.
    if (alpha && b == 1) b = 2;
    colours = (1 << b) - (alpha ? 1 : 0);
}

void FrameBuilder::take_one_bit() {
    TRGB c0, c1;
    temp = ConvertTwoColorsTo1Bit(bitmap, c0, c1);
    if (temp) {
        // The two colours of the picture stay its colours.
        bw0 = c0;
        bw1 = c1;
        src = temp.get();
    } else if (insert) {
        b = 8;
    } else {
        take_copy(pxBW1);
    }
}

void FrameBuilder::take_copy(TPxPixelFormat format) {
    temp = std::make_unique<TPxBitmap>();
    temp->SetLocation(pxMemory);
    temp->Assign(bitmap);
    temp->RemoveAlphaChannel();
    temp->SetPixelFormat(format);
    src = temp.get();
}

void FrameBuilder::fill_table() {
    if (bw) {
        f.table[0] = bw0;
        f.table[1] = bw1;
    } else if (pf == pxPalette8) {
        const int n = std::min(src->PaletteLength(), colours);
        for (int i = 0; i < n; ++i) src->GetPaletteEntry(i, f.table[static_cast<std::size_t>(i)]);
    } else {
        quantizer = std::make_unique<TPxQuantizer>(
            *src, std::span<TRGB>(f.table.data(), static_cast<std::size_t>(colours)), colours, -1,
            0);
    }
}

void FrameBuilder::put_indexes() {
    for (int y = 0; y < f.height; ++y) put_row(y);
}

void FrameBuilder::put_row(int y) {
    const int w = f.width;
    std::uint8_t* out = f.index.data() + static_cast<std::size_t>(y) * w;
    const std::uint8_t* row = src->ScanLine(y);
    if (bw) {
        for (int x = 0; x < w; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (pf == pxPalette8) {
        for (int x = 0; x < w; ++x)
            out[x] = static_cast<std::uint8_t>(std::min<int>(row[x], colours - 1));
    } else {
        const auto* px = reinterpret_cast<const TRGB*>(row);
        for (int x = 0; x < w; ++x) {
            int i = quantizer->IndexOfRGB(px[x]);
            if (i < 0 || i >= colours) i = nearest(f.table, colours, px[x]);
            out[x] = static_cast<std::uint8_t>(i);
        }
    }
    if (alpha_bits != nullptr && y < alpha_bits->Height()) {
        const std::uint8_t* a = alpha_bits->ScanLine(y);
        const int aw = std::min(w, alpha_bits->Width());
        // GIF transparency is all or nothing: a pixel more than half opaque shows.
        for (int x = 0; x < aw; ++x)
            if (a[x] < 128) out[x] = static_cast<std::uint8_t>(colours);
    }
}

void FrameBuilder::pick_indexes() {
    if (alpha) {
        params.GifHasTransparency = true;
        f.transparent_index = colours;
        f.table[static_cast<std::size_t>(colours)] = params.GifTransparentColor;
    } else {
        f.transparent_index = index_of(params.GifTransparentColor);
    }
    f.background_index = index_of(params.GifBackgroundColor);
}

int FrameBuilder::index_of(const TRGB& c) const {
    if (pf == pxRGB24 && quantizer) {
        const int i = quantizer->IndexOfRGB(c);
        if (i >= 0 && i < colours) return i;
    }
    return nearest(f.table, colours, c);
}

bool build_frame(TPxBitmap& Bitmap, TIOParamsVals& Params, bool Insert, EncodedFrame& f) {
    return FrameBuilder(Bitmap, Params, Insert, f).Run();
}

// Writes as many entries as the vector has. That must be the 2^bits announced in the descriptor,
// or a reader takes colours for blocks.
void put_table(std::string& out, const std::vector<TRGB>& table) {
    for (const TRGB& c : table) {
        out.push_back(static_cast<char>(c.r));
        out.push_back(static_cast<char>(c.g));
        out.push_back(static_cast<char>(c.b));
    }
}

void put_graphic_control(std::string& out, const EncodedFrame& f, const TIOParamsVals& p) {
    // Introducer, label and the length 4. Appending as a C string works because none of these
    // bytes is zero.
    out += "\x21\xF9\x04";
    // Disposal 2 sits in bits 2 to 4, hence 0x08; a transparent frame gets 0x09.
    out.push_back(static_cast<char>((f.transparent ? 1 : 0) | 0x08));  // disposal 2
    put16(out, p.GifDelay);
    out.push_back(static_cast<char>(f.transparent_index));
    out.push_back('\0');
}

// The LZW data of the frame appended to out; false without an encoder.
bool put_pixels(std::string& out, const EncodedFrame& f, const TIOParamsVals& p) {
    const TGifLzwEncodeProc encode = encoder_of(p);
    if (encode == nullptr) return false;
    platform::TMemoryStream ms;
    // Nothing is added around the encoder's output, so it has to write the code size byte, the
    // sub-blocks and the closing zero itself. The height goes before the width in this call.
    encode(ms, f.height, f.width, p.GifInterlaced, f.index.data(), f.bits);
    out.append(static_cast<const char*>(ms.Memory()), static_cast<std::size_t>(ms.Size()));
    return true;
}

// The new frame of an insertion: graphic control, descriptor with a local table, pixels.
bool put_inserted_frame(std::string& out, const EncodedFrame& f, const TIOParamsVals& p) {
    put_graphic_control(out, f, p);
    out.push_back(static_cast<char>(kImage));
    put16(out, p.GifLeft);
    put16(out, p.GifTop);
    put16(out, f.width);
    put16(out, f.height);
    // 0x80 announces the local table that follows, which keeps the file's global table out of
    // play. An interlaced frame of 8 bits gives 0x80 + 0x40 + 7 = 0xC7.
    out.push_back(static_cast<char>(0x80 | (p.GifInterlaced ? 0x40 : 0) | (f.bits - 1)));
    put_table(out, f.table);
    return put_pixels(out, f, p);
}

// ---- Walks over a GIF in memory ----

struct Walk {
    const std::uint8_t* d;
    std::int64_t size;
    std::int64_t pos = 0;
    std::int64_t Left() const { return size - pos; }
};

// The header, screen descriptor and global table; false when not a GIF or cut short.
bool header_span(const std::uint8_t* d, std::int64_t size, std::int64_t& end) {
    if (size < 13 || std::memcmp(d, "GIF", 3) != 0) return false;
    end = 13;
    // The low three bits give the table size: a packed byte of 0xF7 means 3 * 256 = 768 bytes, so
    // the span ends at 781.
    if (d[10] & 0x80) end += 3 * (std::int64_t{2} << (d[10] & 7));
    return end <= size;
}

// From the current position (at a length byte) past the terminator; false when a sub-block
// runs past the data.
bool pass_sub_blocks(Walk& w) {
    for (;;) {
        if (w.pos >= w.size) return false;
        const std::uint8_t len = w.d[w.pos++];
        if (len == 0) return true;
        // Checked before pos moves. On failure pos stays just after the length byte and the caller
        // has to stop walking.
        if (w.Left() < len) return false;
        w.pos += len;
    }
}

// From the byte after 0x2C past the frame's data; false when cut short.
bool pass_image(Walk& w) {
    if (w.Left() < 9) return false;
    // The packed byte is the last of the nine, after left, top, width and height at two bytes
    // each.
    const std::uint8_t packed = w.d[w.pos + 8];
    w.pos += 9;
    if (packed & 0x80) {
        const std::int64_t n = 3 * (std::int64_t{2} << (packed & 7));
        if (w.Left() < n) return false;
        w.pos += n;
    }
    if (w.Left() < 1) return false;
    ++w.pos;  // code size
    return pass_sub_blocks(w);
}

// Copies from the block's first byte to the current position, so the block has to be passed
// completely before this is called.
void append(std::string& out, const Walk& w, std::int64_t from) {
    out.append(reinterpret_cast<const char*>(w.d + from), static_cast<std::size_t>(w.pos - from));
}

// ---- Reading ----

// One read of a GIF: the header and global table, then the walk over the blocks that decodes
// the wanted frame and counts all of them. A step answers whether the walk goes on; a step
// that refuses the input does so through in.Fail, whose abort flag also ends the walk. Data
// that end between or inside blocks end the walk as a trailer would.
class GifReader {
public:
    GifReader(platform::TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params,
              TPxIOProgress& progress, bool params_only, std::unique_ptr<TPxMask>& alpha_mask,
              bool no_mask, TGifWalkMemo* memo)
        : in{stream, progress},
          bitmap(bitmap),
          params(params),
          progress(progress),
          params_only(params_only),
          alpha_mask(alpha_mask),
          no_mask(no_mask),
          memo(memo) {}

    // False when the header failed: then no frame was counted.
    bool Run(std::int32_t& frames);

private:
    // The data ending here is no failure: false, and the walk ends.
    bool take(void* dst, std::int64_t n) { return in.Left() >= n && in.Read(dst, n); }
    bool read_header();
    void resume_from_memo();
    bool next_block();
    bool read_extension();
    bool read_graphic_control();
    bool read_comment();
    bool skip_sub_blocks();
    bool pass_frame_data();
    bool read_image();
    bool read_wanted_frame(const std::uint8_t* d, const ColorTable& table);
    bool decode_frame(const ColorTable& table);
    void put_rows(const std::vector<std::uint8_t>& buffer, const ColorTable& table);
    bool behind_frame();
    void complete_memo();

    TPxInput in;
    TPxBitmap& bitmap;
    TIOParamsVals& params;
    TPxIOProgress& progress;
    const bool params_only;
    std::unique_ptr<TPxMask>& alpha_mask;
    const bool no_mask;
    TGifWalkMemo* memo;
    ColorTable global;
    std::uint8_t gc[4] = {};  // flags, delay (2), transparent index
    std::int32_t counter = 0;
    std::int32_t wanted = 0;
    std::int64_t comment_bytes = 0;
    std::uint8_t piece[4096];  // sub-blocks passed over in a stream not in memory
    bool known = false;        // the memo holds a whole walk of these bytes
    bool record = false;       // this walk fills the memo
};

bool GifReader::Run(std::int32_t& frames) {
    try {
        if (!read_header()) return false;
        resume_from_memo();
        while (!progress.Aborted() && next_block()) {}
        if (record && !progress.Aborted()) complete_memo();
    } catch (const std::bad_alloc&) {
        in.Fail();
    }
    frames = counter;
    return true;
}

bool GifReader::read_header() {
    std::uint8_t h[13];
    if (!in.Read(h, sizeof h)) return false;
    if (std::memcmp(h, "GIF", 3) != 0) return in.Fail("not a GIF");
    params.GifVersion.assign(reinterpret_cast<const char*>(h), 6);
    params.GifScreenWidth = le16(h + 6);
    params.GifScreenHeight = le16(h + 8);
    params.GifAspectByte = h[12];
    params.SetXDpi(DefaultDpiX);
    params.SetYDpi(DefaultDpiY);
    params.SamplesPerPixel = 1;
    params.GifComments.clear();
    if (h[10] & 0x80) {
        if (!read_table(in, h[10] & 7, global)) return false;
        params.GifBackgroundColor = h[11] < global.count ? global.c[h[11]] : TRGB{0, 0, 0};
    } else {
        grey_ramp(global);
    }
    if (in.Left() == 0) return in.Fail("only a header");
    wanted = params.GifImageIndex;
    known = memo != nullptr && memo->Complete;
    record = memo != nullptr && !known;
    if (record) *memo = TGifWalkMemo{};
    return true;
}

// Frames before the wanted one only move the walk on, so it may start behind the one before
// it; behind the wanted frame the walk goes on as the memo's did when that one wanted a frame
// no later than this (frames on are then passed over in both walks).
void GifReader::resume_from_memo() {
    if (!known || wanted <= 0 || wanted >= memo->Count ||
        memo->After.size() < static_cast<std::size_t>(wanted))
        return;
    const TGifWalkMemo::Boundary& b = memo->After[static_cast<std::size_t>(wanted) - 1];
    in.s.SetPosition(b.Position);
    counter = wanted;
    params.GifComments.assign(memo->Comments.begin(),
                              memo->Comments.begin() + static_cast<std::ptrdiff_t>(b.Comments));
    comment_bytes = b.CommentBytes;
}

bool GifReader::next_block() {
    std::uint8_t block = 0;
    if (!take(&block, 1) || block == kTrailer) return false;
    if (block == kExtension) return read_extension();
    if (block == kImage) return read_image();
    return true;  // stray bytes between blocks are passed over
}

bool GifReader::read_extension() {
    std::uint8_t label = 0;
    if (!take(&label, 1)) return false;
    if (label == kGraphicControl && counter == wanted) return read_graphic_control();
    if (label == kComment) return read_comment();
    return skip_sub_blocks();
}

bool GifReader::read_graphic_control() {
    std::uint8_t len = 0;
    std::uint8_t data[255] = {};
    if (!take(&len, 1) || !take(data, len)) return false;
    std::memcpy(gc, data, 4);
    // A block size of 0 is the terminator, as the walk over the blocks of the other frames
    // takes it: the count never depends on the frame wanted.
    return len == 0 || skip_sub_blocks();
}

// Every sub-block is a line of text up to its first NUL.
bool GifReader::read_comment() {
    for (;;) {
        std::uint8_t len = 0;
        char text[256];
        if (!take(&len, 1) || !take(text, len)) return false;
        if (len == 0) return true;
        text[len] = '\0';
        const std::size_t n = std::strlen(text);
        comment_bytes += static_cast<std::int64_t>(n);
        if (n > 0 && comment_bytes <= limits::kGifMaxCommentBytes &&
            params.GifComments.size() < static_cast<std::size_t>(limits::kGifMaxCommentLines))
            params.GifComments.emplace_back(text, n);
    }
}

// Up to and with the terminator; a sub-block cut short leaves the stream at the data's end.
bool GifReader::skip_sub_blocks() {
    // Walked in place in a memory stream: a file has hundreds of sub-blocks per frame, and
    // every frame before the wanted one is passed over (a read of each length byte costs a
    // sixth more on reading every frame of an animation).
    if (auto* ms = dynamic_cast<platform::TCustomMemoryStream*>(&in.s)) {
        const auto* d = static_cast<const std::uint8_t*>(ms->Memory());
        std::int64_t pos = ms->Position();
        const std::int64_t stop = std::min(in.end, ms->Size());
        for (;;) {
            if (pos >= stop) {
                ms->SetPosition(stop);
                return false;
            }
            const std::uint8_t len = d[pos++];
            if (len == 0) {
                ms->SetPosition(pos);
                return true;
            }
            if (stop - pos < len) {
                ms->SetPosition(stop);
                return false;
            }
            pos += len;
        }
    }
    // Other streams in pieces: a read of every length byte would be three system calls.
    for (;;) {
        const std::int64_t at = in.s.Position();
        const std::int64_t n = std::min<std::int64_t>(in.Left(), sizeof piece);
        if (n == 0 || !in.Read(piece, n)) return false;
        std::int64_t pos = 0;
        while (pos < n) {
            const std::uint8_t len = piece[pos++];
            if (len == 0) {
                in.s.SetPosition(at + pos);
                return true;
            }
            pos += len;
        }
        // The last sub-block goes on in the next piece, or is cut short by the data's end.
        in.s.SetPosition(std::min(at + pos, in.end));
    }
}

// The code-size byte and the sub-blocks of a frame not decoded.
bool GifReader::pass_frame_data() { return in.Left() >= 1 && in.Skip(1) && skip_sub_blocks(); }

bool GifReader::read_image() {
    std::uint8_t d[9];
    if (!take(d, 9)) return false;
    ColorTable local;
    const bool has_local = (d[8] & 0x80) != 0;
    if (has_local) {
        // Cut short: the wanted frame cannot be read; after it the count just ends.
        if (in.Left() < 3 * (std::int64_t{2} << (d[8] & 7)))
            return counter <= wanted && in.Fail("local table cut short");
        if (!read_table(in, d[8] & 7, local)) return false;
    }
    if (counter != wanted) {
        if (!pass_frame_data()) return false;
    } else if (!read_wanted_frame(d, has_local ? local : global)) {
        return false;
    }
    ++counter;
    return !behind_frame();
}

bool GifReader::read_wanted_frame(const std::uint8_t* d, const ColorTable& table) {
    progress.Report(30);
    if (progress.Aborted()) return false;
    params.GifTransparentColor = table.c[gc[3]];
    params.GifLeft = le16(d);
    params.GifTop = le16(d + 2);
    params.Width = le16(d + 4);
    params.Height = le16(d + 6);
    params.GifDelay = le16(gc + 1);
    params.GifHasTransparency = (gc[0] & 1) != 0;
    params.GifInterlaced = (d[8] & 0x40) != 0;
    params.GifDisposal = static_cast<std::uint8_t>((gc[0] & 0x1C) >> 2);
    return params_only ? pass_frame_data() : decode_frame(table);
}

bool GifReader::decode_frame(const ColorTable& table) {
    const std::int32_t w = params.Width, h = params.Height;
    const std::int64_t pixels = std::int64_t{w} * h;
    if (!limits::SidesAllowed(w, h)) return in.Fail("SidesAllowed");
    if (pixels > std::max(limits::kGifMinPixelsAllowed, max_decodable_pixels(in.Left())))
        return in.Fail("kGifMinPixelsAllowed");
    const TGifLzwDecodeProc decode = decoder_of(params);
    if (decode == nullptr) return in.Fail("no LZW decoder");
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(pixels), 0);
    const std::int64_t before = in.s.Position();
    decode(in.s, h, w, params.GifInterlaced, buffer.data());
    // The decoder leaves the stream where it was when it refuses the data.
    if (in.s.Position() == before) return in.Fail("LZW data refused");
    progress.Report(70);
    if (progress.Aborted()) return false;
    params.Palette.assign(table.c, table.c + table.count);
    params.PaletteCount = table.count;
    params.BitsPerSample = table.bits;
    put_rows(buffer, table);
    return true;
}

// The picture at the frame's size, its rows from the indexes, and the mask of the pixels of
// the transparent index.
void GifReader::put_rows(const std::vector<std::uint8_t>& buffer, const ColorTable& table) {
    const std::int32_t w = params.Width, h = params.Height;
    const std::uint8_t trans = gc[3];
    const bool black_white = table.bits == 1 && table.c[0].r == 0 && table.c[0].g == 0 &&
                             table.c[0].b == 0 && table.c[1].r == 255 && table.c[1].g == 255 &&
                             table.c[1].b == 255;
    TPxPixelFormat pf = pxRGB24;
    if (black_white)
        pf = pxBW1;
    else if (params.NativePixelFormat)
        pf = pxPalette8;
    bitmap.Allocate(w, h, pf);
    if (pf == pxPalette8) {
        for (int i = 0; i < 256; ++i) bitmap.SetPaletteEntry(i, table.c[i]);
        bitmap.SetQuantizeColors(table.count);
    }
    // Without a transparent index no pixel can be transparent: no mask at all.
    const bool masked = !no_mask && params.GifHasTransparency;
    if (!masked) {
        if (!no_mask) alpha_mask.reset();
    } else {
        if (!alpha_mask) alpha_mask = std::make_unique<TPxMask>();
        alpha_mask->AllocateBits(w, h, 8);
        alpha_mask->Fill(255);
    }
    bool any_transparent = false;
    const std::uint8_t old_flags = bitmap.AccessFlags;
    bitmap.AccessFlags = kAccessWrite;
    for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t* src = buffer.data() + static_cast<std::size_t>(y) * w;
        std::uint8_t* row = bitmap.ScanLine(y);
        if (pf == pxPalette8) {
            std::memcpy(row, src, static_cast<std::size_t>(w));
        } else if (pf == pxRGB24) {
            auto* px = reinterpret_cast<TRGB*>(row);
            for (std::int32_t x = 0; x < w; ++x) px[x] = table.c[src[x]];
        } else {
            std::memset(row, 0, static_cast<std::size_t>(bitmap.RowLen()));
            for (std::int32_t x = 0; x < w; ++x)
                if (src[x] != 0) row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
        if (masked) {
            std::uint8_t* m = alpha_mask->ScanLine(y);
            for (std::int32_t x = 0; x < w; ++x) {
                if (src[x] == trans) {
                    m[x] = 0;
                    any_transparent = true;
                }
            }
        }
    }
    bitmap.AccessFlags = old_flags;
    if (masked) {
        alpha_mask->SyncFull();
        if (!any_transparent) {
            alpha_mask.reset();
        } else {
            alpha_mask->SyncBoundingBox();
        }
    }
}

// Behind each frame (the counter already past it); true when the memo knows the rest.
bool GifReader::behind_frame() {
    const std::int64_t at = in.s.Position();
    const auto i = static_cast<std::size_t>(counter) - 1;
    if (record && memo->After.size() == i)
        memo->After.push_back({at, params.GifComments.size(), comment_bytes});
    if (!known || counter <= wanted || memo->Wanted >= counter || i >= memo->After.size() ||
        memo->After[i].Position != at)
        return false;
    params.GifComments = memo->Comments;
    counter = memo->Count;
    return true;
}

void GifReader::complete_memo() {
    memo->Count = counter;
    memo->Comments = params.GifComments;
    memo->Wanted = wanted;
    memo->Complete = true;
}

}  // namespace

void ReadGIF(platform::TStream& Stream, TPxBitmap& Bitmap, std::int32_t& Count,
             TIOParamsVals& Params, TPxIOProgress& Progress, bool ParamsOnly,
             std::unique_ptr<TPxMask>& AlphaMask, bool NoMask, TGifWalkMemo* Memo) {
    Count = 0;
    Progress.Report(0);
    if (Progress.Aborted()) return;
    GifReader reader(Stream, Bitmap, Params, Progress, ParamsOnly, AlphaMask, NoMask, Memo);
    std::int32_t frames = 0;
    if (!reader.Run(frames)) return;
    Params.SetFrameCount(frames);
    Count = frames;
    if (!Progress.Aborted()) Progress.Report(100);
}

// Builds the complete file in a string: header, global table, graphic control, image, comments,
// trailer. An abort or a missing encoder before the final write leaves the stream untouched.
void WriteGIF(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress) {
    Progress.Report(0);
    if (Progress.Aborted()) return;
    EncodedFrame f;
    try {
        if (!build_frame(Bitmap, Params, false, f)) {
            Progress.Abort();
            return;
        }
    } catch (const std::bad_alloc&) {
        Progress.Abort();
        return;
    }
    Progress.Report(30);
    if (Progress.Aborted()) return;

    std::string out;
    out.reserve(f.index.size() + 1024);
    std::string version = Params.GifVersion.substr(0, 6);
    // The version field is exactly six bytes wide: a longer text was cut above, and a shorter one
    // is filled with zeros here.
    version.resize(6, '\0');
    out += version;
    put16(out, f.width);
    put16(out, f.height);
    // Table flag, colour resolution and table size in one byte: 8 bits give 0x80 + 0x70 + 7 =
    // 0xF7, and 1 bit gives 0x80.
    out.push_back(static_cast<char>(0x80 | (f.bits - 1) << 4 | (f.bits - 1)));
    out.push_back(static_cast<char>(f.background_index));
    out.push_back('\0');
    put_table(out, f.table);
    put_graphic_control(out, f, Params);
    out.push_back(static_cast<char>(kImage));
    put16(out, Params.GifLeft);
    put16(out, Params.GifTop);
    put16(out, f.width);
    put16(out, f.height);
    // Without the 0x80 flag the frame uses the global table written above.
    out.push_back(static_cast<char>(Params.GifInterlaced ? 0x40 : 0));
    Progress.Report(70);
    if (Progress.Aborted()) return;
    if (!put_pixels(out, f, Params)) {
        Progress.Abort();
        return;
    }
    // A comment extension holds at least one sub-block: without a comment line there is none
    // (giflib refuses the empty block 21 FE 00). An empty line would end the extension.
    if (std::any_of(Params.GifComments.begin(), Params.GifComments.end(),
                    [](const std::string& l) { return !l.empty(); })) {
        out += "\x21\xFE";
        for (const std::string& line : Params.GifComments) {
            if (line.empty()) continue;
            // The length is a single byte, so a longer line is cut to 255 characters.
            const std::size_t n = std::min<std::size_t>(line.size(), 255);
            out.push_back(static_cast<char>(n));
            out.append(line, 0, n);
        }
        out.push_back('\0');
    }
    out.push_back(static_cast<char>(kTrailer));
    WriteStreamChecked(Stream, *Progress.AbortFlag, out.data(),
                       static_cast<std::int64_t>(out.size()));
    if (!Progress.Aborted()) Progress.Report(100);
}

void WriteGIFFile(const std::string& FileName, TPxBitmap& Bitmap, TIOParamsVals& Params,
                  TPxIOProgress& Progress) {
    platform::TFileStream file(FileName, platform::fmCreate);
    WriteGIF(file, Bitmap, Params, Progress);
}

// Returns the number of frames after the insertion, or 0 with Progress aborted. The new frame gets
// the index GifImageIndex: in a file of three frames 0 to 3 are possible, 3 appends, and a larger
// index fails. The stream is not written before the whole result is ready.
int InsertGIFFrameStream(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                         TPxIOProgress& Progress) {
    Progress.Report(0);
    if (Progress.Aborted()) return 0;
    const std::int64_t start = Stream.Position();
    std::vector<std::uint8_t> data;
    std::int64_t head_end = 0;
    EncodedFrame f;
    std::string out;
    try {
        const std::int64_t size = std::max<std::int64_t>(0, Stream.Size() - start);
        data.resize(static_cast<std::size_t>(size));
        // A short read empties the data, so the header test below rejects it and nothing is
        // rewritten from a partial copy.
        if (size > 0 && Stream.Read(data.data(), size) != size) data.clear();
        Stream.SetPosition(start);
        if (!header_span(data.data(), static_cast<std::int64_t>(data.size()), head_end)) {
            Progress.Abort();
            return 0;
        }
        if (!build_frame(Bitmap, Params, true, f)) {
            Progress.Abort();
            return 0;
        }
        // Sized once: the old file, the new frame's indexes (LZW rarely grows them) and its
        // table and blocks.
        out.reserve(data.size() + f.index.size() + f.index.size() / 8 + 2048);
    } catch (const std::bad_alloc&) {
        Progress.Abort();
        return 0;
    }
    Progress.Report(30);
    if (Progress.Aborted()) return 0;

    // The inserted graphic control block belongs to GIF89a, so the version is raised whatever the
    // old file said. The other header fields and the global table are copied as they are.
    out.append("GIF89a");
    out.append(reinterpret_cast<const char*>(data.data() + 6),
               static_cast<std::size_t>(head_end - 6));
    Walk w{data.data(), static_cast<std::int64_t>(data.size()), head_end};
    const std::int32_t wanted = Params.GifImageIndex;
    std::int32_t counter = 0;
    bool inserted = false;
    bool damaged = false;
    bool encoder_missing = false;
    // Called at each place where a frame may go, and acts once, when counter equals the wanted
    // index. With three frames and index 1 it acts right after frame 0, counter goes from 1 to 2,
    // and the two remaining frames bring it to 4.
    auto insert_here = [&] {
        if (inserted || counter != wanted) return;
        if (!put_inserted_frame(out, f, Params)) encoder_missing = true;
        inserted = true;
        ++counter;
    };
    // Bytes that start no known block are not copied to the output.
    while (w.pos < w.size && !damaged && !encoder_missing) {
        const std::int64_t from = w.pos;
        const std::uint8_t block = w.d[w.pos++];
        if (block == kImage) {
            insert_here();  // index 0 before a first frame without a graphic control block
            if (!pass_image(w)) {
                damaged = true;
                break;
            }
            append(out, w, from);
            ++counter;
            if (counter == wanted && !inserted) {
                Progress.Report(70);
                insert_here();
            }
        } else if (block == kExtension) {
            if (w.Left() < 1) {
                damaged = true;
                break;
            }
            // For index 0 the new frame must go in front of the control block, which would
            // otherwise be separated from the old first frame it describes.
            if (w.d[w.pos] == kGraphicControl) insert_here();
            ++w.pos;
            if (!pass_sub_blocks(w)) {
                damaged = true;
                break;
            }
            append(out, w, from);
        } else if (block == kTrailer) {
            break;
        }
    }
    if (!damaged && !encoder_missing) insert_here();  // appended (also to a file without trailer)
    if (damaged || encoder_missing || !inserted) {
        // A damaged file, a missing coder or an index past the end: the file stays as it was.
        Progress.Abort();
        return 0;
    }
    // The old trailer was not copied, and bytes behind it are dropped.
    out.push_back(static_cast<char>(kTrailer));
    Stream.SetPosition(start);
    WriteStreamChecked(Stream, *Progress.AbortFlag, out.data(),
                       static_cast<std::int64_t>(out.size()));
    // Cuts off the rest of the old content when the new one is shorter, as can happen after stray
    // bytes were left out.
    Stream.SetSize(start + static_cast<std::int64_t>(out.size()));
    if (Progress.Aborted()) return 0;
    Progress.Report(100);
    return counter;
}

int InsertGIFFrameFile(const std::string& FileName, TPxBitmap& Bitmap, TIOParamsVals& Params,
                       TPxIOProgress& Progress) {
    platform::TFileStream file(FileName, platform::fmOpenReadWrite);
    return InsertGIFFrameStream(file, Bitmap, Params, Progress);
}

namespace {

// The loop block SetGIFScreenAndLoop writes for an endless loop.
constexpr std::uint8_t kEndlessLoop[19] = {
    kExtension, kApplication, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
    'E',        '2',          '.', '0', 3,   1,   0,   0,   0};

}  // namespace

bool FindGIFAppendPointBytes(const std::uint8_t* Data, std::int64_t Size, TPxAppendPoint& Point) {
    Point = TPxAppendPoint{};
    std::int64_t head_end = 0;
    if (!header_span(Data, Size, head_end) || std::memcmp(Data, "GIF89a", 6) != 0) return false;
    // Setting the screen then only rewrites the header: this block would be replaced by itself.
    if (Size - head_end < 19 || std::memcmp(Data + head_end, kEndlessLoop, 19) != 0) return false;
    Walk w{Data, Size, head_end};
    int frames = 0;
    std::int64_t last_end = 0;
    for (;;) {
        if (w.pos >= w.size) return false;
        const std::uint8_t block = w.d[w.pos++];
        if (block == kImage) {
            if (!pass_image(w)) return false;
            ++frames;
            last_end = w.pos;
        } else if (block == kExtension) {
            if (w.Left() < 1) return false;
            ++w.pos;
            if (!pass_sub_blocks(w)) return false;
        } else if (block == kTrailer) {
            break;
        } else {
            return false;  // a stray byte, which an insertion drops and an append would keep
        }
    }
    // An insertion also drops what follows the trailer.
    if (w.pos != Size || frames == 0) return false;
    Point.Pages = frames;
    Point.At = last_end;
    Point.Tail.assign(reinterpret_cast<const char*>(Data + last_end),
                      static_cast<std::size_t>(Size - last_end));
    return true;
}

int AppendGIFFrameStream(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                         TPxIOProgress& Progress, std::int32_t ScreenWidth,
                         std::int32_t ScreenHeight, TPxAppendPoint& Point) {
    Progress.Report(0);
    if (Progress.Aborted()) return 0;
    if (Point.Pages <= 0 || Params.GifImageIndex != Point.Pages) {
        Progress.Abort();
        return 0;
    }
    const std::int64_t start = Stream.Position();
    EncodedFrame f;
    std::string frame;
    try {
        if (!build_frame(Bitmap, Params, true, f)) {
            Progress.Abort();
            return 0;
        }
        frame.reserve(f.index.size() + f.index.size() / 8 + 2048 + Point.Tail.size());
    } catch (const std::bad_alloc&) {
        Progress.Abort();
        return 0;
    }
    Progress.Report(30);
    if (Progress.Aborted()) return 0;
    Progress.Report(70);
    if (!put_inserted_frame(frame, f, Params)) {
        Progress.Abort();
        return 0;
    }
    // Nothing is written for a page that will be reported as failed.
    if (Progress.Aborted()) return 0;
    frame += Point.Tail;
    std::string head("GIF89a");
    put16(head, ScreenWidth);
    put16(head, ScreenHeight);
    // The old header, to be put back should a write fail.
    std::uint8_t old_head[10];
    bool failed = false;
    try {
        Stream.SetPosition(start);
        failed = Stream.Read(old_head, 10) != 10;
    } catch (...) {
        failed = true;
    }
    if (failed) {
        Progress.Abort();
        return 0;
    }
    try {
        Stream.SetPosition(start + Point.At);
        WriteStreamChecked(Stream, failed, frame.data(), static_cast<std::int64_t>(frame.size()));
        if (!failed) {
            Stream.SetPosition(start);
            WriteStreamChecked(Stream, failed, head.data(), 10);
        }
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // The blocks after the last frame back in their place, and the old header.
        bool restored = false;
        try {
            Stream.SetPosition(start + Point.At);
            Stream.WriteBuffer(Point.Tail.data(), static_cast<std::int64_t>(Point.Tail.size()));
            Stream.SetSize(start + Point.At + static_cast<std::int64_t>(Point.Tail.size()));
            Stream.SetPosition(start);
            Stream.WriteBuffer(old_head, 10);
            restored = true;
        } catch (...) {}
        if (!restored) Point.Pages = 0;
        Progress.Abort();
        return 0;
    }
    Point.At += static_cast<std::int64_t>(frame.size() - Point.Tail.size());
    ++Point.Pages;
    Stream.SetPosition(start + Point.At + static_cast<std::int64_t>(Point.Tail.size()));
    Progress.Report(100);
    return Point.Pages;
}

// Writes a new version and screen size, keeps the remaining header with the global table, puts one
// loop block behind it and copies the rest. It returns false, with Out unchanged, when the header
// is not a complete GIF header.
bool SetGIFScreenAndLoopBytes(const std::uint8_t* Data, std::int64_t Size, std::uint16_t LoopCount,
                              std::int32_t ScreenWidth, std::int32_t ScreenHeight,
                              std::string& Out) {
    std::int64_t head_end = 0;
    if (!header_span(Data, Size, head_end)) return false;
    Out.clear();
    // 19 is the size of the loop block: 3 + 11 + 2 + 2 + 1 bytes.
    Out.reserve(static_cast<std::size_t>(Size) + 19);
    Out.append("GIF89a");
    put16(Out, ScreenWidth);
    put16(Out, ScreenHeight);
    Out.append(reinterpret_cast<const char*>(Data + 10), static_cast<std::size_t>(head_end - 10));
    Walk w{Data, Size, head_end};
    // An old block is recognised only directly behind the header; 14 is its introducer, label and
    // length plus the 11-character name.
    if (w.Left() >= 14 && Data[w.pos] == kExtension && Data[w.pos + 1] == kApplication &&
        Data[w.pos + 2] == 11 && std::memcmp(Data + w.pos + 3, kNetscape, 11) == 0) {
        // The old loop block goes with all its sub-blocks.
        Walk old = w;
        old.pos += 14;
        // The look-ahead uses a copy, so a loop block that is cut short leaves w where it was and
        // its bytes are carried over.
        if (pass_sub_blocks(old)) w.pos = old.pos;
    }
    Out.append("\x21\xFF\x0B", 3);
    Out.append(kNetscape, 11);
    Out.append("\x03\x01", 2);
    // A LoopCount of 5 gives the sub-block 03 01 05 00 and the terminator 00; a count of 0 means
    // endless repetition.
    put16(Out, LoopCount);
    Out.push_back('\0');
    Out.append(reinterpret_cast<const char*>(Data + w.pos), static_cast<std::size_t>(Size - w.pos));
    return true;
}

bool SetGIFScreenAndLoop(const std::string& FileName, std::uint16_t LoopCount,
                         std::int32_t ScreenWidth, std::int32_t ScreenHeight) {
    std::vector<std::uint8_t> data;
    try {
        data = platform::ReadWholeFile(FileName);
    } catch (...) {
        return false;
    }
    std::string out;
    if (!SetGIFScreenAndLoopBytes(data.data(), static_cast<std::int64_t>(data.size()), LoopCount,
                                  ScreenWidth, ScreenHeight, out))
        return false;
    // The file is opened for writing only now, since fmCreate discards the old content.
    platform::TFileStream file(FileName, platform::fmCreate);
    file.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
    return true;
}

// Returns the number of frames kept. With Out null the same walk only counts, and an Index that
// matches no frame removes nothing, so -1 gives the total.
int RemoveGIFFrameBytes(const std::uint8_t* Data, std::int64_t Size, std::int32_t Index,
                        std::string* Out) {
    std::int64_t head_end = 0;
    if (!header_span(Data, Size, head_end)) return 0;
    std::string copy;
    if (Out != nullptr) {
        copy.reserve(static_cast<std::size_t>(Size));
        copy.append("GIF89a");
        copy.append(reinterpret_cast<const char*>(Data + 6),
                    static_cast<std::size_t>(head_end - 6));
    }
    Walk w{Data, Size, head_end};
    std::int32_t counter = 0;  // frames met
    std::int32_t copied = 0;
    bool whole = true;
    while (w.pos < w.size) {
        const std::int64_t from = w.pos;
        const std::uint8_t block = w.d[w.pos++];
        if (block == kImage) {
            if (!pass_image(w)) {
                whole = false;
                break;
            }
            // The frame is left out simply by not copying it, but it still counts in counter, so
            // later frames keep their old numbers during the walk.
            if (counter != Index) {
                if (Out != nullptr) append(copy, w, from);
                ++copied;
            }
            ++counter;
        } else if (block == kExtension) {
            if (w.Left() < 1) {
                whole = false;
                break;
            }
            const bool control = w.d[w.pos] == kGraphicControl;
            ++w.pos;
            if (!pass_sub_blocks(w)) {
                whole = false;
                break;
            }
            // The removed frame's control block goes with it: it comes first, while counter still
            // equals Index. Comments and application blocks are kept.
            if (Out != nullptr && !(control && counter == Index)) append(copy, w, from);
        } else if (block == kTrailer) {
            break;
        }
    }
    if (Out != nullptr) {
        copy.push_back(static_cast<char>(kTrailer));
        // A damaged file is not written back cut short.
        if (whole)
            *Out = std::move(copy);
        else
            Out->clear();
    }
    // For damaged data this is the number of kept frames before the damage, while Out is empty.
    return copied;
}

int RemoveGIFFrame(const std::string& FileName, std::int32_t Index, bool Save) {
    const std::vector<std::uint8_t> data = platform::ReadWholeFile(FileName);
    std::string out;
    const int n = RemoveGIFFrameBytes(data.data(), static_cast<std::int64_t>(data.size()), Index,
                                      Save ? &out : nullptr);
    // An empty result means damaged data or no GIF; the file is then left as it is.
    if (Save && !out.empty()) {
        platform::TFileStream file(FileName, platform::fmCreate);
        file.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
    }
    return n;
}

namespace {

// Fits WriteGIF to the signature that the codec table expects; the extra arguments are not used
// for GIF.
void write_gif_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress, const TPxWriteArgs&) {
    WriteGIF(Stream, Bitmap, Params, Progress);
}

// The reader of this row is the frame composition of the multi-page front end.
const TPxCodecRegistrar kGifCodec(fidGif, nullptr, write_gif_codec);

}  // namespace

}  // namespace trovane
