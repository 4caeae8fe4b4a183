/*
 * Checks the fax encoders and line decoders three ways: against bit strings written by hand, by
 * round trips of generated pages, and against pages exchanged with outside programs. bit_text and
 * from_bits turn coded bytes into readable bits and back, while read_pbm, pbm_of and decode_tiff
 * bring other formats into a Page, which expect_same compares row by row. Pixel polarity differs
 * between the layers: in a Page a 1 bit is black, but the rows that the line decoders write
 * directly have 1 for white. Tests that need an outside program skip themselves when it is absent.
 */
#include "io/ccitt_fax.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "fax_test_util.h"
#include "peer_files.h"

namespace trovane {
namespace {

using namespace fax_test;

// The bits of a byte string as '0'/'1' text, first bit first (FillOrder 1).
std::string bit_text(const Bytes& b) {
    // The highest bit of each byte comes out first, so 0x35 gives "00110101". Padding bits are
    // kept, which lets tests check them too.
    std::string s;
    for (std::uint8_t v : b)
        for (int k = 7; k >= 0; --k) s += (v >> k & 1) ? '1' : '0';
    return s;
}

// Bytes from '0'/'1' text, zero bits to the byte boundary.
Bytes from_bits(const std::string& bits) {
    // The size rounds up to whole bytes: 27 bits take 4 bytes, and the 5 bits left over stay zero.
    Bytes out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    return out;
}

// Zero bits are white in a Page, so this is a single all-white row; callers set bits to get black.
Page one_row(std::int32_t width) {
    Page p;
    p.width = width;
    p.height = 1;
    p.rows.assign(1, Bytes(p.row_bytes(), 0));
    return p;
}

// The expected strings include the zero bits that fill the last byte: 12 + 8 code bits need 4 more
// to reach 24.
TEST(CcittFaxEncode, RunCodes) {
    // 2600 white pixels: the extended makeup code of 2560, then the terminating code of 40.
    EXPECT_EQ(bit_text(encode_page(one_row(2600), Coding::Aligned, 1)),
              "000000011111"
              "00101001"
              "0000");
    // A row that starts black starts with a white run of 0.
    Page p = one_row(8);
    // All eight pixels black: the white run of 0 is 00110101, then black 8 is 000101, and two
    // zeros complete the second byte.
    p.rows[0][0] = 0xFF;
    EXPECT_EQ(bit_text(encode_page(p, Coding::Aligned, 1)),
              "00110101"
              "000101"
              "00");
    // FillOrder 2: the first code bit is the least significant bit of the first byte.
    const Bytes lsb = encode_page(one_row(8), Coding::Aligned, 2);  // white 8: 10011
    // Placing 10011 from the least significant bit up sets bits 0, 3 and 4: 1 + 8 + 16 = 25 =
    // 0x19.
    EXPECT_EQ(lsb[0] & 1, 1);
    EXPECT_EQ(lsb[0], 0x19);
}

TEST(CcittFaxEncode, RowFraming) {
    // Three rows are the least that show a pair of two-dimensional rows following a
    // one-dimensional one.
    Page p = make_page(40, 3, 1);
    // Group 4: no EOLs between rows; the closing call writes two EOLs and pads to a byte.
    const std::string g4 = bit_text(encode_page(p, Coding::G4, 1));
    // The search runs from the end because the two closing EOLs are the last code in the stream,
    // with only padding after them.
    const std::size_t eofb = g4.rfind("000000000001000000000001");
    ASSERT_NE(eofb, std::string::npos);
    // If the closing code ends at bit 61, then 61 % 8 = 5 and 3 zeros are due. The outer % 8 turns
    // 8 into 0 when the code already ends on a byte boundary.
    EXPECT_EQ(g4.size() - (eofb + 24), (8 - (eofb + 24) % 8) % 8);
    // Eleven zeros in a row first appear at the closing code, so no EOL stands between rows. The
    // equality also needs a 1 just before it, as a zero there would move the first match back.
    EXPECT_EQ(g4.find("00000000000"), eofb);
    // Group 3: EOL 1, one-dimensional codes; EOL 0 and two-dimensional codes twice; EOL.
    const std::string g3 = bit_text(encode_page(p, Coding::G3_2D, 1));
    // The twelve EOL bits are followed by the tag bit, where 1 announces a one-dimensional row.
    EXPECT_EQ(g3.substr(0, 13), "0000000000011");
    std::vector<std::size_t> eols;
    // Each search resumes 12 bits on, past the EOL just found. Zeros ahead of an EOL do not shift
    // the match, since it must end in the 1.
    for (std::size_t at = g3.find("000000000001"); at != std::string::npos;
         at = g3.find("000000000001", at + 12))
        eols.push_back(at);
    // One EOL before each of the three rows, plus the closing one.
    ASSERT_EQ(eols.size(), 4u);
    EXPECT_EQ(g3[eols[1] + 12], '0');
    EXPECT_EQ(g3[eols[2] + 12], '0');
    // Only zero padding may follow the last EOL.
    EXPECT_EQ(g3.find_first_of('1', eols[3] + 12), std::string::npos);
}

TEST(CcittFax, RoundTripsEveryCoding) {
    const struct {
        const char* name;
        Coding coding;
    } kCodings[] = {{"G4", Coding::G4},
                    {"G3 2D", Coding::G3_2D},
                    {"MH", Coding::MH},
                    {"aligned", Coding::Aligned}};
    // The widths cover different ends of a row: 1 and 7 stay inside one byte, 153 leaves a single
    // pixel in its last byte, 1728 and 2600 fill theirs, and 2600 is also wide enough for the
    // extended makeup code of 2560.
    for (const auto& c : kCodings)
        for (std::int32_t width : {1, 7, 153, 1728, 2600})
            for (int fill_order : {1, 2}) {
                SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width) +
                             " fill order " + std::to_string(fill_order));
                const Page p = make_page(width, 37, static_cast<unsigned>(width));
                const Bytes coded = encode_page(p, c.coding, fill_order);
                const Page back = decode_page(coded, width, p.height, c.coding, fill_order);
                for (int y = 0; y < p.height; ++y)
                    ASSERT_EQ(back.rows[y], p.rows[y]) << "row " << y;
            }
}

