#include "io/multi_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gif_files.h"
#include "io/gif_codec.h"
#include "io/gif_lzw.h"
#include "io/io_params.h"
#include "peer_files.h"
#include "picture/bitmap.h"
#include "platform/stream.h"

namespace trovane {
namespace {

using gif_files::Bytes;
using gif_files::flat;
using gif_files::Frame;
using gif_files::make_gif;
namespace fs = std::filesystem;

// Black, white, red, blue.
const std::vector<gif_files::Rgb> kFour = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};
// TRGB starts with blue: red is {0, 0, 255} here, but {255, 0, 0} in the GIF palette above.
constexpr TRGB kWhite{255, 255, 255}, kRed{0, 0, 255}, kBlue{255, 0, 0}, kBlack{0, 0, 0};

class MultiPage : public ::testing::Test {
protected:
    void SetUp() override {
        dir = folder.path();
        io.SetAttachedPxBitmap(&picture);
        io.Params().GifLzwDecoder = GifLzwDecompress;
        io.Params().GifLzwEncoder = GifLzwCompress;
    }
    std::string file(const char* name, const Bytes& b) {
        const fs::path p = dir / name;
        peer_files::write_file(p, b);
        return p.string();
    }
    // Frame `index` composed; the frame count.
    int load(const std::string& f, int index) {
        io.Params().SetFrameIndex(index);
        return io.LoadGIFFile(f);
    }
    std::uint8_t alpha(int x, int y) {
        return picture.HasAlphaChannel() ? picture.AlphaChannel()->GetPixelByte(x, y) : 255;
    }

    testkit::TempFolder folder{"multi-page"};
    fs::path dir;
    // Declared before io, so it is destroyed after the object that works on it.
    TPxBitmap picture;
    TImagingIO io;
};

TEST_F(MultiPage, ComposesFramesAsTheAnimationShowsThem) {
    // Frame 1 (disposal 2) is cleared to the background before frame 2 is drawn.
    const std::string f = file("three.gif", make_gif(6, 6, kFour,
                                                     {Frame(0, 0, 6, 6, flat(6, 6, 1)).Dispose(1),
                                                      Frame(1, 1, 2, 2, flat(2, 2, 3)).Dispose(2),
                                                      Frame(4, 4, 1, 1, flat(1, 1, 0))},
                                                     2));
    // The return value is the number of frames, not the index. Frame 1 lies over frame 0, so (1,
    // 1) is blue here; once frame 2 is asked for, the disposal has turned it into the background,
    // palette entry 2, with alpha 0.
    EXPECT_EQ(load(f, 1), 3);
    EXPECT_FALSE(io.AbortFlag());
    EXPECT_EQ(picture.GetPixelRGB(1, 1), kBlue);
    EXPECT_EQ(load(f, 2), 3);
    EXPECT_EQ(io.Params().GifImageIndex, 2);
    EXPECT_EQ(picture.Width(), 6);
    EXPECT_EQ(picture.GetPixelRGB(0, 0), kWhite);
    EXPECT_EQ(alpha(0, 0), 255);
    EXPECT_EQ(picture.GetPixelRGB(1, 1), kRed);  // background colour, transparent
    EXPECT_EQ(alpha(1, 1), 0);
    EXPECT_EQ(picture.GetPixelRGB(4, 4), kBlack);

    // A screen larger than frame 0: the frame at its offset, background around it, clear.
    const std::string g =
        file("screen.gif",
             make_gif(6, 5, kFour,
                      {Frame(2, 1, 2, 2, flat(2, 2, 3)), Frame(0, 0, 1, 1, flat(1, 1, 1))}, 2));
    load(g, 0);
    EXPECT_EQ(picture.Width(), 6);
    EXPECT_EQ(picture.Height(), 5);
    EXPECT_EQ(picture.GetPixelRGB(2, 1), kBlue);
    EXPECT_EQ(alpha(2, 1), 255);
    EXPECT_EQ(picture.GetPixelRGB(0, 0), kRed);
    EXPECT_EQ(alpha(0, 0), 0);

    // Screen fields of 0: the first frame's size, grown by a wider later frame.
    const std::string z = file(
        "zero.gif", make_gif(0, 0, kFour,
                             {Frame(0, 0, 3, 3, flat(3, 3, 1)), Frame(0, 0, 5, 2, flat(5, 2, 3))}));
    load(z, 0);
    EXPECT_EQ(picture.Width(), 3);
    // Up to frame 1 the width is max(3, 5) = 5 and the height max(3, 2) = 3. Loading frame 0 above
    // gave a width of 3, so later frames do not count in advance.
    load(z, 1);
    EXPECT_EQ(picture.Width(), 5);
    EXPECT_EQ(picture.Height(), 3);
    EXPECT_EQ(picture.GetPixelRGB(4, 0), kBlue);

    // One frame: its own size, format and transparency.
    const std::string one = file("one.gif", make_gif(9, 9, {{0, 0, 0}, {255, 255, 255}},
                                                     {Frame(1, 1, 2, 1, {0, 1}).Trans(0)}));
    // A single frame is not composed: the 9 by 9 screen and the offset are ignored, and the 2 by 1
    // frame keeps its 1-bit format.
    EXPECT_EQ(load(one, 0), 1);
    EXPECT_EQ(picture.Width(), 2);
    EXPECT_EQ(picture.PixelFormat(), pxBW1);
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(1, 0), 255);
}

