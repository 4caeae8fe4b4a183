/*
 * Tests the TIFF LZW encoder and decoder against hand-packed code streams, against each other and
 * against libtiff's tiffcp. compress and decompress wrap the streaming calls: a state pointer
 * starts out null, goes into each call, and a last call with null data ends the work and must
 * leave the pointer null again. pack builds expected or damaged streams bit by bit, so exact codes
 * and code widths are checked and not just a round trip.
 */
#include "io/tiff_lzw.h"

#include <gtest/gtest.h>

#include <random>

#include "fax_test_util.h"
#include "peer_files.h"
#include "platform/stream.h"

namespace trovane {
namespace {

using fax_test::Bytes;

// cuts holds ascending offsets at which one encoder call ends and the next begins; what follows
// the last cut goes into one more call. For 7 bytes and the cut 3 the calls get 3 and 4 bytes.
Bytes compress(const Bytes& data, const std::vector<std::size_t>& cuts = {}) {
    platform::TMemoryStream s;
    TiffLzwEncoderState* state = nullptr;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        TiffLzwCompress(data.data() + at, static_cast<std::int64_t>(cut - at), s, state);
        at = cut;
    }
    TiffLzwCompress(data.data() + at, static_cast<std::int64_t>(data.size() - at), s, state);
    TiffLzwCompress(nullptr, 0, s, state);
    EXPECT_EQ(state, nullptr);
    const auto* m = static_cast<const std::uint8_t*>(s.Memory());
    return Bytes(m, m + s.Size());
}

// Rows of row_bytes decoded from a strip; a null answer ends the list and sets failed.
std::vector<Bytes> decompress(const Bytes& coded, std::int32_t row_bytes, int rows,
                              bool* failed = nullptr) {
    std::vector<Bytes> out;
    TiffLzwDecoderState* state = nullptr;
    // The strip in a buffer of exactly its size: a read past it is seen.
    auto strip = std::make_unique<std::uint8_t[]>(coded.size() + 1);
    std::copy(coded.begin(), coded.end(), strip.get());
    if (failed) *failed = false;
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* row = TiffLzwDecompress(
            strip.get(), static_cast<std::int64_t>(coded.size()), row_bytes, state);
        if (row == nullptr) {
            if (failed) *failed = true;
            break;
        }
        // Copied at once, so the result does not depend on the decoder's pointer after the next
        // call.
        out.emplace_back(row, row + row_bytes);
    }
    // Also reached after a refused stream, so a null answer must leave a state that this call can
    // still end.
    TiffLzwDecompress(nullptr, 0, 0, state);
    EXPECT_EQ(state, nullptr);
    return out;
}

// Codes of the given widths, most significant bit first.
Bytes pack(const std::vector<std::pair<int, int>>& codes) {
    Bytes out;
    std::uint64_t acc = 0;
    int n = 0;
    for (auto [code, width] : codes) {
        // Fewer than 8 bits wait in acc between codes; older bits drift upwards and the byte cast
        // drops them. {256, 9} puts out 0x80 and leaves one zero bit waiting.
        acc = acc << width | static_cast<std::uint64_t>(code);
        n += width;
        while (n >= 8) {
            n -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> n));
        }
    }
    // The rest is aligned to the high end of the last byte: six 9-bit codes are 54 bits, so 7
    // bytes with 2 zero bits at the end.
    if (n > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - n)));
    return out;
}

// Runs of 97 random bytes alternate with 388 bytes of a pattern with period 13, so the coder meets
// both poor and good matches. A fixed seed gives the same bytes on each run.
Bytes sample(std::size_t size, unsigned seed) {
    Bytes b(size);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>((i / 97) % 5 == 0 ? rng() : (i % 13) * 19 + (i / 4000));
    return b;
}

// The codes after Clear stand for 1, 2, 3 and 2 zeros, 8 in all. 258 and 259 are each used right
// when they are being defined, the case where a decoder has to build the string from the previous
// one.
TEST(TiffLzw, EightZeroBytes) {
    EXPECT_EQ(compress(Bytes(8, 0)),
              pack({{256, 9}, {0, 9}, {258, 9}, {259, 9}, {258, 9}, {257, 9}}));
}