// A line's reference changes come from the row decoded just before when the reference holds
// it, else from a scan of the reference. Decoding a stream alone takes the first way line
// after line; with another stream's line decoded between its lines it takes the second. Both
// must give the same rows, on good pages and on damaged data alike.
TEST(CcittFaxDecode, RemembersTheReferenceChangesFaithfully) {
    // Decodes 40 lines of d and returns them all. When other is given, one of its lines is decoded
    // before each line of d, with its own row, reference and bit position, so the two streams
    // share no buffers here.
    const auto decode = [](const Bytes& d, std::int32_t width, bool g3, const Bytes* other) {
        const std::size_t bytes = static_cast<std::size_t>((width + 7) / 8);
        // The reference starts all ones, which is the white line assumed above the first row.
        Bytes row(bytes), ref(bytes, 0xFF), other_row(bytes), other_ref(bytes, 0xFF);
        std::vector<Bytes> rows;
        std::int64_t bit = 0, other_bit = 0;
        for (int y = 0; y < 40; ++y) {
            // The rows of the other stream are never compared; the call matters only because it
            // comes between two lines of d.
            if (other != nullptr)
                other_bit = DecodeCCITT2DLine(other_row.data(), other->data(),
                                              static_cast<std::int64_t>(other->size()), width,
                                              other_ref.data(), other_bit, 1, g3);
            // The returned bit position is where the next line starts. ref is not touched here
            // because the decoder itself leaves the finished row in it for the next call.
            bit = DecodeCCITT2DLine(row.data(), d.data(), static_cast<std::int64_t>(d.size()),
                                    width, ref.data(), bit, 1, g3);
            rows.push_back(row);
        }
        return rows;
    };
    // A fixed seed gives the same noise in every run, so a failing stream number can be
    // reproduced.
    std::mt19937 rng(11);
    for (std::int32_t width : {13, 153, 1728})
        for (const bool g3 : {false, true}) {
            const Page page = make_page(width, 40, static_cast<unsigned>(width) + 1);
            // Stream 0 is a well-formed page; the six added below are random bytes standing for
            // damaged data.
            std::vector<Bytes> streams = {encode_page(page, g3 ? Coding::G3_2D : Coding::G4, 1)};
            for (int k = 0; k < 6; ++k) {
                Bytes noise(400);
                for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(rng());
                streams.push_back(noise);
            }
            const Page other_page = make_page(width, 40, 5);
            const Bytes other = encode_page(other_page, Coding::G4, 1);
            for (std::size_t i = 0; i < streams.size(); ++i) {
                SCOPED_TRACE("width " + std::to_string(width) + (g3 ? " G3" : " G4") +
                             " stream " + std::to_string(i));
                // The two runs are compared with each other and not with the page, since noise has
                // no correct picture to compare with.
                EXPECT_EQ(decode(streams[i], width, g3, nullptr),
                          decode(streams[i], width, g3, &other));
            }
        }
}

