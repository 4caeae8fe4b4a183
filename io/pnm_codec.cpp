#include "io/pnm_codec.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "io/checked_input.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "io/load_adjust.h"
#include "io/pnm_tokens.h"
#include "picture/bitmap.h"
#include "picture/clipboard.h"
#include "picture/helpers.h"
#include "picture/io_progress.h"
#include "picture/streams.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// Bytes of a PNM file read in blocks for the text parts; Sync puts the stream at the first
// byte not yet taken, where the raw rows begin.
class TextReader {
public:
    // Keeps a reference, so the stream must outlive the reader. Bytes are taken ahead in blocks,
    // so the stream's own position is meaningful to other code only after Sync.
    explicit TextReader(platform::TStream& s) : m_s(s), m_base(s.Position()) {}

    // Answers the next byte as 0..255, or -1 when the stream gives no more. The buffer is then
    // empty, so a further call tries the stream again.
    int Get() {
        if (m_at == m_fill) {
            // The used-up block is added to the base before the read, so Position stays right even
            // when that read yields nothing.
            m_base += static_cast<std::int64_t>(m_fill);
            m_at = 0;
            m_fill = 0;
            const std::int64_t got = m_s.Read(m_buf, sizeof m_buf);
            if (got <= 0) return -1;
            m_fill = static_cast<std::size_t>(got);
        }
        return m_buf[m_at++];
    }
    // The stream position of the next byte Get would return.
    std::int64_t Position() const { return m_base + static_cast<std::int64_t>(m_at); }
    // Drops the bytes read ahead. If a block of 4096 was read at position 0 and 15 bytes were
    // taken, the stream goes back to 15. The next Get then refills from there, so the reader can
    // go on after a Sync, as the plain kinds do.
    void Sync() {
        m_base = Position();
        m_at = 0;
        m_fill = 0;
        m_s.SetPosition(m_base);
    }

    // "" at the end; "#" + trimmed text for a comment.
    std::string Token() {
        return ReadPnmToken([this] { return Get(); }, kMaxComment, kMaxToken);
    }

private:
    static constexpr std::size_t kMaxComment = limits::kMaxPnmComment;
    static constexpr std::size_t kMaxToken = 64;

    platform::TStream& m_s;
    std::int64_t m_base;  // stream position of m_buf[0]
    std::uint8_t m_buf[4096];
    std::size_t m_at = 0;
    std::size_t m_fill = 0;
};

// -1 for a token that is not a decimal number of 32 bits.
std::int64_t number_of(const std::string& token) {
    // Ten digits are enough for any 32-bit number and cannot overflow the 64-bit sum. An 11-digit
    // token is refused even if it only has leading zeros.
    if (token.empty() || token.size() > 10) return -1;
    std::int64_t v = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    // 2147483647 passes and 2147483648 gives -1, so callers can cast the result to int.
    return v > std::numeric_limits<std::int32_t>::max() ? -1 : v;
}

// The largest value two bytes can hold. It also bounds the table of Scale8 to 65536 entries.
constexpr std::int64_t kMaxSample = 65535;

// The starting values all lie outside what ReadPNM accepts, so a header that ends early is refused
// without a separate error result.
struct Header {
    char kind = 0;  // '1'..'6'
    std::int64_t width = -1;
    std::int64_t height = -1;
    std::int64_t maximum = -1;
};

// Signature, sizes and maximum, collecting the comments; false at the end of the stream.
void read_header(TextReader& text, Header& h, std::vector<std::string>& comments) {
    enum { kSignature, kWidth, kHeight, kMaximum, kDone } want = kSignature;
    while (want != kDone) {
        const std::string token = text.Token();
        if (token.empty()) return;
        if (token[0] == '#') {
            comments.push_back(token.substr(1));
            continue;
        }
        switch (want) {
        case kSignature:
            // Anything but P and one more character becomes '?', which ReadPNM refuses after the
            // loop.
            h.kind = token.size() == 2 && token[0] == 'P' ? token[1] : '?';
            // The bit kinds carry no maximum in the file. Setting 1 here lets them pass the same
            // range check as the others.
            if (h.kind == '1' || h.kind == '4') h.maximum = 1;
            want = kWidth;
            break;
        case kWidth:
            // A 0 is taken as not given yet, as the content test does.
            h.width = number_of(token);
            // A malformed number is -1, not 0, so it moves on to the next field and is refused
            // later by ReadPNM.
            if (h.width != 0) want = kHeight;
            break;
        case kHeight:
            h.height = number_of(token);
            if (h.height != 0) want = (h.kind == '1' || h.kind == '4') ? kDone : kMaximum;
            break;
        case kMaximum:
            h.maximum = number_of(token);
            want = kDone;
            break;
        default: break;
        }
    }
}

