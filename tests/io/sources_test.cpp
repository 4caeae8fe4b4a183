// Metafiles drawn into pictures, the first frame of AVI files, and pictures fetched from
// "http://" addresses served by a loopback server of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/lib/avi_source.h"
#include "io/lib/metafile_source.h"
#include "io/lib/web_source.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "platform/stream.h"
#include "tests/io/peer_files.h"

using namespace trovane;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using peer_files::have;
using peer_files::read_file;
using peer_files::run;
using peer_files::write_file;

fs::path work_dir() {
    static const fs::path dir = peer_files::process_dir("sources_test");
    return dir;
}

fs::path data(const char* name) { return fs::path(TROVANE_TEST_DATA) / name; }

void add32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void add_record(Bytes& b, std::uint32_t type, std::initializer_list<std::uint32_t> fields) {
    add32(b, type);
    add32(b, static_cast<std::uint32_t>(8 + 4 * fields.size()));
    for (std::uint32_t f : fields) add32(b, f);
}

// An EMF of 100 x 50 device pixels (1 mm each) that fills a rectangle (red unless told
// otherwise, a COLORREF) over the left half with a null pen and leaves the rest unpainted.
Bytes small_emf(std::uint32_t color = 0x0000FF) {
    Bytes b;
    add_record(b, 1, {0,          0,       99,    49,    // bounds
                      0,          0,       10000, 5000,  // frame, 0.01 mm
                      0x464D4520, 0x10000, 0,     0,     // signature, version, bytes, records
                      3,                                 // handles (and the reserved word)
                      0,          0,       0,            // description, palette
                      100,        50,      100,   50});  // device pixels, millimetres
    add_record(b, 39, {1, 0, color, 0});                 // CREATEBRUSHINDIRECT, solid
    add_record(b, 37, {1});                              // SELECTOBJECT
    add_record(b, 37, {0x80000008});                     // the null pen
    add_record(b, 43, {0, 0, 50, 50});                   // RECTANGLE
    add_record(b, 14, {0, 0, 20});                       // EOF
    return b;
}

TEST(MetafileSize, ProportionsCapsAndNaturalSize) {
    const struct {
        int nw, nh, w, h, want_w, want_h;
    } cases[] = {
        {120, 80, -1, -1, 120, 80},
        {120, 80, 60, -1, 60, 40},
        {120, 80, -1, 20, 30, 20},
        {120, 80, 33, 44, 33, 44},
        {20000, 10000, -1, -1, 16000, 8000},
        {10000, 30000, -1, -1, 5333, 16000},
        {0, 0, -1, -1, 0, 0},
        {16000, 16000, -1, -1, 11585, 11585},
    };
    for (const auto& c : cases) {
        int w = c.w, h = c.h;
        MetafileTargetSize(c.nw, c.nh, w, h);
        EXPECT_EQ(w, c.want_w) << c.nw << "x" << c.nh;
        EXPECT_EQ(h, c.want_h) << c.nw << "x" << c.nh;
    }
}