TEST(CcittFaxDecode, LeadingEolAndFill) {
    // An EOL before a modified Huffman line is skipped: white 8 = 10011, black 0 = 0000110111.
    Bytes row(1);
    // The codes add up to 27 bits, so five zero bits follow the last one. The black run of 0 after
    // the full white run must leave the row unchanged.
    const Bytes mh = from_bits(
        "000000000001"
        "10011"
        "0000110111");
    DecodeCCITTMHLine(row.data(), mh.data(), static_cast<std::int64_t>(mh.size()), 8, 0, 1);
    EXPECT_EQ(row[0], 0xFF);
    // Group 3 two-dimensional lines with fill zeros before each EOL decode as without them.
    const std::string line1 =
        "000000000001"
        "1"
        "0111"
        "10"
        "1000";  // white 2, black 3, white 3
    // The reference changes at pixels 2 and 5 and ends at 8; the three V0 codes land on exactly
    // those positions.
    const std::string line2 =
        "000000000001"
        "0"
        "1"
        "1"
        "1";  // V0 V0 V0: same row
    // Fill of 4 or 7 zeros moves the codes to other bit offsets within their bytes, and the zeros
    // join those of the EOL into a longer run that the decoder has to pass.
    for (const std::string fill : {"", "0000", "0000000"}) {
        SCOPED_TRACE(fill.size());
        const Bytes d = from_bits(fill + line1 + fill + line2 + fill + "000000000001");
        Bytes ref(1, 0xFF);
        std::int64_t bit = 0;
        bit = DecodeCCITT2DLine(row.data(), d.data(), static_cast<std::int64_t>(d.size()), 8,
                                ref.data(), bit, 1, true);
        // 0xC7 is 11000111: two white pixels, three black, three white, with 1 for white.
        EXPECT_EQ(row[0], 0xC7);
        bit = DecodeCCITT2DLine(row.data(), d.data(), static_cast<std::int64_t>(d.size()), 8,
                                ref.data(), bit, 1, true);
        EXPECT_EQ(row[0], 0xC7);
    }
}

TEST(CcittFaxDecode, UncompressedMode) {
    // Uncompressed mode; 001 = two white pixels and a black one; 0000001 0 leaves it (white);
    // V0 to the end of the row.
    const Bytes d = from_bits(
        "0000001111"
        "001"
        "0000001"
        "0"
        "1");
    Bytes row(1), ref(1, 0xFF);
    DecodeCCITT2DLine(row.data(), d.data(), static_cast<std::int64_t>(d.size()), 8, ref.data(), 0,
                      1, false);
    // 0xDF is 11011111, where only pixel 2 is black.
    EXPECT_EQ(row[0], 0xDF);
    // The finished row must also be in the reference, ready for the next line.
    EXPECT_EQ(ref[0], 0xDF);
}