TEST_F(MultiPage, BilevelFramesComposeBackToTheirOwnPixels) {
    // The last frame read is bilevel, so the canvas goes back to 1 bit.
    const std::vector<gif_files::Rgb> bw = {{0, 0, 0}, {255, 255, 255}};
    const std::vector<gif_files::Rgb> grey = {{100, 100, 100}, {100, 100, 100}};
    const struct {
        const char* name;
        std::vector<Frame> frames;
        Bytes want;  // 1 for white
    } kCases[] = {
        {"all black",
         {Frame(0, 0, 4, 2, flat(4, 2, 1)), Frame(0, 0, 4, 2, flat(4, 2, 0))},
         flat(4, 2, 0)},
        {"black and white",
         {Frame(0, 0, 4, 2, flat(4, 2, 1)), Frame(0, 0, 4, 2, {0, 1, 1, 0, 1, 1, 1, 1})},
         {0, 1, 1, 0, 1, 1, 1, 1}},
        // Other colours on the canvas: thresholded at the mean luminance as ever.
        {"grey under a black pixel",
         {Frame(0, 0, 4, 2, flat(4, 2, 0)).Local(grey), Frame(0, 0, 1, 1, {0})},
         {0, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(file("bw.gif", make_gif(4, 2, bw, c.frames)), 1), 2);
        ASSERT_FALSE(io.AbortFlag());
        EXPECT_EQ(picture.PixelFormat(), pxBW1);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(picture.GetPixelAsRGB(i % 4, i / 4), c.want[i] ? kWhite : kBlack) << i;
    }
}

TEST_F(MultiPage, FailuresOfTheComposition) {
    // The picture stays and the flag is set.
    const struct {
        const char* name;
        Bytes file;
    } kCases[] = {
        {"no frames", make_gif(4, 4, kFour, {})},
        {"screen past the cap",
         make_gif(0xFFFF, 0xFFFF, kFour, {Frame(0, 0, 1, 1, {1}), Frame(0, 0, 1, 1, {2})})},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // No test file is 7 wide, so that width afterwards shows that the picture was not
        // replaced. The oversized file needs its second frame, because the screen of a
        // single-frame file is not used.
        picture.Allocate(7, 7, pxRGB24);
        load(file("bad.gif", c.file), 0);
        EXPECT_TRUE(io.AbortFlag());
        EXPECT_EQ(picture.Width(), 7);
    }
}

// What a read of one frame leaves: the picture and the GIF fields.
struct FrameShot {
    bool abort = false;
    int count = 0, width = 0, height = 0, left = 0, top = 0, disposal = 0, bits = 0;
    TPxPixelFormat format = pxNoFormat;
    std::vector<std::string> comments;
    std::size_t palette = 0;
    TColor background = 0;
    std::vector<std::uint32_t> pixels;  // colour and alpha

    bool operator==(const FrameShot&) const = default;
};

FrameShot shot(TImagingIO& io, TPxBitmap& b, const std::string& f, int index) {
    io.Params().SetDefaults();
    io.Params().GifLzwDecoder = GifLzwDecompress;
    io.Params().SetFrameIndex(index);
    FrameShot s;
    s.count = io.LoadGIFFile(f);
    const TIOParamsVals& p = io.Params();
    s.abort = io.AbortFlag();
    s.width = b.Width(), s.height = b.Height(), s.format = b.PixelFormat();
    s.left = p.GifLeft, s.top = p.GifTop, s.disposal = p.GifDisposal, s.bits = p.BitsPerSample;
    s.comments = p.GifComments;
    s.palette = p.Palette.size();
    s.background = io.Background();
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TRGB c = b.GetPixelAsRGB(x, y);
            const std::uint32_t a = b.HasAlphaChannel() ? b.AlphaChannel()->GetPixelByte(x, y) : 255;
            s.pixels.push_back(a << 24 | c.r << 16 | c.g << 8 | c.b);
        }
    return s;
}