// The check a header fails, or null.
const char* refusal_of(const Header& h) {
    if (h.kind < '1' || h.kind > '6') return "signature";
    if (h.width < 1 || h.height < 1) return "no size";
    if (h.maximum < 1 || h.maximum > kMaxSample) return "maximum outside 1..65535";
    if (!limits::SidesAllowed(h.width, h.height)) return "SidesAllowed";
    return nullptr;
}

// value / maximum to 0..255, clamped: a plain sample may exceed the maximum.
struct Scale8 {
    // One entry for each value from 0 to maximum, which must be at least 1 because it is the
    // divisor. With maximum 15, the value 7 gives 7 * 255 / 15 = 119.
    std::vector<std::uint8_t> table;
    explicit Scale8(std::int64_t maximum) : table(static_cast<std::size_t>(maximum) + 1) {
        for (std::int64_t v = 0; v <= maximum; ++v)
            table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v * 255 / maximum);
    }
    std::uint8_t operator()(std::int64_t v) const {
        return table[static_cast<std::size_t>(
            std::clamp<std::int64_t>(v, 0, static_cast<std::int64_t>(table.size()) - 1))];
    }
};

// The counter goes up before the report, so the row just finished is counted in it.
void report_row(TPxIOProgress& progress) {
    ++progress.RowCounter;
    progress.ReportRows();
}

void read_plain_bits(TextReader& text, TPxInput& in, TPxBitmap& bitmap, int w, int h) {
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < w;) {
            const int c = text.Get();
            if (c < 0) {
                in.Fail("plain bits past the end");
                return;
            }
            if (c == '0')
                SetRowBit(row, x++, true);
            else if (c == '1')
                ++x;  // black: the bit stays clear
        }
        report_row(in.progress);
    }
}

void read_plain_samples(TextReader& text, TPxInput& in, TPxBitmap& bitmap, int w, int h,
                        int samples, const Scale8& scale) {
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TRGB*>(bitmap.ScanLine(y));
        for (int x = 0; x < w; ++x) {
            std::uint8_t v[3];
            for (int i = 0; i < samples; ++i) {
                const std::string token = text.Token();
                if (token.empty()) {
                    in.Fail("plain samples past the end");
                    return;
                }
                v[i] = scale(std::max<std::int64_t>(0, number_of(token)));
            }
            row[x] = samples == 1 ? TRGB{v[0], v[0], v[0]} : TRGB{v[2], v[1], v[0]};
        }
        report_row(in.progress);
    }
}

// Expects the stream at the first raw byte, a maximum of 1..65535 and a bitmap already allocated
// in the matching format: native16 writes TRGB48 pixels, the bit kind packed bits, the rest TRGB.
void read_raw(TPxInput& in, TPxBitmap& bitmap, const Header& hd, int w, int h, bool native16) {
    const int samples = hd.kind == '6' ? 3 : 1;
    const bool wide = hd.maximum > 255;
    // Rows end on whole bytes. For a width of 10, kind 4 takes 2 bytes, and kind 6 takes 30, or 60
    // with two-byte samples.
    const std::int64_t row_bytes =
        hd.kind == '4' ? (w + 7) / 8 : static_cast<std::int64_t>(w) * samples * (wide ? 2 : 1);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(row_bytes));
    const Scale8 scale(hd.maximum);
    for (int y = 0; y < h; ++y) {
        if (!in.Read(buf.data(), row_bytes)) return;
        std::uint8_t* dst = bitmap.ScanLine(y);
        if (hd.kind == '4') {
            // 1 is black in the file, white in the picture.
            for (std::int64_t i = 0; i < row_bytes; ++i)
                dst[i] = static_cast<std::uint8_t>(~buf[static_cast<std::size_t>(i)]);
            // The inversion also turned over the unused bits of the last byte, so they are
            // cleared. For w = 10, 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps the two
            // leftmost pixels.
            if (w % 8 != 0) dst[row_bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (w % 8));
        } else if (native16) {
            auto* out = reinterpret_cast<TRGB48*>(dst);
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = buf.data() + 6 * static_cast<std::ptrdiff_t>(x);
                auto word = [&](int i) {
                    // Samples are big-endian words, stretched to the full 16 bits: with maximum
                    // 1023, 512 becomes 32799. The product can reach 65535 * 65535, which needs
                    // more than 32 bits.
                    const std::int64_t v =
                        std::min<std::int64_t>(p[2 * i] << 8 | p[2 * i + 1], hd.maximum);
                    return static_cast<std::uint16_t>(v * 65535 / hd.maximum);
                };
                out[x] = TRGB48{word(0), word(1), word(2)};
            }
        } else {
            auto* out = reinterpret_cast<TRGB*>(dst);
            for (int x = 0; x < w; ++x) {
                std::uint8_t v[3];
                for (int i = 0; i < samples; ++i) {
                    const std::int64_t at =
                        (static_cast<std::int64_t>(x) * samples + i) * (wide ? 2 : 1);
                    const std::int64_t raw = wide ? (buf[static_cast<std::size_t>(at)] << 8 |
                                                     buf[static_cast<std::size_t>(at + 1)])
                                                  : buf[static_cast<std::size_t>(at)];
                    v[i] = scale(raw);
                }
                out[x] = samples == 1 ? TRGB{v[0], v[0], v[0]} : TRGB{v[2], v[1], v[0]};
            }
        }
        report_row(in.progress);
    }
}

}  // namespace