TEST(Metafile, EmfDrawnWithUnpaintedAreaTransparent) {
    const fs::path file = work_dir() / "small.emf";
    write_file(file, small_emf());
    TImagingIO io;
    io.SetBackground(0x00FF00);  // green behind the drawing
    io.RenderMetafileFile(file.string(), -1, -1, true);
    ASSERT_FALSE(io.AbortFlag());
    const TPxBitmap& b = *io.WorkBitmap();
    // 100 x 50 mm at 96 per inch.
    EXPECT_EQ(b.Width(), 378);
    EXPECT_EQ(b.Height(), 189);
    EXPECT_EQ(io.Params().FileFormat, fidEmf);
    EXPECT_EQ(io.Params().FileName, file.string());
    EXPECT_EQ(b.GetPixelRGB(10, 10), (TRGB{0, 0, 255}));
    EXPECT_EQ(b.GetPixelRGB(300, 10), (TRGB{0, 255, 0}));
    TPxBitmap& pic = *io.WorkBitmap();
    ASSERT_TRUE(pic.HasAlphaChannel());
    EXPECT_EQ(pic.GetAlpha(10, 10), 255);
    EXPECT_EQ(pic.GetAlpha(300, 10), 0);

    // A drawn pixel stays opaque whatever its colour, also the one a key colour would take.
    write_file(file, small_emf(0x010203));
    io.RenderMetafileFile(file.string(), -1, -1, true);
    EXPECT_EQ(io.WorkBitmap()->GetPixelRGB(10, 10), (TRGB{1, 2, 3}));
    EXPECT_EQ(io.WorkBitmap()->GetAlpha(10, 10), 255);
    EXPECT_EQ(io.WorkBitmap()->GetAlpha(300, 10), 0);

    // Without alpha, at a size of the caller's.
    io.RenderMetafileFile(file.string(), 40, -1, false);
    ASSERT_FALSE(io.AbortFlag());
    EXPECT_EQ(io.WorkBitmap()->Width(), 40);
    EXPECT_EQ(io.WorkBitmap()->Height(), 20);
    EXPECT_FALSE(io.WorkBitmap()->HasAlphaChannel());
    EXPECT_EQ(io.WorkBitmap()->GetPixelRGB(30, 10), (TRGB{0, 255, 0}));
}

TEST(Metafile, LoadFromFileByExtensionAndContent) {
    const fs::path wmf = work_dir() / "drawing.wmf";
    fs::copy_file(data("wmf/inkscape-shapes.wmf"), wmf, fs::copy_options::overwrite_existing);
    TImagingIO io;
    io.LoadFromFile(wmf.string());
    ASSERT_FALSE(io.AbortFlag());
    EXPECT_EQ(io.Params().FileFormat, fidWmf);
    EXPECT_EQ(io.WorkBitmap()->Width(), 119);
    EXPECT_EQ(io.WorkBitmap()->Height(), 79);

    // A file that is neither: refused, not drawn.
    const fs::path bad = work_dir() / "bad.emf";
    write_file(bad, Bytes(200, 7));
    io.LoadFromFile(bad.string());
    EXPECT_TRUE(io.AbortFlag());
    EXPECT_THROW(io.LoadFromFile((work_dir() / "missing.emf").string()), std::exception);
}

TEST(Metafile, BrokenRecordsAreRefused) {
    Bytes cut = small_emf();
    cut[cut.size() - 40] = 0xF0;  // the rectangle's size runs past the end
    Bytes counts = small_emf();
    counts.erase(counts.end() - 20, counts.end());     // before the end record:
    add_record(counts, 86, {0, 0, 0, 0, 0x40000000});  // POLYGON16 claiming 2^30 points
    add_record(counts, 14, {0, 0, 20});
    for (const Bytes& b : {cut, counts}) {
        const fs::path file = work_dir() / "broken.emf";
        write_file(file, b);
        TImagingIO io;
        io.RenderMetafileFile(file.string(), -1, -1, true);
        EXPECT_TRUE(io.AbortFlag());
    }
}

// Mean absolute difference of two RGB pictures of one size, per sample.
double mean_difference(const TPxBitmap& a, const Bytes& rgb) {
    if (rgb.size() != static_cast<std::size_t>(a.Width()) * a.Height() * 3) return 1e9;
    double sum = 0;
    std::size_t i = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x, i += 3) {
            const TRGB c = a.GetPixelAsRGB(x, y);
            sum += std::abs(c.r - rgb[i]) + std::abs(c.g - rgb[i + 1]) + std::abs(c.b - rgb[i + 2]);
        }
    return sum / static_cast<double>(i);
}