// Codes that would paint before the row start or past its end; the row and reference buffers
// are exactly ceil(Width / 8) bytes on the heap, so the address checker sees any stray write.
TEST(CcittFaxDecode, HostileCodesStayInTheRow) {
    // Rows this narrow make a small excess leave the buffer. In the uncompressed case each 00001
    // stands for four white pixels and a black one, so four of them describe 20 pixels for a row 3
    // pixels wide that owns one byte.
    const struct {
        const char* name;
        std::int32_t width;
        std::string bits;
        bool g3;
    } kCases[] = {
        {"VR3 past the end", 5,
         "0000011"
         "0000011"
         "0000011",
         false},
        {"VL3 before the start", 3,
         "0000010"
         "0000010"
         "0000010"
         "0000010",
         false},
        {"uncompressed past the end", 3,
         "0000001111"
         "00001"
         "00001"
         "00001"
         "00001"
         "01",
         false},
        {"horizontal runs past the end", 4,
         "001"
         "11011"
         "0111"
         "001"
         "11011"
         "0000001111",
         false},
        {"makeup codes without end", 9,
         "001" + std::string(60, '0') +
             "11011"
             "11011"
             "11011",
         false},
        {"EOL only", 16,
         "000000000001"
         "000000000001"
         "000000000001",
         true},
        {"fill to the end", 16, "0000000000000000000000", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes d = from_bits(c.bits);
        const std::size_t bytes = static_cast<std::size_t>((c.width + 7) / 8);
        auto row = std::make_unique<std::uint8_t[]>(bytes);
        auto ref = std::make_unique<std::uint8_t[]>(bytes);
        // Zero is black for the line decoders, so the first line is measured against an all-black
        // reference, unlike the white one used in the other tests.
        std::fill_n(ref.get(), bytes, 0x00);
        std::int64_t bit = 0;
        // Four calls go on from wherever the last one stopped, so the later ones also run with
        // little or no data left.
        for (int line = 0; line < 4; ++line) {
            const std::int64_t next =
                DecodeCCITT2DLine(row.get(), d.data(), static_cast<std::int64_t>(d.size()), c.width,
                                  ref.get(), bit, 1, c.g3);
            // The position may stand still but must not go back, or a caller that decodes line
            // after line would read the same bits again.
            EXPECT_GE(next, bit);
            bit = next;
        }
        auto mh = std::make_unique<std::uint8_t[]>(bytes);
        // No result is checked here: the call only has to keep its writes inside the buffer. Fill
        // order 2 reads the same bytes from the other end, which gives yet another sequence of
        // codes.
        DecodeCCITTMHLine(mh.get(), d.data(), static_cast<std::int64_t>(d.size()), c.width, 0, 2);
        // The aligned decoder reports its position in bytes, so it is held to the byte count of
        // the data.
        EXPECT_LE(DecodeCCITTAlignedLine(mh.get(), d.data(), static_cast<std::int64_t>(d.size()),
                                         c.width, 1),
                  static_cast<std::int64_t>(d.size()));
    }
}

// ---- Peers ----

Page read_pbm(const Bytes& f) {
    // Reads a raw PBM (P4). Its 1 bits are black as in a Page, so the bytes are copied without
    // inversion. Any other magic gives an empty Page.
    Page p;
    // The header is looked for in the first 256 bytes only, which keeps the text scan away from
    // most of the raster.
    std::string head(f.begin(), f.begin() + std::min<std::size_t>(f.size(), 256));
    // Drop comment lines ("# ...") of the header.
    std::string clean;
    std::size_t at = 0, start = 0;
    int fields = 0;
    // Collects the header with each gap reduced to one space. fields goes up at the first
    // character of a field, so the loop ends one character into the height and the loop after it
    // reads the rest.
    while (at < head.size() && fields < 3) {
        if (head[at] == '#') {
            while (at < head.size() && head[at] != '\n') ++at;
            // The newline that ends the comment is not consumed, so it still counts as a space
            // between fields.
            continue;
        }
        const bool space =
            head[at] == ' ' || head[at] == '\n' || head[at] == '\t' || head[at] == '\r';
        if (!space && (clean.empty() || clean.back() == ' ')) ++fields;
        if (!space)
            clean += head[at];
        else if (!clean.empty() && clean.back() != ' ')
            clean += ' ';
        ++at;
    }
    while (at < head.size() && head[at] != ' ' && head[at] != '\n' && head[at] != '\t' &&
           head[at] != '\r')
        clean += head[at++];
    // Exactly one whitespace byte separates the height from the raster. Skipping more would lose
    // pixels, because a raster byte may have the value of a space or newline.
    start = at + 1;
    std::istringstream in(clean);
    std::string magic;
    in >> magic >> p.width >> p.height;
    if (magic != "P4") return Page{};
    const std::size_t bytes = static_cast<std::size_t>((p.width + 7) / 8);
    p.rows.assign(p.height, Bytes(p.row_bytes(), 0));
    // Rows that the data does not reach stay zero, that is white.
    for (int y = 0; y < p.height; ++y)
        for (std::size_t i = 0; i < bytes && start + y * bytes + i < f.size(); ++i)
            p.rows[y][i] = f[start + y * bytes + i];
    // Clears the unused bits of the last byte so that whole bytes can be compared. For width 153,
    // 153 % 8 = 1 and the mask is 0x80.
    for (auto& r : p.rows)
        if (p.width % 8) r[bytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - p.width % 8));
    return p;
}