void ReadPNMToken(platform::TStream& Stream, std::string& Token) {
    TextReader text(Stream);
    Token = text.Token();
    // Without this the stream would stand up to a whole block further on, and the next call would
    // miss the tokens in between.
    text.Sync();
}

void ReadPNM(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
             TPxIOProgress& Progress, bool ParamsOnly) {
    TPxInput in{Stream, Progress};
    Params.PnmComments.clear();
    TextReader text(Stream);
    Header hd;
    read_header(text, hd, Params.PnmComments);
    text.Sync();
    if (const char* why = refusal_of(hd)) {
        in.Fail(why);
        return;
    }
    const int w = static_cast<int>(hd.width);
    const int h = static_cast<int>(hd.height);
    Params.Palette.clear();
    Params.PaletteCount = 0;
    Params.Width = w;
    Params.Height = h;
    Params.SetXDpi(DefaultDpiX);
    Params.SetYDpi(DefaultDpiY);
    Progress.StartRows(h);

    const bool bitmap = hd.kind == '1' || hd.kind == '4';
    const int samples = hd.kind == '3' || hd.kind == '6' ? 3 : 1;
    const bool native16 = hd.kind == '6' && hd.maximum > 255 && Params.NativePixelFormat;
    Params.BitsPerSample = bitmap ? 1 : (hd.kind == '6' && hd.maximum > 255 ? 16 : 8);
    Params.SamplesPerPixel = samples;
    if (ParamsOnly) return;

    // Each plain sample takes at least one byte, each raw row its bytes: a short file cannot
    // ask for a large picture.
    const std::int64_t pixels = hd.width * hd.height;
    const std::int64_t left = in.Left();
    std::int64_t need = 0;
    switch (hd.kind) {
    case '1':
    case '2':
    case '3': need = pixels * samples; break;
    case '4': need = (hd.width + 7) / 8 * hd.height; break;
    default: need = pixels * samples * (hd.maximum > 255 ? 2 : 1); break;
    }
    if (need > left) {
        in.Fail("samples past the end");
        return;
    }

    Bitmap.Allocate(w, h, bitmap ? pxBW1 : (native16 ? pxRGB48 : pxRGB24));
    if (hd.kind == '1') {
        read_plain_bits(text, in, Bitmap, w, h);
    } else if (hd.kind == '2' || hd.kind == '3') {
        read_plain_samples(text, in, Bitmap, w, h, samples, Scale8(hd.maximum));
    } else {
        read_raw(in, Bitmap, hd, w, h, native16);
    }
}

// ---- Writing ----