TEST(MetafilePeer, InkscapeDrawingsRenderCloseToInkscapesPng) {
    if (!have("inkscape") || !fs::exists("/usr/bin/convert"))
        GTEST_SKIP() << "Inkscape or ImageMagick missing";
    const fs::path svg = work_dir() / "d.svg";
    const std::string text =
        "<svg xmlns='http://www.w3.org/2000/svg' width='160' height='100' viewBox='0 0 160 100'>"
        "<rect width='160' height='100' fill='#ffffff'/>"
        "<rect x='10' y='10' width='60' height='40' fill='#3060c0' stroke='#000000' "
        "stroke-width='3'/>"
        "<ellipse cx='115' cy='60' rx='30' ry='20' fill='#e04020'/>"
        "<path d='M 5 95 L 155 70' stroke='#008000' stroke-width='4' fill='none'/>"
        "<text x='20' y='85' font-family='DejaVu Sans' font-size='18' "
        "fill='#000000'>Trovane</text></svg>";
    write_file(svg, Bytes(text.begin(), text.end()));
    const fs::path png = work_dir() / "d.png";
    ASSERT_TRUE(run("inkscape '" + svg.string() + "' --export-type=png --export-filename='" +
                    png.string() + "'"));
    const fs::path raw = work_dir() / "d.rgb";
    ASSERT_TRUE(run("/usr/bin/convert '" + png.string() +
                    "' -background white -flatten -depth 8 rgb:'" + raw.string() + "'"));
    const Bytes want = read_file(raw);
    for (const char* kind : {"emf", "wmf"}) {
        SCOPED_TRACE(kind);
        const fs::path mf = work_dir() / (std::string("d.") + kind);
        ASSERT_TRUE(run("inkscape '" + svg.string() + "' --export-type=" + kind +
                        " --export-filename='" + mf.string() + "'"));
        TImagingIO io;
        io.SetBackground(0xFFFFFF);
        io.RenderMetafileFile(mf.string(), 160, 100, false);
        ASSERT_FALSE(io.AbortFlag());
        // Edges differ (Inkscape smooths them, the metafile players do not), and Inkscape's EMF
        // frame is a millimetre larger than the drawing, which shifts it by a pixel or two.
        EXPECT_LT(mean_difference(*io.WorkBitmap(), want), 16.0);
    }
}

// ---- AVI ----

struct Frame {
    int w = 0, h = 0;
    Bytes rgb;
};

// ffmpeg's own first frame as RGB.
Frame ffmpeg_first_frame(const fs::path& avi, int w, int h) {
    Frame f{w, h, {}};
    const fs::path raw = work_dir() / "frame.rgb";
    if (run("ffmpeg -y -v error -i '" + avi.string() +
            "' -frames:v 1 -pix_fmt rgb24 -f rawvideo '" + raw.string() + "'"))
        f.rgb = read_file(raw);
    return f;
}

double psnr(const TPxBitmap& b, const Bytes& rgb) {
    if (rgb.size() != static_cast<std::size_t>(b.Width()) * b.Height() * 3) return 0;
    double se = 0;
    std::size_t i = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x, i += 3) {
            const TRGB c = b.GetPixelAsRGB(x, y);
            const double d[3] = {double(c.r) - rgb[i], double(c.g) - rgb[i + 1],
                                 double(c.b) - rgb[i + 2]};
            se += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        }
    if (se == 0) return 1e9;
    return 10 * std::log10(255.0 * 255.0 / (se / static_cast<double>(i)));
}

TEST(AviPeer, FirstFrameOfEveryCodecAsFfmpegDecodesIt) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const struct {
        const char* codec;
        const char* options;
        double min_psnr;
    } cases[] = {
        {"rawvideo", "-pix_fmt bgr24", 1e9},
        {"mjpeg", "-q:v 2", 40},
        {"msvideo1", "", 1e9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        const fs::path avi = work_dir() / (std::string(c.codec) + ".avi");
        ASSERT_TRUE(
            run("ffmpeg -y -v error -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 10 -c:v " +
                std::string(c.codec) + " " + c.options + " '" + avi.string() + "'"));
        TImagingIO io;
        io.LoadFromFile(avi.string());
        ASSERT_FALSE(io.AbortFlag());
        EXPECT_EQ(io.Params().FileFormat, fidAvi);
        EXPECT_EQ(io.Params().AviFrameCount, 10);
        EXPECT_EQ(io.Params().AviFrameDelay, 40);
        ASSERT_EQ(io.WorkBitmap()->Width(), 64);
        const Frame want = ffmpeg_first_frame(avi, 64, 48);
        EXPECT_GE(psnr(*io.WorkBitmap(), want.rgb), c.min_psnr);
    }
}