// Writes just the ceil(width / 8) bytes that PBM stores per row, whatever the length of the row
// buffer.
Bytes pbm_of(const Page& p) {
    std::string head = "P4\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n";
    Bytes f(head.begin(), head.end());
    for (const Bytes& r : p.rows) f.insert(f.end(), r.begin(), r.begin() + (p.width + 7) / 8);
    return f;
}

// Decodes every strip of a fax TIFF with our decoders.
Page decode_tiff(const TiffPage& t) {
    Page out;
    out.width = static_cast<std::int32_t>(t.width);
    out.height = static_cast<std::int32_t>(t.height);
    // Bit 0 of the T4 options marks two-dimensional Group 3, and it counts only for compression 3.
    const bool two_d = t.compression == 4 || (t.compression == 3 && (t.t4_options & 1));
    // Compression 2 is modified Huffman with each row starting on a byte boundary, hence Aligned.
    // Values other than 2, 3 and 4 end up as MH, so callers must rule out uncompressed files
    // first.
    const Coding c = t.compression == 2   ? Coding::Aligned
                     : t.compression == 4 ? Coding::G4
                     : two_d              ? Coding::G3_2D
                                          : Coding::MH;
    std::uint32_t y = 0;
    for (const Bytes& s : t.strips) {
        // The last strip may be short: 80 rows in strips of 32 give 32, 32 and 16. The subtraction
        // is unsigned and relies on the break below to keep y under the height.
        const std::int32_t rows =
            static_cast<std::int32_t>(std::min(t.rows_per_strip, t.height - y));
        // Each strip is decoded by a call of its own, since strips are coded independently and
        // carry no reference row over.
        Page part = decode_page(s, out.width, rows, c, static_cast<int>(t.fill_order));
        for (auto& r : part.rows) out.rows.push_back(r);
        y += static_cast<std::uint32_t>(rows);
        if (y >= t.height) break;
    }
    // Photometric 1 means that 0 is black, the opposite of a Page, so the pixels are flipped. That
    // also sets the padding bits, which are cleared again in the last byte.
    if (t.photometric == 1)
        for (auto& r : out.rows)
            for (std::size_t i = 0; i < static_cast<std::size_t>((out.width + 7) / 8); ++i) {
                r[i] = static_cast<std::uint8_t>(~r[i]);
                if (out.width % 8 && i == static_cast<std::size_t>((out.width + 7) / 8 - 1))
                    r[i] &= static_cast<std::uint8_t>(0xFF << (8 - out.width % 8));
            }
    return out;
}