namespace {

enum PnmKind { kNone, kBits, kGray, kWide24, kWide48, kRgb };

// Raw bits, grey bytes, or colour samples of 8 or 16 bits (a 24-bit picture widened).
PnmKind kind_of(TPxPixelFormat pf, int bps, int spp) {
    if ((bps == 1 && spp == 1) || pf == pxBW1) return kBits;
    if (bps == 8 && spp == 1) return kGray;
    if (bps == 16 && spp == 3 && pf == pxRGB24) return kWide24;
    if (pf == pxRGB48) return kWide48;
    if ((bps == 8 && spp == 3) || pf == pxRGB24) return kRgb;
    return kNone;
}

std::string header_of(PnmKind kind, int w, int h, const std::vector<std::string>& comments) {
    std::string text;
    for (const std::string& c : comments) text += "\n# " + c + "\n";
    const char* magic = kind == kBits ? "P4 " : (kind == kGray ? "P5 " : "P6 ");
    std::string header = magic + text + std::to_string(w) + " " + std::to_string(h);
    if (kind == kGray || kind == kRgb) header += " 255";
    if (kind == kWide24 || kind == kWide48) header += " 65535";
    return header + "\n";
}

std::int64_t row_bytes_of(PnmKind kind, int w) {
    return kind == kBits   ? (w + 7) / 8
           : kind == kGray ? w
                           : static_cast<std::int64_t>(w) * 3 * (kind == kRgb ? 1 : 2);
}

// One file row from a picture row; samples are big-endian words at 16 bits.
void fill_row(PnmKind kind, const std::uint8_t* line, int w, TIOParamsVals& params,
              std::vector<std::uint8_t>& row) {
    std::uint8_t* out = row.data();
    switch (kind) {
    case kBits: {
        const std::int64_t n = static_cast<std::int64_t>(row.size());
        for (std::int64_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(~line[i]);
        if (w % 8 != 0) out[n - 1] &= static_cast<std::uint8_t>(0xFF00 >> (w % 8));
        break;
    }
    case kGray: ConvertPixelsWithProfiles(line, pxrfBgr, out, pxrfGray8, w, &params); break;
    case kWide24: {
        const auto* px = reinterpret_cast<const TRGB*>(line);
        for (int x = 0; x < w; ++x) {
            const std::uint8_t v[3] = {px[x].r, px[x].g, px[x].b};
            // v * 257 as a big-endian word: both bytes are v.
            for (int i = 0; i < 3; ++i) out[6 * x + 2 * i] = out[6 * x + 2 * i + 1] = v[i];
        }
        break;
    }
    case kWide48: {
        const auto* px = reinterpret_cast<const TRGB48*>(line);
        for (int x = 0; x < w; ++x) {
            const std::uint16_t v[3] = {px[x].r, px[x].g, px[x].b};
            for (int i = 0; i < 3; ++i) {
                out[6 * x + 2 * i] = static_cast<std::uint8_t>(v[i] >> 8);
                out[6 * x + 2 * i + 1] = static_cast<std::uint8_t>(v[i]);
            }
        }
        break;
    }
    default: {
        const auto* px = reinterpret_cast<const TRGB*>(line);
        for (int x = 0; x < w; ++x) {
            out[3 * x] = px[x].r;
            out[3 * x + 1] = px[x].g;
            out[3 * x + 2] = px[x].b;
        }
        break;
    }
    }
}

void put_text(platform::TStream& s, bool& aborting, const std::string& t) {
    WriteStreamChecked(s, aborting, t.data(), static_cast<std::int64_t>(t.size()));
}

}  // namespace

void WritePNM(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress) {
    const TPxPixelFormat pf = Bitmap.PixelFormat();
    const PnmKind kind = kind_of(pf, Params.BitsPerSample, Params.SamplesPerPixel);
    if (kind == kNone || Bitmap.IsEmpty()) return Progress.Abort();
    // A picture in another format than the rows want goes through a copy.
    TPxBitmap* src = &Bitmap;
    std::unique_ptr<TPxBitmap> copy;
    const TPxPixelFormat want = kind == kBits ? pxBW1 : (kind == kWide48 ? pxRGB48 : pxRGB24);
    if (pf != want) {
        copy = std::make_unique<TPxBitmap>();
        copy->Assign(Bitmap);
        copy->SetPixelFormat(want);
        if (copy->PixelFormat() != want) return Progress.Abort();
        src = copy.get();
    }

    const int w = src->Width();
    const int h = src->Height();
    bool aborting = Progress.Aborted();
    put_text(Stream, aborting, header_of(kind, w, h, Params.PnmComments));
    Progress.StartRows(h);
    const std::int64_t row_bytes = row_bytes_of(kind, w);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(row_bytes));
    for (int y = 0; y < h && !aborting; ++y) {
        fill_row(kind, src->ScanLine(y), w, Params, row);
        WriteStreamChecked(Stream, aborting, row.data(), row_bytes);
        report_row(Progress);
    }
    if (aborting) Progress.Abort();
}

namespace {

// Fits ReadPNM to the signature the registrar takes; of Args only ParamsOnly is used.
void read_pnm_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                    TPxIOProgress& Progress, TPxReadArgs& Args) {
    ReadPNM(Stream, Bitmap, Params, Progress, Args.ParamsOnly);
}

void write_pnm_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress, const TPxWriteArgs&) {
    WritePNM(Stream, Bitmap, Params, Progress);
}

// A namespace-scope object, so its construction hands over both functions and no other code has to
// call this one.
const TPxCodecRegistrar kPnmCodec(fidPnm, read_pnm_codec, write_pnm_codec);

}  // namespace

}  // namespace trovane
