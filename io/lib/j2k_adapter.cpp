/*
 * Connects the program's streams to OpenJPEG and screens JPEG 2000 headers against the size caps.
 * HeaderRefusal reads the size marker, in a JP2 file after walking the boxes before it, and puts
 * the stream back where it stood. OpenReadStream and OpenWriteStream then take the current
 * position as byte 0 and register the callbacks. Callbacks and caller share one CallContext, which
 * carries the stream and its bounds in and the first exception and error message out. The library
 * holds its address, so it must outlive the stream and codec calls.
 */
#include "io/lib/j2k_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "io/limits.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/rtl.h"

namespace trovane::j2k {

namespace {

// ---- Option text ----

std::vector<std::string> blank_separated(const std::string& text) {
    // Runs of blanks yield no empty tokens, and blank text yields an empty list.
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// ---- Library stream callbacks ----
// OpenJPEG is C: an exception must not cross it. A stream exception is kept and rethrown by
// the caller once the library has returned.

extern "C" {

// The request is cut to the bytes left, so a read near the end returns a short count. OpenJPEG
// takes -1, not 0, as the end of the data.
OPJ_SIZE_T read_cb(void* buffer, OPJ_SIZE_T bytes, void* user) {
    auto* c = static_cast<CallContext*>(user);
    try {
        const std::int64_t left = c->base + c->length - c->stream->Position();
        const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(bytes),
                                                         std::max<std::int64_t>(left, 0));
        if (want <= 0) return static_cast<OPJ_SIZE_T>(-1);
        const std::int64_t got = c->stream->Read(buffer, want);
        return got > 0 ? static_cast<OPJ_SIZE_T>(got) : static_cast<OPJ_SIZE_T>(-1);
    } catch (...) {
        // The first exception wins: later callbacks may fail as a consequence and must not hide
        // the cause.
        if (!c->stream_exception) c->stream_exception = std::current_exception();
        return static_cast<OPJ_SIZE_T>(-1);
    }
}

OPJ_SIZE_T write_cb(void* buffer, OPJ_SIZE_T bytes, void* user) {
    auto* c = static_cast<CallContext*>(user);
    try {
        const std::int64_t n = static_cast<std::int64_t>(bytes);
        // A partial write counts as failure, since the library is told either the full count or
        // -1.
        if (WriteStreamChecked(*c->stream, *c->aborting, buffer, n) != n)
            return static_cast<OPJ_SIZE_T>(-1);
        return bytes;
    } catch (...) {
        if (!c->stream_exception) c->stream_exception = std::current_exception();
        return static_cast<OPJ_SIZE_T>(-1);
    }
}

// Positions count from the file's first byte; a reading stream never leaves its data.
OPJ_BOOL seek_cb(OPJ_OFF_T pos, void* user) {
    auto* c = static_cast<CallContext*>(user);
    try {
        if (pos < 0) return OPJ_FALSE;
        // Length 0, as OpenWriteStream sets it, switches the upper bound off, so a writer can move
        // freely.
        if (c->length > 0 && pos > c->length) return OPJ_FALSE;
        c->stream->SetPosition(c->base + pos);
        return OPJ_TRUE;
    } catch (...) {
        if (!c->stream_exception) c->stream_exception = std::current_exception();
        return OPJ_FALSE;
    }
}

OPJ_OFF_T skip_cb(OPJ_OFF_T n, void* user) {
    auto* c = static_cast<CallContext*>(user);
    try {
        const std::int64_t at = c->stream->Position() - c->base;
        std::int64_t to = at + n;
        if (to < 0) return -1;
        // A skip beyond the data stops at its end and reports the distance really moved: at 90 of
        // 100 bytes, a skip of 20 returns 10.
        if (c->length > 0 && to > c->length) to = c->length;
        c->stream->SetPosition(c->base + to);
        return to - at;
    } catch (...) {
        if (!c->stream_exception) c->stream_exception = std::current_exception();
        return -1;
    }
}

void error_cb(const char* msg, void* user) {
    auto* c = static_cast<CallContext*>(user);
    if (c->error.empty() && msg != nullptr) c->error = msg;
}

void silent_cb(const char*, void*) {}

}  // extern "C"

// ---- Header checks ----

struct Reader {
    // Here end is an absolute stream position. A read that would cross it fails before the stream
    // is touched.
    platform::TStream& s;
    std::int64_t end;
    bool read(void* dst, std::int64_t n) {
        if (n < 0 || end - s.Position() < n) return false;
        return s.Read(dst, n) == n;
    }
};

// Rounds up for a non-negative a and a positive b: 5 over 2 gives 3.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

constexpr char kPastTheEnd[] = "read past the end";

// The SIZ marker segment at the reader's position: the cap it passes, or null.
const char* siz_refusal(Reader& r, std::int64_t palette_columns, std::int64_t max_samples) {
    // The 42 bytes are the start-of-code-stream marker, the SIZ marker and its fixed fields up to
    // the component count, all big-endian.
    std::uint8_t h[42];
    if (!r.read(h, sizeof h)) return kPastTheEnd;
    if (be16(h) != 0xFF4F || be16(h + 2) != 0xFF51) return "no size marker";
    const std::int64_t lsiz = be16(h + 4);
    const std::int64_t xsiz = be32(h + 8), ysiz = be32(h + 12);
    const std::int64_t xo = be32(h + 16), yo = be32(h + 20);
    const std::int64_t xt = be32(h + 24), yt = be32(h + 28);
    const std::int64_t xto = be32(h + 32), yto = be32(h + 36);
    const std::int64_t csiz = be16(h + 40);
    if (csiz > limits::kMaxJ2kComponents) return "kMaxJ2kComponents";
    // Each component adds three bytes to the segment: three components need a length of 47.
    if (csiz < 1 || lsiz != 38 + 3 * csiz) return "size marker length";
    if (xsiz <= xo || ysiz <= yo) return "empty picture";
    if (!limits::SidesAllowed(xsiz - xo, ysiz - yo)) return "SidesAllowed";
    // The first tile must start at or before the picture's origin and reach past it. With origin
    // 100, a tile from 0 of width 100 ends at 100 and is refused. This also rules out a zero
    // divisor below and keeps the tile count per axis within the picture's side plus one.
    if (xt < 1 || yt < 1 || xto > xo || yto > yo || xto + xt <= xo || yto + yt <= yo)
        return "tile grid";
    const std::int64_t tiles = ceil_div(xsiz - xto, xt) * ceil_div(ysiz - yto, yt);
    // Dividing the cap avoids multiplying the tile count by the components.
    if (tiles > limits::kMaxJ2kTileComponents / csiz) return "kMaxJ2kTileComponents";

    std::vector<std::uint8_t> comps(static_cast<std::size_t>(3 * csiz));
    if (!r.read(comps.data(), 3 * csiz)) return kPastTheEnd;
    std::int64_t samples = 0, largest = 0;
    for (std::int64_t i = 0; i < csiz; ++i) {
        // The low seven bits hold the precision less one and the top bit the sign: 0x07 and 0x87
        // both mean 8 bits.
        const int precision = (comps[3 * i] & 0x7F) + 1;
        const std::int64_t dx = comps[3 * i + 1], dy = comps[3 * i + 2];
        if (precision > limits::kMaxJ2kPrecision) return "kMaxJ2kPrecision";
        if (dx < 1 || dy < 1) return "component step";
        // Counts the grid points that are multiples of the step inside the picture: from 1 to 5
        // with step 2, 3 - 1 = 2 columns (2 and 4).
        const std::int64_t n =
            (ceil_div(xsiz, dx) - ceil_div(xo, dx)) * (ceil_div(ysiz, dy) - ceil_div(yo, dy));
        samples += n;
        largest = std::max(largest, n);
    }
    // Large steps let a few samples claim a huge picture, so the area is measured against the
    // largest component. If no component has samples, the right side is 0 and the picture is
    // refused.
    if ((xsiz - xo) * (ysiz - yo) > largest * limits::kMaxJ2kUpsampling) return "kMaxJ2kUpsampling";
    // A palette turns one component into one per palette column.
    if (samples > max_samples / std::max<std::int64_t>(palette_columns, 1)) return "kMaxJ2kSamples";
    return nullptr;
}

// A JP2 box header: its content's start and end. Length 0 runs to the end of the data.
struct Box {
    std::uint32_t type = 0;
    std::int64_t content = 0;
    std::int64_t end = 0;
};

// Leaves the reader at the box's content; the caller must move on to box.end. False means too few
// bytes for a header or an unusable length.
bool next_box(Reader& r, std::int64_t limit, Box& box) {
    const std::int64_t start = r.s.Position();
    std::uint8_t h[16];
    if (!r.read(h, 8)) return false;
    std::int64_t length = be32(h);
    box.type = be32(h + 4);
    std::int64_t header = 8;
    // Length 1 announces a 64-bit length after the type, which makes the header 16 bytes long.
    if (length == 1) {
        if (!r.read(h + 8, 8)) return false;
        const std::uint64_t xl = std::uint64_t{be32(h + 8)} << 32 | be32(h + 12);
        if (xl > static_cast<std::uint64_t>(INT64_MAX)) return false;
        length = static_cast<std::int64_t>(xl);
        header = 16;
    } else if (length == 0) {
        // For a nested box the limit is the parent's end.
        length = limit - start;
    }
    // A length counts its own header, so every accepted box advances by at least 8 bytes and the
    // walking loops end.
    if (length < header) return false;
    box.content = start + header;
    box.end = start + length;
    return true;
}

constexpr std::uint32_t kBoxJp2h = 0x6A703268;  // "jp2h"
constexpr std::uint32_t kBoxPclr = 0x70636C72;  // "pclr"
constexpr std::uint32_t kBoxJp2c = 0x6A703263;  // "jp2c"

// Walks the top-level boxes up to the first code stream. Only a palette met before it enters the
// sample count.
const char* jp2_refusal(Reader& r, std::int64_t max_samples) {
    std::int64_t palette_columns = 1;
    Box box;
    while (next_box(r, r.end, box)) {
        if (box.type == kBoxJp2c) {
            // A code stream cut short is still decoded as far as it goes.
            return siz_refusal(r, palette_columns, max_samples);
        }
        if (box.end > r.end) return "box past the end";  // the decoder reads such boxes whole
        if (box.type == kBoxJp2h) {
            Box sub;
            while (r.s.Position() < box.end && next_box(r, box.end, sub)) {
                if (sub.end > box.end) return "box past its parent";
                if (sub.type == kBoxPclr) {
                    // The palette box opens with a two-byte entry count, then one byte for the
                    // columns.
                    std::uint8_t p[3];
                    if (!r.read(p, 3)) return kPastTheEnd;
                    palette_columns = std::max<std::int64_t>(palette_columns, p[2]);
                }
                r.s.SetPosition(sub.end);
            }
        }
        r.s.SetPosition(box.end);
    }
    return "no code stream";
}

}  // namespace

// Unknown keys are ignored and a repeated key takes its last value. "rate=0,5 prg=rlcp" gives rate
// 0.5 and RLCP. On false, Out keeps the defaults plus whatever earlier tokens set.
bool ParseOptions(const std::string& Text, EncoderOptions& Out) {
    Out = EncoderOptions();
    for (const std::string& token : blank_separated(Text)) {
        const std::size_t eq = token.find('=');
        const std::string key = platform::LowerCase(token.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string() : token.substr(eq + 1);
        if (key == "rate") {
            std::string v = value;
            std::replace(v.begin(), v.end(), ',', '.');
            double rate = 0.0;
            if (!platform::TryStrToFloat(v, rate) || !std::isfinite(rate)) return false;
            // Quality 0 or below asks for the smallest file: the lowest rate is taken.
            Out.Rate = std::max(rate, kLowestRate);
        } else if (key == "prg") {
            const std::string p = platform::LowerCase(value);
            if (p == "lrcp")
                Out.Progression = pxkpLrcp;
            else if (p == "rlcp")
                Out.Progression = pxkpRlcp;
            else
                return false;
        }
    }
    return true;
}

// Turns a size fraction into OpenJPEG's compression ratio: 0.25 becomes 4. Rates from 1 up give 0,
// which asks for no rate limit; the negated test sends NaN there too.
float RatioOfRate(double Rate) {
    if (!(Rate < 1.0)) return 0.0f;
    return static_cast<float>(1.0 / Rate);
}

// Null means the header passed. Otherwise the text is a literal naming the cap or the defect, so
// nobody frees it.
const char* HeaderRefusal(platform::TStream& Stream, bool Jp2, std::int64_t MaxSamples) {
    const std::int64_t start = Stream.Position();
    Reader r{Stream, Stream.Size()};
    const char* why = nullptr;
    try {
        why = Jp2 ? jp2_refusal(r, MaxSamples) : siz_refusal(r, 1, MaxSamples);
    } catch (const std::exception&) {
        why = "stream error";
    }
    // Restored on refusal as well, because the decoder must start from the same byte.
    Stream.SetPosition(start);
    return why;
}

// The caller must place the stream on the first byte of the picture. The result is null when the
// library cannot create its stream.
Stream OpenReadStream(CallContext& ctx) {
    ctx.base = ctx.stream->Position();
    ctx.length = std::max<std::int64_t>(0, ctx.stream->Size() - ctx.base);
    Stream s(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!s) return s;
    opj_stream_set_user_data(s.get(), &ctx, nullptr);
    opj_stream_set_user_data_length(s.get(), static_cast<OPJ_UINT64>(ctx.length));
    opj_stream_set_read_function(s.get(), read_cb);
    opj_stream_set_skip_function(s.get(), skip_cb);
    opj_stream_set_seek_function(s.get(), seek_cb);
    return s;
}

Stream OpenWriteStream(CallContext& ctx) {
    ctx.base = ctx.stream->Position();
    ctx.length = 0;
    Stream s(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
    if (!s) return s;
    opj_stream_set_user_data(s.get(), &ctx, nullptr);
    opj_stream_set_write_function(s.get(), write_cb);
    opj_stream_set_skip_function(s.get(), skip_cb);
    opj_stream_set_seek_function(s.get(), seek_cb);
    return s;
}

// Errors land in ctx, where only the first message is kept; warnings and notes are dropped.
void QuietMessages(opj_codec_t* codec, CallContext& ctx) {
    opj_set_error_handler(codec, error_cb, &ctx);
    opj_set_warning_handler(codec, silent_cb, nullptr);
    opj_set_info_handler(codec, silent_cb, nullptr);
}

}  // namespace trovane::j2k