// The sizes are checked before the rows are indexed. A failed ASSERT here leaves only this helper,
// so the calling test goes on to its next case.
void expect_same(const Page& want, const Page& got) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (int y = 0; y < want.height; ++y) ASSERT_EQ(got.rows[y], want.rows[y]) << "row " << y;
}

TEST(CcittFaxPeers, OurRowsDecodeInLibtiff) {
    if (!have_tool("tiffcp")) GTEST_SKIP() << "libtiff-tools missing";
    TempDir dir;
    const Page p = make_page(1728, 60, 5);
    // The TIFF tags have to describe the coding beside them, as the reader picks its decoder from
    // them: compression 3 with option bit 0 set for G3_2D, 2 for Aligned.
    const struct {
        const char* name;
        Coding coding;
        std::uint32_t compression, t4;
    } kCases[] = {{"G4", Coding::G4, 4, 0},
                  {"G3 2D", Coding::G3_2D, 3, 1},
                  {"modified Huffman", Coding::Aligned, 2, 0}};
    for (const auto& c : kCases)
        for (int fill_order : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " fill order " + std::to_string(fill_order));
            TiffPage t;
            t.width = 1728;
            t.height = 60;
            t.compression = c.compression;
            t.t4_options = c.t4;
            t.fill_order = static_cast<std::uint32_t>(fill_order);
            t.strips.push_back(encode_page(p, c.coding, fill_order));
            peer_files::write_file(dir / "in.tif", wrap_tiff(t));
            const std::string errs = dir / "err.txt";
            // The output is uncompressed with the first pixel in the top bit, whichever fill order
            // went in, so the rows can be compared directly.
            ASSERT_EQ(std::system(("tiffcp -c none -f msb2lsb " + (dir / "in.tif") + " " +
                                   (dir / "out.tif") + " 2>" + errs)
                                      .c_str()),
                      0);
            // libtiff can report bad fax data as a warning and still exit with 0, so the error
            // output must be empty as well.
            EXPECT_EQ(std::filesystem::file_size(errs), 0u) << peer_files::read_file(errs).data();
            TiffPage back;
            ASSERT_TRUE(read_tiff(peer_files::read_file(dir / "out.tif"), back));
            Page got;
            got.width = 1728;
            got.height = 60;
            for (std::uint32_t y = 0; y < 60; ++y) {
                Bytes r(p.row_bytes(), 0);
                // 1728 pixels take 216 bytes. With 32 rows per strip, row 40 is in strip 1 at
                // offset 8 * 216 = 1728.
                const std::size_t strip = y / back.rows_per_strip,
                                  in = (y % back.rows_per_strip) * 216;
                std::copy_n(back.strips[strip].begin() + static_cast<std::ptrdiff_t>(in), 216,
                            r.begin());
                got.rows.push_back(r);
            }
            expect_same(p, got);
        }
}