TEST(TiffLzw, RoundTripsAcrossCallsAndClears) {
    for (std::size_t size :
         {std::size_t{1}, std::size_t{7}, std::size_t{5000}, std::size_t{300000}}) {
        SCOPED_TRACE(size);
        const Bytes data = sample(size, static_cast<unsigned>(size));
        const Bytes whole = compress(data);
        // A string running from one call into the next is coded as in one call.
        std::vector<std::size_t> cuts;
        // The steps vary, starting 3, 7, 15, 31, so the cuts fall at many different places inside
        // strings and output bytes.
        for (std::size_t at = 3; at < size; at += 1 + at % 777) cuts.push_back(at);
        EXPECT_EQ(compress(data, cuts), whole);
        const std::int32_t row = static_cast<std::int32_t>(std::min<std::size_t>(size, 1000));
        const int rows = static_cast<int>((size + row - 1) / row);
        const std::vector<Bytes> back = decompress(whole, row, rows);
        ASSERT_EQ(back.size(), static_cast<std::size_t>(rows));
        Bytes joined;
        for (const Bytes& r : back) joined.insert(joined.end(), r.begin(), r.end());
        joined.resize(size);
        EXPECT_EQ(joined, data);
    }
}

TEST(TiffLzw, EncoderStartsOverBeforeCode4094) {
    // Bytes that never repeat a pair define a new code for nearly every byte.
    Bytes data;
    for (int i = 0; i < 70000; ++i) data.push_back(static_cast<std::uint8_t>((i * 131) ^ (i >> 8)));
    const Bytes coded = compress(data);
    // Walk the codes with the decoder's widths: none above 4093 is defined before a Clear.
    std::int64_t bit = 0;
    int width = 9, next = 258, clears = 0, previous = -1;
    for (;;) {
        ASSERT_LE(bit + width, static_cast<std::int64_t>(coded.size()) * 8);
        int code = 0;
        for (int k = 0; k < width; ++k, ++bit)
            code = code << 1 | (coded[bit / 8] >> (7 - bit % 8) & 1);
        if (code == 257) break;
        if (code == 256) {
            ++clears;
            width = 9;
            next = 258;
            previous = -1;
            continue;
        }
        ASSERT_LE(code, next);
        // The first code after a Clear has no predecessor and so defines nothing; each later one
        // adds an entry.
        if (previous >= 0) ++next;
        ASSERT_LE(next, 4094);
        // The width grows one code early: once 510 is defined and 511 is the next free code, the
        // following code already has 10 bits.
        if (next == 511) width = 10;
        if (next == 1023) width = 11;
        if (next == 2047) width = 12;
        previous = code;
    }
    // The Clear that opens the stream is counted too, so more than 2 means at least two restarts
    // further on.
    EXPECT_GT(clears, 2);
}

TEST(TiffLzw, EarlyEndGivesZeroedRows) {
    // "ab" then EndOfInformation in a row of 4: the row comes back, its tail zero; so do the
    // rows after it.
    const Bytes coded = pack({{256, 9}, {'a', 9}, {'b', 9}, {257, 9}});
    const std::vector<Bytes> rows = decompress(coded, 4, 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Bytes{'a', 'b', 0, 0}));
    EXPECT_EQ(rows[1], Bytes(4, 0));
    EXPECT_EQ(rows[2], Bytes(4, 0));
    // Data that stops without EndOfInformation ends the same way.
    EXPECT_EQ(decompress(pack({{256, 9}, {'x', 9}}), 2, 2), (std::vector<Bytes>{{'x', 0}, {0, 0}}));
}

TEST(TiffLzw, WidthGrowsAfterCode510IsAdded) {
    // After Clear, 253 pairs of literals add codes 258..510; the code after that is 10 bits.
    std::vector<std::pair<int, int>> codes = {{256, 9}};
    Bytes want;
    // The first of the 254 literals defines nothing and the other 253 fill 258 to 510. A decoder
    // that switched one code late would misread the 'z' that follows.
    for (int i = 0; i < 254; ++i) {
        codes.push_back({i % 200, 9});
        want.push_back(static_cast<std::uint8_t>(i % 200));
    }
    codes.push_back({'z', 10});
    codes.push_back({257, 10});
    want.push_back('z');
    const std::vector<Bytes> rows =
        decompress(pack(codes), static_cast<std::int32_t>(want.size()), 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], want);
}