// A comment block in front of frame `frame`'s control block.
Bytes with_comment(Bytes b, int frame, const std::string& text) {
    int seen = 0;
    for (std::size_t i = 13; i + 2 < b.size(); ++i) {
        if (b[i] == 0x21 && b[i + 1] == 0xF9 && b[i + 2] == 4 && seen++ == frame) {
            Bytes c = {0x21, 0xFE, static_cast<std::uint8_t>(text.size())};
            c.insert(c.end(), text.begin(), text.end());
            c.push_back(0);
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(i), c.begin(), c.end());
            break;
        }
    }
    return b;
}

TEST_F(MultiPage, FramesReadInTurnMatchFramesReadAlone) {
    // The component keeps the composition between reads; a fresh one composes from frame 0.
    const Bytes anim =
        with_comment(with_comment(make_gif(8, 6, kFour,
                                           {Frame(0, 0, 8, 6, flat(8, 6, 1)).Dispose(1),
                                            Frame(1, 1, 3, 2, flat(3, 2, 3)).Dispose(2).Trans(0),
                                            Frame(2, 2, 4, 3, flat(4, 3, 2)).Dispose(3),
                                            Frame(0, 3, 2, 2, {0, 2, 2, 0})
                                                .Trans(0)
                                                .Local({{9, 9, 9}, {1, 2, 3}, {200, 0, 0}}),
                                            Frame(5, 0, 3, 6, flat(3, 6, 0)).Delay(7)},
                                           2, {"first"}),
                                  2, "before two"),
                     4, "before four");
    Bytes cut = anim;  // the last frame's data run to the end: no terminator, no trailer
    cut.resize(cut.size() - 2);
    const struct {
        const char* name;
        Bytes file;
        std::vector<int> order;
    } kCases[] = {
        {"in turn, back, past the end", anim, {0, 1, 2, 3, 4, 2, 3, 9, 4, 0}},
        {"skipping ahead", anim, {1, 4, 3}},
        {"last frame cut", cut, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string f = file("turn.gif", c.file);
        for (int k : c.order) {
            SCOPED_TRACE(k);
            const FrameShot kept = shot(io, picture, f, k);
            TPxBitmap alone_picture;
            TImagingIO alone;
            alone.SetAttachedPxBitmap(&alone_picture);
            EXPECT_EQ(kept, shot(alone, alone_picture, f, k));
            EXPECT_EQ(io.Params().GifImageIndex, k);
        }
    }
    EXPECT_EQ(shot(io, picture, file("turn.gif", anim), 4).comments,
              (std::vector<std::string>{"first", "before two", "before four"}));
}

TEST_F(MultiPage, AFileChangedBetweenReadsIsReadAnew) {
    // Same size and name, other colours: what the component kept must not be used.
    const auto two = [](std::uint8_t red) {
        return make_gif(4, 4, {{0, 0, 0}, {255, 255, 255}, {red, 0, 0}, {0, 0, 255}},
                        {Frame(0, 0, 4, 4, flat(4, 4, 2)), Frame(1, 1, 1, 1, {1})});
    };
    const std::string f = file("changing.gif", two(255));
    shot(io, picture, f, 0);
    file("changing.gif", two(100));
    TPxBitmap alone_picture;
    TImagingIO alone;
    alone.SetAttachedPxBitmap(&alone_picture);
    const FrameShot kept = shot(io, picture, f, 1);
    EXPECT_EQ(kept, shot(alone, alone_picture, f, 1));
    EXPECT_EQ(kept.pixels[0] & 0xFFFFFF, 100u << 16);
}

TEST_F(MultiPage, InsertGrowsTheScreenAndAddsTheLoop) {
    const std::string f =
        file("anim.gif", make_gif(90, 90, kFour, {Frame(0, 0, 90, 90, flat(90, 90, 1))}));
    picture.Allocate(100, 80, pxRGB24);
    picture.Fill(0x0000FF);
    io.Params().GifLeft = 10;
    io.Params().GifImageIndex = 1;
    // The screen widens to the right edge of the new frame, 10 + 100 = 110. The height stays 90,
    // because 80 rows fit in it.
    EXPECT_EQ(InsertGIFFrame(io, f), 2);
    EXPECT_FALSE(io.AbortFlag());
    Bytes b = peer_files::read_file(f);
    EXPECT_EQ(b[6] | b[7] << 8, 110);
    EXPECT_EQ(b[8] | b[9] << 8, 90);
    // 13 bytes of header and screen descriptor, 12 of palette (4 colours of 3 bytes) and 3 that
    // introduce the extension come before the 11 characters of the name.
    EXPECT_EQ(std::string(b.begin() + 13 + 12 + 3, b.begin() + 13 + 12 + 14), "NETSCAPE2.0");
    EXPECT_EQ(CountGIFFrames(f), 2);

    // A small frame with parameters that know nothing of the file keeps the file's screen.
    picture.Allocate(5, 5, pxRGB24);
    io.Params().GifLeft = 0;
    io.Params().GifScreenWidth = 0;
    io.Params().GifScreenHeight = 0;
    // Index 2 equals the present frame count and so appends; the 9 further down lies beyond the
    // end and is refused.
    io.Params().GifImageIndex = 2;
    EXPECT_EQ(InsertGIFFrame(io, f), 3);
    b = peer_files::read_file(f);
    EXPECT_EQ(b[6] | b[7] << 8, 110);
    EXPECT_EQ(b[8] | b[9] << 8, 90);

    // An index past the end: nothing written, the flag set.
    io.Params().GifImageIndex = 9;
    EXPECT_EQ(InsertGIFFrame(io, f), 0);
    EXPECT_TRUE(io.AbortFlag());
    EXPECT_EQ(peer_files::read_file(f), b);
    EXPECT_EQ(CountGIFFrames((dir / "missing.gif").string()), 0);
    EXPECT_THROW(InsertGIFFrame(io, (dir / "missing.gif").string()), platform::EFOpenError);
}

TEST_F(MultiPage, PeersSeeTheInsertedFramesLoopAndDelays) {
    if (!peer_files::have_pillow()) GTEST_SKIP() << "Pillow missing";
    picture.Allocate(8, 6, pxRGB24);
    picture.Fill(0x00FF00);
    io.Params().GifDelay = 12;
    const std::string f = (dir / "built.gif").string();
    io.SaveGIFFile(f);
    ASSERT_FALSE(io.AbortFlag());
    for (int k = 1; k < 3; ++k) {
        // Fill takes red in the low byte: Pillow reads 0xFF0000 back as (0, 0, 255) and 0x0000FF
        // as (255, 0, 0).
        picture.Fill(k == 1 ? 0xFF0000 : 0x0000FF);
        io.Params().GifDelay = 12 + k;
        io.Params().GifImageIndex = k;
        ASSERT_EQ(InsertGIFFrame(io, f), k + 1);
    }
    if (gif_files::have("giftext")) {
        EXPECT_EQ(gif_files::run("giftext " + f), 0);
    }
    const std::string out = (dir / "pil.txt").string();
    // GIF stores delays in hundredths of a second and Pillow reports milliseconds, so 12, 13 and
    // 14 become 120, 130 and 140. A loop of 0 means endless; without a loop extension the script
    // would fail on the missing key and write no text.
    gif_files::run("/usr/bin/python3 -c \"from PIL import Image; im=Image.open('" + f +
                   "'); r=[];\n"
                   "for k in range(im.n_frames):\n im.seek(k); r.append('%d,%s' % "
                   "(im.info['duration'], im.convert('RGB').getpixel((0,0))))\n"
                   "open('" +
                   out + "','w').write('loop=%d;' % im.info['loop'] + ';'.join(r))\"");
    const Bytes text = peer_files::read_file(out);
    EXPECT_EQ(std::string(text.begin(), text.end()),
              "loop=0;120,(0, 255, 0);130,(0, 0, 255);140,(255, 0, 0)");
}

// ---- Appending page after page ----

struct PageSpec {
    int w, h;
    std::uint32_t colour;
    int left;
    bool alpha;
    int bits;
    TPxTiffCompression tiff;
};
const PageSpec kPages[] = {
    {8, 6, 0x00FF00, 0, false, 8, pxtcLzw},     {12, 4, 0xFF0000, 3, false, 8, pxtcNone},
    {5, 9, 0x0000FF, 0, true, 8, pxtcPackBits}, {8, 6, 0x123456, 0, false, 1, pxtcG4Fax},
    {20, 20, 0xABCDEF, 2, false, 4, pxtcLzw},   {3, 3, 0x000000, 1, true, 8, pxtcNone},
};

class Appending : public MultiPage {
protected:
    // The picture and parameters of page k, afresh for every write (writes change both).
    void prepare(int k) {
        const PageSpec& p = kPages[k];
        picture.Allocate(p.w, p.h, pxRGB24);
        picture.Fill(p.colour);
        picture.SetPixelRGB(0, 0, TRGB{static_cast<std::uint8_t>(40 * k), 7, 9});
        if (p.alpha) picture.AlphaChannel()->SetPixelByte(1, 1, 0);
        TIOParamsVals& q = io.Params();
        q.SetDefaults();
        q.GifLzwDecoder = GifLzwDecompress;
        q.GifLzwEncoder = GifLzwCompress;
        q.BitsPerSample = p.bits;
        q.SamplesPerPixel = 1;
        q.GifLeft = p.left;
        q.TiffCompression = p.tiff;
        // A comment after the first frame stays after the last one.
        if (k == 0) q.GifComments = {"first"};
        q.SetFrameIndex(k);
    }
};

// A page appended at the kept point comes out byte for byte as an inserted one; the point is
// learned once (for GIF once the first insertion has put the loop block in).
TEST_F(Appending, AppendedPagesMatchInsertedOnes) {
    for (const bool gif : {true, false}) {
        SCOPED_TRACE(gif ? "GIF" : "TIFF");
        const std::string inserted = (dir / (gif ? "i.gif" : "i.tif")).string();
        const std::string appended = (dir / (gif ? "a.gif" : "a.tif")).string();
        TPxAppendPoint point;
        int appends = 0;
        const int n = static_cast<int>(std::size(kPages));
        for (int k = 0; k < n; ++k) {
            SCOPED_TRACE(k);
            prepare(k);
            if (k == 0) {
                io.SaveToFile(inserted);
                ASSERT_FALSE(io.AbortFlag());
                fs::copy_file(inserted, appended, fs::copy_options::overwrite_existing);
                continue;
            }
            ASSERT_EQ(gif ? InsertGIFFrame(io, inserted) : InsertTIFFPage(io, inserted), k + 1);
            prepare(k);
            if (point.Pages == 0 && !(gif ? FindGIFAppendPoint(appended, point)
                                          : FindTIFFAppendPoint(appended, point))) {
                ASSERT_EQ(gif ? InsertGIFFrame(io, appended) : InsertTIFFPage(io, appended), k + 1);
            } else {
                ASSERT_EQ(point.Pages, k);
                ASSERT_EQ(
                    gif ? AppendGIFFrame(io, appended, point) : AppendTIFFPage(io, appended, point),
                    k + 1);
                EXPECT_FALSE(io.AbortFlag());
                ++appends;
            }
            ASSERT_EQ(peer_files::read_file(appended), peer_files::read_file(inserted));
        }
        EXPECT_EQ(appends, gif ? n - 2 : n - 1);
        EXPECT_EQ(gif ? CountGIFFrames(appended) : CountTIFFPages(appended), n);
    }
}

TEST_F(Appending, RefusalsLeaveTheFileAsItWas) {
    for (const bool gif : {true, false}) {
        SCOPED_TRACE(gif ? "GIF" : "TIFF");
        const std::string f = (dir / (gif ? "r.gif" : "r.tif")).string();
        for (int k = 0; k < 3; ++k) {
            prepare(k);
            if (k == 0)
                io.SaveToFile(f);
            else
                ASSERT_EQ(gif ? InsertGIFFrame(io, f) : InsertTIFFPage(io, f), k + 1);
        }
        TPxAppendPoint point;
        ASSERT_TRUE(gif ? FindGIFAppendPoint(f, point) : FindTIFFAppendPoint(f, point));
        EXPECT_EQ(point.Pages, 3);
        const Bytes before = peer_files::read_file(f);
        const TPxAppendPoint kept = point;
        // An index inside the file, an unknown point.
        for (const int index : {1, 3}) {
            prepare(3);
            io.Params().SetFrameIndex(index);
            TPxAppendPoint at = index == 3 ? TPxAppendPoint{} : point;
            EXPECT_EQ(gif ? AppendGIFFrame(io, f, at) : AppendTIFFPage(io, f, at), 0) << index;
            EXPECT_TRUE(io.AbortFlag());
            EXPECT_EQ(peer_files::read_file(f), before);
        }
        EXPECT_EQ(point.At, kept.At);
    }
}

// The GIF layouts an append cannot take as they are: the insertion would rewrite them.
TEST_F(MultiPage, GifAppendPointNeedsTheInsertionsLayout) {
    const Bytes plain = make_gif(4, 4, kFour, {Frame(0, 0, 4, 4, flat(4, 4, 1))});
    TPxAppendPoint point;
    EXPECT_FALSE(
        FindGIFAppendPointBytes(plain.data(), static_cast<std::int64_t>(plain.size()), point));
    std::string looped;
    ASSERT_TRUE(SetGIFScreenAndLoopBytes(plain.data(), static_cast<std::int64_t>(plain.size()), 0,
                                         4, 4, looped));
    const auto find = [&](const std::string& s) {
        return FindGIFAppendPointBytes(reinterpret_cast<const std::uint8_t*>(s.data()),
                                       static_cast<std::int64_t>(s.size()), point);
    };
    ASSERT_TRUE(find(looped));
    EXPECT_EQ(point.Pages, 1);
    EXPECT_EQ(point.Tail, std::string(1, '\x3B'));
    std::string counted;
    SetGIFScreenAndLoopBytes(plain.data(), static_cast<std::int64_t>(plain.size()), 3, 4, 4,
                             counted);
    const struct {
        const char* name;
        std::string file;
    } kCases[] = {
        {"a loop count other than endless", counted},
        {"bytes after the trailer", looped + "x"},
        {"no trailer", looped.substr(0, looped.size() - 1)},
        {"a stray byte before the trailer", looped.substr(0, looped.size() - 1) + "\x01\x3B"},
        {"version 87a", "GIF87a" + looped.substr(6)},
        // Header, four-colour table, loop block, trailer.
        {"no frame", looped.substr(0, 13 + 12 + 19) + "\x3B"},
        {"not a GIF", "PNG" + looped.substr(3)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(find(c.file));
        EXPECT_EQ(point.Pages, 0);
    }
}

// ---- The halves other codecs fill ----

int fake_count(platform::TStream& s) { return static_cast<int>(s.Size()); }

struct FakeDoc : platform::TObject {};
std::string g_doc_log;

TEST_F(MultiPage, TiffCountersAndDocumentsGoThroughTheTables) {
    const std::string f = file("x.tif", Bytes(5, 0));
    EXPECT_EQ(CountTIFFPages(f), 0);  // no counter in this build
    // The tables outlive this test, so entries that it replaces are kept here and put back later.
    const TPxMultiPageCodec old_tiff = GetMultiPageCodec(fidTiff);
    const TPxMultiPageCodec old_ico = GetMultiPageCodec(fidIco);
    ClearMultiPageCodec(fidIco);
    SetMultiPageCodec(fidIco, nullptr, fake_count);
    EXPECT_EQ(CountICOImages(f), 5);
    EXPECT_THROW(CountDCXPages((dir / "missing.dcx").string()), platform::EFOpenError);

    picture.Allocate(2, 2, pxGray8);
    if (old_tiff.InsertPage == nullptr) {
        // Without an inserter the call fails, yet it still turns the picture from pxGray8 into
        // pxRGB24.
        EXPECT_EQ(InsertTIFFPage(io, f), 0);
        EXPECT_TRUE(io.AbortFlag());
        EXPECT_EQ(picture.PixelFormat(), pxRGB24);
    }
    EXPECT_THROW(InsertTIFFPage(io, (dir / "missing.tif").string()), platform::EFOpenError);
    EXPECT_TRUE(io.AbortFlag());

    // Documents: nothing open, then a writer that logs its calls.
    EndPDFDocument(io);
    EXPECT_FALSE(PDFDocumentIsOpen(io));
    const TPxDocumentWriter old_pdf = GetDocumentWriter(fidPdf);
    TPxDocumentWriter w;
    // Begin hands ownership of the document object to its caller, and AddPage and Close get it
    // back by reference. Each callback writes one letter, so the file itself shows the order of
    // the calls.
    w.Begin = [](platform::TStream& s, TIOParamsVals&,
                 TPxIOProgress&) -> std::unique_ptr<platform::TObject> {
        s.WriteBuffer("B", 1);
        g_doc_log += "begin;";
        return std::make_unique<FakeDoc>();
    };
    w.AddPage = [](platform::TObject&, platform::TStream& s, TPxBitmap& b, TIOParamsVals&,
                   TPxIOProgress&) {
        s.WriteBuffer("P", 1);
        g_doc_log += "page " + std::to_string(b.PixelFormat()) + ";";
    };
    w.Close = [](platform::TObject&, platform::TStream& s, TIOParamsVals&, TPxIOProgress&) {
        s.WriteBuffer("E", 1);
        g_doc_log += "end;";
    };
    SetDocumentWriter(fidPdf, w);
    const std::string pdf = (dir / "doc.pdf").string();
    {
        // The inner scope matters: destroying doc_io at its end is what runs Close, which writes
        // the E. The earlier writer is put back only after that.
        TImagingIO doc_io;
        TPxBitmap page;
        page.Allocate(2, 2, pxGray8);
        doc_io.SetAttachedPxBitmap(&page);
        BeginPDFDocument(doc_io, pdf);
        EXPECT_TRUE(PDFDocumentIsOpen(doc_io));
        AddPDFPage(doc_io);
        AddPDFPage(doc_io);
        EXPECT_FALSE(doc_io.AbortFlag());
        // Left open: the component's end finishes it.
    }
    EXPECT_EQ(g_doc_log, "begin;page 5;page 5;end;");
    const Bytes written = peer_files::read_file(pdf);
    EXPECT_EQ(std::string(written.begin(), written.end()), "BPPE");
    SetDocumentWriter(fidPdf, old_pdf);
    // With no PDF writer registered, Begin opens nothing and sets the flag; adding a page then
    // fails as well, and ending is still allowed.
    if (old_pdf.Begin == nullptr) {
        BeginPDFDocument(io, pdf);
        EXPECT_TRUE(io.AbortFlag());
        AddPDFPage(io);
        EXPECT_TRUE(io.AbortFlag());
        EndPDFDocument(io);
    }
    ClosePSDocument(io);
    EXPECT_FALSE(PSDocumentIsOpen(io));
    // Cleared first, so that no part of the fake entry can remain when the old one, whose members
    // may be null, is set.
    ClearMultiPageCodec(fidIco);
    SetMultiPageCodec(fidIco, old_ico.InsertPage, old_ico.CountPages);
}

}  // namespace
}  // namespace trovane