TEST(Avi, FramesByIndexAndFailedOpens) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const fs::path avi = work_dir() / "frames.avi";
    ASSERT_TRUE(
        run("ffmpeg -y -v error -f lavfi -i testsrc=size=32x24:rate=10 -frames:v 5 -c:v rawvideo "
            "-pix_fmt bgr24 '" +
            avi.string() + "'"));
    TImagingIO io;
    EXPECT_EQ(OpenAVIFile(io, avi.string()), 5);
    EXPECT_EQ(io.Params().AviFrameCount, 5);
    LoadAVIFrame(io, 3);
    ASSERT_FALSE(io.AbortFlag());
    EXPECT_EQ(io.Params().AviFrameDelay, 100);
    const fs::path raw = work_dir() / "third.rgb";
    ASSERT_TRUE(run("ffmpeg -y -v error -i '" + avi.string() +
                    "' -vf 'select=eq(n\\,3)' -frames:v 1 -pix_fmt rgb24 -f rawvideo '" +
                    raw.string() + "'"));
    EXPECT_GE(psnr(*io.WorkBitmap(), read_file(raw)), 1e9);
    LoadAVIFrame(io, 0);
    EXPECT_LT(psnr(*io.WorkBitmap(), read_file(raw)), 1e9);  // testsrc moves
    LoadAVIFrame(io, 5);                                     // past the end: nothing
    EXPECT_FALSE(io.AbortFlag());
    CloseAVIFile(io);

    // Not an AVI, or no such file: the load fails and says so.
    const fs::path bad = work_dir() / "bad.avi";
    write_file(bad, Bytes(1000, 3));
    TImagingIO other;
    other.WorkBitmap()->Allocate(3, 3, pxRGB24);
    for (const fs::path& f : {bad, work_dir() / "missing.avi"}) {
        other.LoadFromFile(f.string());
        EXPECT_TRUE(other.AbortFlag());
        EXPECT_EQ(other.Params().FileFormat, fidAvi);
        EXPECT_EQ(other.WorkBitmap()->Width(), 3);
    }
}

// ---- Web ----

// Serves canned answers on 127.0.0.1 and records the request lines it got.
class LoopbackServer {
public:
    struct Reply {
        std::string head;  // status line and headers, without the blank line
        std::string body;
        bool stall = false;  // then send nothing more until the server ends (20 s at most)
    };

    LoopbackServer() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_fd, 8);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
    }
    int Port() const { return m_port; }
    void Set(const std::string& path, Reply r) { m_replies[path] = std::move(r); }
    std::vector<std::string> Requests() const { return m_requests; }