TEST(CcittFaxPeers, PeerFaxDecodes) {
    TempDir dir;
    const Page p = make_page(600, 80, 9);
    peer_files::write_file(dir / "in.pbm", pbm_of(p));
    // "TIFFCP" is a marker and not a command: it selects the two-step pipeline built in the loop.
    const struct {
        const char* name;
        std::string command;  // makes out.tif from in.pbm
    } kTools[] = {
        {"pamtotiff -g4", "pamtotiff -g4"},
        {"pamtotiff -g3", "pamtotiff -g3"},
        {"pamtotiff -g3 -2d -fill", "pamtotiff -g3 -2d -fill"},
        {"tiffcp g3:2d:fill", "TIFFCP"},
    };
    // Every case needs pamtotiff, so its absence skips the test, while a missing tiffcp drops only
    // the last case.
    if (!have_tool("pamtotiff")) GTEST_SKIP() << "netpbm missing";
    for (const auto& tool : kTools) {
        SCOPED_TRACE(tool.name);
        std::string cmd = tool.command + " " + (dir / "in.pbm") + " > " + (dir / "out.tif");
        if (tool.command == "TIFFCP") {
            if (!have_tool("tiffcp")) continue;
            // tiffcp reads TIFF and not PBM, so an uncompressed TIFF is made first and then
            // recoded with fill bits before the EOLs.
            cmd = "pamtotiff -none " + (dir / "in.pbm") + " > " + (dir / "plain.tif") +
                  " && tiffcp -c g3:2d:fill " + (dir / "plain.tif") + " " + (dir / "out.tif");
        }
        ASSERT_EQ(run(cmd), 0);
        TiffPage t;
        ASSERT_TRUE(read_tiff(peer_files::read_file(dir / "out.tif"), t));
        // Compression 1 is uncompressed, which decode_tiff would wrongly take for a fax coding.
        ASSERT_GE(t.compression, 2u);
        expect_same(p, decode_tiff(t));
    }
}

TEST(CcittFaxPeers, OurModifiedHuffmanInG3topbm) {
    if (!have_tool("g3topbm")) GTEST_SKIP() << "netpbm missing";
    TempDir dir;
    const Page p = make_page(1728, 30, 11);
    // g3topbm wants an EOL before each line: our rows' codes, each after an EOL, then six EOLs.
    std::string bits;
    // Stream and bit state are new for each row, so no bits of one row run into the next and an
    // EOL can be put between them.
    for (const Bytes& r : p.rows) {
        platform::TMemoryStream s;
        bool aborting = false;
        std::uint8_t pb = 0;
        std::int32_t pbits = 0;
        EncodeCCITTMHRow(r.data(), p.width, s, pb, pbits, aborting, 1);
        const auto* m = static_cast<const std::uint8_t*>(s.Memory());
        std::string row_bits = bit_text(Bytes(m, m + s.Size()));
        // The stream holds whole bytes only. The last pbits bits of the row are still in pb,
        // packed from the top, so pbits = 3 takes bits 7, 6 and 5.
        for (int k = 0; k < pbits; ++k) row_bits += (pb >> (7 - k) & 1) ? '1' : '0';
        bits += "000000000001" + row_bits;
    }
    for (int i = 0; i < 6; ++i) bits += "000000000001";
    // Padding is added once, after the joined bits of all rows, so rows and EOLs may start at any
    // bit.
    peer_files::write_file(dir / "in.g3", from_bits(bits));
    // With -stop_error g3topbm fails on a bad line where it would otherwise try to recover, so a
    // wrong code cannot go unnoticed.
    ASSERT_EQ(run("g3topbm -stop_error " + (dir / "in.g3") + " > " + (dir / "out.pbm")), 0);
    expect_same(p, read_pbm(peer_files::read_file(dir / "out.pbm")));
}