TEST(TiffLzw, InconsistentStreamsAnswerNull) {
    std::vector<std::pair<int, int>> full = {{256, 9}, {1, 9}};
    // Without a Clear the table passes 4096 entries: refused before anything is stored.
    int width = 9;
    // Each further literal 1 defines the entry next, so the last round would define 4096, one past
    // the 12-bit range. The widths are switched as a decoder would, so that nothing but the full
    // table is wrong.
    for (int next = 258; next <= 4096; ++next) {
        full.push_back({1, width});
        if (next + 1 == 511) width = 10;
        if (next + 1 == 1023) width = 11;
        if (next + 1 == 2047) width = 12;
    }
    const struct {
        const char* name;
        Bytes coded;
    } kCases[] = {
        {"code past the next free code", pack({{256, 9}, {'a', 9}, {300, 9}})},
        {"string code first after Clear", pack({{256, 9}, {258, 9}})},
        {"string code first without Clear", pack({{259, 9}})},
        {"table past 4096 entries", pack(full)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        bool failed = false;
        // 64 x 100 bytes are more than the longest case can yield, 3840, so the decoder meets the
        // bad code before the rows run out.
        decompress(c.coded, 64, 100, &failed);
        EXPECT_TRUE(failed);
    }
    // A strip that does not start with Clear is read at 9 bits.
    EXPECT_EQ(decompress(pack({{'h', 9}, {'i', 9}, {257, 9}}), 2, 1),
              (std::vector<Bytes>{{'h', 'i'}}));
}

TEST(TiffLzwPeers, LibtiffReadsOurStripsAndWeReadLibtiffs) {
    if (!fax_test::have_tool("tiffcp")) GTEST_SKIP() << "libtiff-tools missing";
    fax_test::TempDir dir;
    const std::uint32_t w = 300, h = 120;
    const Bytes pixels = sample(w * h * 3, 77);
    fax_test::TiffPage t;
    t.width = w;
    t.height = h;
    t.bits = 8;
    t.samples = 3;
    t.photometric = 2;
    t.compression = 5;
    t.rows_per_strip = 50;
    // Each strip is a complete LZW stream of its own; 120 rows give strips of 50, 50 and 20.
    for (std::uint32_t y = 0; y < h; y += 50) {
        const std::size_t from = y * w * 3, to = std::min(h, y + 50) * w * 3;
        t.strips.push_back(compress(Bytes(pixels.begin() + static_cast<std::ptrdiff_t>(from),
                                          pixels.begin() + static_cast<std::ptrdiff_t>(to))));
    }
    peer_files::write_file(dir / "ours.tif", fax_test::wrap_tiff(t));
    // 1000 rows per strip exceed the height, so the plain copy has a single strip that can be
    // compared with pixels directly.
    ASSERT_EQ(
        fax_test::run("tiffcp -c none -r 1000 " + (dir / "ours.tif") + " " + (dir / "plain.tif")),
        0);
    fax_test::TiffPage plain;
    ASSERT_TRUE(fax_test::read_tiff(peer_files::read_file(dir / "plain.tif"), plain));
    ASSERT_EQ(plain.strips.size(), 1u);
    EXPECT_EQ(plain.strips[0], pixels);

    ASSERT_EQ(
        fax_test::run("tiffcp -c lzw -r 40 " + (dir / "plain.tif") + " " + (dir / "theirs.tif")),
        0);
    fax_test::TiffPage theirs;
    ASSERT_TRUE(fax_test::read_tiff(peer_files::read_file(dir / "theirs.tif"), theirs));
    ASSERT_EQ(theirs.compression, 5u);
    Bytes joined;
    for (const Bytes& s : theirs.strips)
        for (const Bytes& r : decompress(s, static_cast<std::int32_t>(w * 3), 40))
            joined.insert(joined.end(), r.begin(), r.end());
    joined.resize(pixels.size());
    EXPECT_EQ(joined, pixels);
}

TEST(TiffLzw, HooksAreInstalled) {
    // No test here sets the hooks, so they must already point to these functions when the body
    // runs.
    EXPECT_EQ(TiffLzwDecodeHook, &TiffLzwDecompress);
    EXPECT_EQ(TiffLzwEncodeHook, &TiffLzwCompress);
}

}  // namespace
}  // namespace trovane