private:
    void serve() {
        while (!m_stop) {
            const int c = accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            std::string req;
            char buf[1024];
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            const std::string line = req.substr(0, req.find("\r\n"));
            m_requests.push_back(line);
            const std::size_t p0 = line.find(' ') + 1;
            const std::string path = line.substr(p0, line.find(' ', p0) - p0);
            auto it = m_replies.find(path);
            const Reply r = it != m_replies.end()
                                ? it->second
                                : Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0", ""};
            const std::string out = r.head + "\r\nConnection: close\r\n\r\n" + r.body;
            std::size_t sent = 0;
            while (sent < out.size()) {
                const ssize_t n = send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            for (int i = 0; r.stall && i < 400 && !m_stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            close(c);
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::map<std::string, Reply> m_replies;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

std::string bmp_file(int w, int h) {
    TImagingIO io;
    io.WorkBitmap()->Allocate(w, h, pxRGB24);
    io.WorkBitmap()->Fill(0x102030);
    platform::TMemoryStream s;
    io.SaveBMPStream(s);
    return std::string(static_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size()));
}

TEST(Web, StatusLengthCapsAndRedirects) {
    const std::string bmp = bmp_file(5, 3);
    LoopbackServer server;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    const std::string len = "Content-Length: " + std::to_string(bmp.size());
    server.Set("/ok.bmp", {"HTTP/1.1 200 OK\r\n" + len, bmp});
    server.Set("/missing.bmp",
               {"HTTP/1.1 404 Not Found\r\n" + len, bmp});  // an error with a picture body
    server.Set("/nolength.bmp", {"HTTP/1.1 200 OK", bmp});
    server.Set("/big.bmp", {"HTTP/1.1 200 OK", bmp + std::string(5000, 'x')});
    server.Set("/tohttps", {"HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:" +
                                std::to_string(server.Port()) + "/ok.bmp\r\nContent-Length: 0",
                            ""});
    server.Set("/tohttp",
               {"HTTP/1.1 302 Found\r\nLocation: " + base + "/ok.bmp\r\nContent-Length: 0", ""});
    server.Set("/text", {"HTTP/1.1 200 OK\r\nContent-Length: 5", "hello"});
    server.Set("/ok.bmp?x=1", {"HTTP/1.1 200 OK\r\n" + len, bmp});
    const Bytes wmf = read_file(data("wmf/inkscape-shapes.wmf"));
    server.Set("/drawing.wmf", {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(wmf.size()),
                                std::string(wmf.begin(), wmf.end())});
    SetDownloadLimits({static_cast<std::int64_t>(bmp.size()) + 1000, 10, 5});

    const struct {
        const char* path;
        bool ok;
    } cases[] = {
        {"/ok.bmp", true},   {"/missing.bmp", false}, {"/nolength.bmp", true},
        {"/big.bmp", false}, {"/tohttps", false},     {"/tohttp", true},
        {"/text", false},    {"/drawing.wmf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TImagingIO io;
        io.WorkBitmap()->Allocate(1, 1, pxRGB24);
        int finished = 0;
        io.OnFinishWork = [&](platform::TObject*) { ++finished; };
        io.LoadFromFile(base + c.path);
        EXPECT_EQ(io.AbortFlag(), !c.ok);
        EXPECT_GE(finished, 1);
        EXPECT_EQ(io.WorkBitmap()->Width(), c.ok ? 5 : 1);
        if (c.ok) {
            EXPECT_EQ(io.Params().FileFormat, fidBmp);
        }
    }

    // A port after the host, the path from the first slash on.
    TImagingIO io;
    io.LoadFromFile("HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/ok.bmp?x=1");
    EXPECT_FALSE(io.AbortFlag());
    EXPECT_EQ(server.Requests().back(), "GET /ok.bmp?x=1 HTTP/1.1");
    // No path, and other schemes: refused before any connection.
    const std::size_t asked = server.Requests().size();
    for (const std::string& bad :
         {base, std::string("https://127.0.0.1/ok.bmp"), std::string("http:///ok.bmp")}) {
        DownloadAndLoad(io, bad);
        EXPECT_TRUE(io.AbortFlag()) << bad;
    }
    EXPECT_EQ(server.Requests().size(), asked);
    SetDownloadLimits({});
}

// A server that sends a few bytes and then nothing: stopping the run ends the wait at once,
// not at the transfer's timeout.
TEST(Web, StopCutsAStalledDownload) {
    LoopbackServer server;
    server.Set("/stall.bmp", {"HTTP/1.1 200 OK\r\nContent-Length: 5000", "BM", true});
    SetDownloadLimits({0, 15, 5});
    TImagingIO io;
    io.WorkBitmap()->Allocate(1, 1, pxRGB24);
    std::thread stop([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        AbortOperations = true;
    });
    const auto start = std::chrono::steady_clock::now();
    io.LoadFromFile("http://127.0.0.1:" + std::to_string(server.Port()) + "/stall.bmp");
    const auto waited = std::chrono::steady_clock::now() - start;
    stop.join();
    AbortOperations = false;
    SetDownloadLimits({});
    EXPECT_TRUE(io.AbortFlag());
    EXPECT_EQ(io.WorkBitmap()->Width(), 1);
    EXPECT_LT(waited, std::chrono::seconds(5));
}

}  // namespace