TEST(CcittFaxPeers, GhostscriptFaxDevices) {
    if (!have_tool("gs")) GTEST_SKIP() << "ghostscript missing";
    TempDir dir;
    {
        // The inner block closes the stream, which flushes the page to disk before Ghostscript
        // opens it.
        std::ofstream ps(dir / "page.ps");
        ps << "%!PS\n<< /PageSize [144 72] >> setpagedevice\n"
              "/Helvetica findfont 20 scalefont setfont 10 30 moveto (Fax 42) show\n"
              "newpath 5 5 moveto 130 60 lineto 4 setlinewidth stroke showpage\n";
    }
    // All devices share the resolution, so the bitmaps match in size: 144 by 72 points at 100 dpi
    // are 200 by 100 pixels.
    const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE -r100 ";
    ASSERT_EQ(
        run(gs + "-sDEVICE=pbmraw -sOutputFile=" + (dir / "page.pbm") + " " + (dir / "page.ps")),
        0);
    const Page want = read_pbm(peer_files::read_file(dir / "page.pbm"));
    // With no rows, expect_same would have no pixels to compare.
    ASSERT_GT(want.height, 0);
    for (const char* device : {"tiffg4", "tiffg3", "tiffg32d", "tiffcrle"}) {
        SCOPED_TRACE(device);
        ASSERT_EQ(run(gs + "-sDEVICE=" + device + " -sOutputFile=" + (dir / "page.tif") + " " +
                      (dir / "page.ps")),
                  0);
        TiffPage t;
        ASSERT_TRUE(read_tiff(peer_files::read_file(dir / "page.tif"), t));
        expect_same(want, decode_tiff(t));
    }
}

TEST(CcittFaxPeers, GoCcittSamples) {
    const std::string dir = "/usr/share/gocode/src/golang.org/x/image/ccitt/testdata/";
    if (!std::filesystem::exists(dir + "bw-gopher.png") || !peer_files::have_pillow())
        GTEST_SKIP() << "golang-golang-x-image-dev or Pillow missing";
    TempDir tmp;
    ASSERT_EQ(run("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + dir +
                  "bw-gopher.png').convert('1').save('" + (tmp / "g.pbm") + "')\""),
              0);
    const Page want = read_pbm(peer_files::read_file(tmp / "g.pbm"));
    // The inversion below masks byte 19 for this width alone: 153 = 19 * 8 + 1.
    ASSERT_EQ(want.width, 153);
    // The inverted samples are held to this copy, with the padding cleared after the flip as in
    // decode_tiff.
    Page inverted = want;
    for (auto& r : inverted.rows)
        for (std::size_t i = 0; i < r.size(); ++i) {
            r[i] = static_cast<std::uint8_t>(~r[i]);
            if (i == 19) r[i] &= 0x80;  // 153 pixels: one bit of the last byte
        }
    // The truncated samples are compared with the full page, so decoding must still give all 55
    // rows.
    const struct {
        const char* file;
        Coding coding;
        bool inverted, aligned;
    } kSamples[] = {
        {"bw-gopher.ccitt_group4", Coding::G4, false, false},
        {"bw-gopher-inverted.ccitt_group4", Coding::G4, true, false},
        {"bw-gopher-aligned.ccitt_group4", Coding::G4, false, true},
        {"bw-gopher-inverted-aligned.ccitt_group4", Coding::G4, true, true},
        {"bw-gopher-truncated0.ccitt_group4", Coding::G4, false, false},
        {"bw-gopher-truncated1.ccitt_group4", Coding::G4, false, false},
        {"bw-gopher.ccitt_group3", Coding::MH, false, false},
        {"bw-gopher-inverted.ccitt_group3", Coding::MH, true, false},
        {"bw-gopher-truncated0.ccitt_group3", Coding::MH, false, false},
        {"bw-gopher-truncated1.ccitt_group3", Coding::MH, false, false},
    };
    for (const auto& s : kSamples) {
        SCOPED_TRACE(s.file);
        // s.aligned tells the decoder that each coded row starts on a byte boundary; G4 itself has
        // no mark for this in the data.
        const Page got =
            decode_page(peer_files::read_file(dir + s.file), 153, 55, s.coding, 1, s.aligned);
        expect_same(s.inverted ? inverted : want, got);
    }
}

}  // namespace
}  // namespace trovane
