#include "app/conversion_run.h"
#include "io/multi_page.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/actions.h"
#include "app/imaging_io_new.h"
#include "app/main_settings.h"
#include "app/output_naming.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/io_progress.h"
#include "platform/rtl.h"
#include "platform/stream.h"
#include "tests/app/picture_files.h"

namespace trovane {
namespace {

using namespace testing_files;

// Keeps what the run reports in the order it arrives. Tests assign a fresh TestHost to the same
// object between runs, which clears the records, answers and hook while the run goes on using that
// object.
class TestHost : public TConversionHost {
public:
    void PrintLog(const std::string& Line) override { log.push_back(Line); }
    void SetProgress(int Percent) override { progress.push_back(Percent); }
    void AddResultFile(const std::string& Path) override {
        // Only repeats in a row are dropped: A, A, B is kept as A, B, but A, B, A stays as three
        // entries. A file named again for each of its pages thus counts once.
        if (results.empty() || results.back() != Path) results.push_back(Path);
    }
    TOverwriteAnswer AskOverwrite(const std::string& Question) override {
        questions.push_back(Question);
        // An empty queue means no, which is how a test stands in for a question closed without an
        // answer; it also keeps a test that gives too few answers from overwriting.
        if (answers.empty()) return oaNo;
        const TOverwriteAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    void ProcessMessages() override {
        if (on_events) on_events();
    }

    std::vector<std::string> log, results, questions;
    std::vector<int> progress;
    std::deque<TOverwriteAnswer> answers;
    std::function<void()> on_events;
};

// The run is built once per test on the settings and host members, and later changes to those
// objects apply to the next Convert. They are declared before the run, so the run is destroyed
// first.
class Run : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        fs::create_directory(Dir() / "src");
        fs::create_directory(Dir() / "out");
        settings.SetDefaults();
        settings.DestExt = "BMP";
        settings.SameAsSource = false;
        settings.DestPath = Path("out");
        run = std::make_unique<TConversionRun>(host, settings);
        // Marks each converted page: the top-left grey level becomes 200.
        run->ApplyAction = [](TPxBitmap& b, const std::string&, const std::string& com) {
            // Frees the picture yet reports success, so the run goes on to the writer with nothing
            // to write.
            if (com == "empty") {
                b.FreeImage(true);
                return true;
            }
            b.SetPixelRGB(0, 0, TRGB{200, 200, 200});
            return true;
        };
    }
    // n BMP sources src/1.bmp .. src/n.bmp, each tagged with its number.
    std::vector<std::string> Sources(int n) {
        std::vector<std::string> files;
        for (int i = 1; i <= n; ++i) {
            files.push_back(Path("src/" + std::to_string(i) + ".bmp"));
            // Tags from 1 to n stay clear of the 200 that marks a converted page and the 99 given
            // to files already in place. Calling this again rewrites the sources, so a loop can
            // start each round from untouched files.
            WriteBmp(files.back(), 4, 3, TRGB{10, 20, 30}, static_cast<std::uint8_t>(i));
        }
        return files;
    }
    bool Convert(const std::vector<std::string>& files,
                 const std::vector<command>& actions = {{"mark", "Mark"}}) {
        return run->Run_Conversion(files, actions);
    }
    bool Logged(const std::string& line) const {
        // The whole line must be equal, including leading spaces; a part of a line does not match.
        return std::find(host.log.begin(), host.log.end(), line) != host.log.end();
    }

    TMainSettings settings;
    TestHost host;
    std::unique_ptr<TConversionRun> run;
};

// With nothing to convert the run returns false and logs neither a blank line nor a completion
// message.
TEST_F(Run, EmptyListEndsAtOnce) {
    EXPECT_FALSE(Convert({}));
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"Starting...", "There are no files to be converted."}));
}

// The whole log is compared, so the order of the lines and their leading spaces count. A failed
// action does not stop the file from being saved or counted.
TEST_F(Run, ConvertsAndLogsEachStep) {
    const auto files = Sources(2);
    run->ApplyAction = nullptr;  // an action that cannot run is logged as failed
    EXPECT_TRUE(Convert(files));
    const std::vector<std::string> expected = {
        "Starting...",
        " ",
        "Reading file: " + files[0],
        "  Action: Mark.....Fail",
        "  File: " + Path("out/1.bmp") + " was saved",
        "Reading file: " + files[1],
        "  Action: Mark.....Fail",
        "  File: " + Path("out/2.bmp") + " was saved",
        " ",
        "The conversion is complete!",
    };
    EXPECT_EQ(host.log, expected);
    EXPECT_EQ(host.results, (std::vector<std::string>{Path("out/1.bmp"), Path("out/2.bmp")}));
    // The tag is still the source's own, since no action changed the picture.
    EXPECT_EQ(ReadBmp(Path("out/2.bmp")).tag, 2);
    EXPECT_EQ(host.progress.back(), 100);
    EXPECT_EQ(run->ProcessedCount(), 2);
}

// In the table, questions is how often the host must be asked for three existing targets, and
// replaced tells which of them must change. In "no, then yes for all" file 1 is declined, file 2
// gets the lasting answer and file 3 is replaced unasked: two questions, and false, true, true.
TEST_F(Run, OverwriteAnswers) {
    const struct {
        const char* name;
        std::deque<TOverwriteAnswer> answers;
        int questions;
        std::vector<bool> replaced;
    } kCases[] = {
        {"no to each", {oaNo, oaNo, oaNo}, 3, {false, false, false}},
        {"close box", {}, 3, {false, false, false}},
        {"yes, no, yes", {oaYes, oaNo, oaYes}, 3, {true, false, true}},
        {"yes for all", {oaYesForAll}, 1, {true, true, true}},
        {"no for all", {oaNoForAll}, 1, {false, false, false}},
        {"no, then yes for all", {oaNo, oaYesForAll}, 2, {false, true, true}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto files = Sources(3);
        for (int i = 1; i <= 3; ++i)
            WriteBmp(Path("out/" + std::to_string(i) + ".bmp"), 2, 2, TRGB{}, 99);
        // The same run object serves all the cases, so a "for all" answer must end with its own
        // run: if "yes for all" lasted, the "no for all" case after it would find its files
        // replaced.
        host = TestHost();
        host.answers = c.answers;
        EXPECT_TRUE(Convert(files));
        EXPECT_EQ(static_cast<int>(host.questions.size()), c.questions);
        for (int i = 0; i < 3; ++i) {
            const BmpInfo out = ReadBmp(Path("out/" + std::to_string(i + 1) + ".bmp"));
            // 200 is the mark of a converted page, 99 the file that was there before.
            EXPECT_EQ(out.tag, c.replaced[i] ? 200 : 99) << "file " << i + 1;
        }
        // Declined targets are listed too: they are what the user keeps.
        EXPECT_EQ(host.results.size(), 3u);
        // A declined overwrite still counts as processed; only failures leave the count behind.
        EXPECT_EQ(run->ProcessedCount(), 3);
    }
    // The host still holds the questions of the last case, whose first target was out/1.bmp.
    EXPECT_EQ(host.questions[0], "File: " + Path("out/1.bmp") + " already exists. Overwrite?");
}

// The target is the source itself, so yes must give the marked picture and no must leave tag 1.
// The list of names also shows that no helper file stays beside the source and that nothing lands
// in out.
TEST_F(Run, SourceConvertedOntoItself) {
    settings.SameAsSource = true;
    for (const auto& [answer, replaced] : {std::pair{oaYes, true}, {oaNo, false}}) {
        SCOPED_TRACE(replaced);
        const auto files = Sources(1);
        host = TestHost();
        host.answers = {answer};
        EXPECT_TRUE(Convert(files));
        EXPECT_EQ(ReadBmp(files[0]).tag, replaced ? 200 : 1);
        EXPECT_EQ(Names(), (std::vector<std::string>{"out", "src", "src/1.bmp"}));
    }
}

// photo.dib and photo.bmp converted onto themselves as BMP: photo.dib's picture would land on
// photo.bmp before photo.bmp itself is read. Whatever the answers, that target is refused
// while photo.bmp waits in the list; once it is converted, the question applies again.
TEST_F(Run, TargetThatIsAnUnreadSourceIsRefused) {
    settings.SameAsSource = true;
    settings.DestExt = "BMP";
    const std::string first = Path("src/photo.dib");
    const std::string second = Path("src/photo.bmp");
    WriteBmp(first, 4, 3, TRGB{1, 2, 3}, 1);
    WriteBmp(second, 4, 3, TRGB{10, 20, 30}, 2);
    for (const auto& answers :
         {std::deque<TOverwriteAnswer>{oaYesForAll}, std::deque<TOverwriteAnswer>{oaYes, oaYes}}) {
        host = TestHost();
        host.answers = answers;
        run->ApplyAction = nullptr;
        EXPECT_TRUE(Convert({first, second}));
        EXPECT_TRUE(Logged(" Could not save the file: " + second + " " + run->Messages.NotReadYet));
        // photo.bmp kept its own picture and was then converted onto itself.
        EXPECT_EQ(ReadBmp(second).tag, 2);
        EXPECT_EQ(run->ProcessedCount(), 1);
        EXPECT_EQ(host.questions.size(), 1u);
    }
    // The other order: photo.bmp, converted onto itself first, is a new file by then; it is
    // still a source of the run and keeps its own picture.
    for (const auto& answers :
         {std::deque<TOverwriteAnswer>{oaYesForAll}, std::deque<TOverwriteAnswer>{oaYes, oaYes}}) {
        host = TestHost();
        host.answers = answers;
        EXPECT_TRUE(Convert({second, first}));
        EXPECT_TRUE(Logged(" Could not save the file: " + second + " " + run->Messages.NotReadYet));
        EXPECT_EQ(host.questions.size(), 1u);
        EXPECT_EQ(ReadBmp(second).tag, 2);
        EXPECT_EQ(run->ProcessedCount(), 1);
    }
}

// A source behind a link to another file system, converted onto itself: the new file is made
// beside the file the link points at (a rename cannot cross file systems) and replaces it;
// the link stays a link.
TEST_F(Run, SourceBehindALinkToAnotherFileSystem) {
    const testkit::TempFolder far_folder("run", "/dev/shm");
    const std::string far = far_folder.path().string();
    if (far.empty()) GTEST_SKIP() << "no /dev/shm";
    struct stat here {
    }, there{};
    if (::stat(Dir().c_str(), &here) != 0 || ::stat(far.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev)
        GTEST_SKIP() << "one file system only";
    settings.SameAsSource = true;
    const std::string real = far + "/pic.bmp";
    const std::string link = Path("src/pic.bmp");
    WriteBmp(real, 4, 3, TRGB{10, 20, 30}, 5);
    fs::create_symlink(real, link);
    host.answers = {oaYes};
    EXPECT_TRUE(Convert({link}));
    EXPECT_TRUE(Logged("  File: " + link + " was saved"));
    EXPECT_FALSE(Logged(" Could not save the file: " + link));
    EXPECT_EQ(ReadBmp(real).tag, 200);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::directory_entry(far).exists()
                  ? std::distance(fs::directory_iterator(far), fs::directory_iterator{})
                  : 0,
              1);
    EXPECT_EQ(run->ProcessedCount(), 1);
}

// Two situations are tried: first the targets are the sources themselves, then the target is an
// older file in out. In both, agreeing to overwrite must not cost the old file when the new one
// cannot be written.
TEST_F(Run, WriterFailureKeepsTheOldFile) {
    settings.SameAsSource = true;
    const auto files = Sources(2);
    WriteBmp(Path("out/2.bmp"), 2, 2, TRGB{}, 99);
    host.answers = {oaYesForAll};
    // An empty picture: the BMP writer refuses it.
    EXPECT_TRUE(Convert(files, {{"empty", "Empty"}}));
    // The sources keep tags 1 and 2, so the old files were not touched before the write was known
    // to have worked.
    EXPECT_EQ(ReadBmp(files[0]).tag, 1);
    EXPECT_EQ(ReadBmp(files[1]).tag, 2);
    EXPECT_TRUE(Logged(" Could not save the file: " + files[0]));
    EXPECT_EQ(run->ProcessedCount(), 0);
    // No partial file may remain in either folder; out/2.bmp is the one put there above.
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"out", "out/2.bmp", "src", "src/1.bmp", "src/2.bmp"}));

    // Now out/2.bmp is the target; its tag 99 must outlive the failed write.
    settings.SameAsSource = false;
    host = TestHost();
    host.answers = {oaYesForAll};
    EXPECT_TRUE(Convert({files[1]}, {{"empty", "Empty"}}));
    EXPECT_EQ(ReadBmp(Path("out/2.bmp")).tag, 99);
}

// Stop while the second of five files is being read: that file is not finished (its read
// gives up; a stopped read is no unreadable file) and the run ends there.
TEST_F(Run, StopEndsTheCurrentFileWhereItIs) {
    for (const bool second_fails : {false, true}) {
        SCOPED_TRACE(second_fails);
        fs::remove_all(Dir() / "out");
        fs::create_directory(Dir() / "out");
        auto files = Sources(5);
        if (second_fails) WriteBytes(files[1], "not a picture");
        host = TestHost();
        host.on_events = [&] {
            if (!host.log.empty() && host.log.back() == "Reading file: " + files[1])
                run->RequestStop();
        };
        EXPECT_TRUE(Convert(files));
        EXPECT_EQ(host.log.back(), "The conversion was interrupted by user!");
        EXPECT_FALSE(Logged("  Could not read the file: " + files[1]));
        EXPECT_EQ(run->ProcessedCount(), 1);
        EXPECT_TRUE(fs::exists(Dir() / "out" / "1.bmp"));
        EXPECT_FALSE(fs::exists(Dir() / "out" / "2.bmp"));
        EXPECT_FALSE(fs::exists(Dir() / "out" / "3.bmp"));
        EXPECT_FALSE(AbortOperations.load());  // cleared for whatever comes after the run
        run->RequestStop();                    // no run: nothing to stop
        EXPECT_FALSE(AbortOperations.load());
    }
}

// Stop from the window while a long resize runs: the run lets the window handle its events
// inside the operation, the resize ends at its next rows and leaves the page as it was, the
// action is logged as stopped, the chain ends and nothing is written.
TEST_F(Run, StopDuringALongActionEndsIt) {
    const auto files = Sources(2);
    bool in_action = false;
    int width_after = 0;
    run->ApplyAction = [&](TPxBitmap& b, const std::string& name, const std::string& com) {
        in_action = true;
        const bool ok = ::trovane::ApplyAction(b, name, com);
        in_action = false;
        width_after = b.Width();
        return ok;
    };
    host.on_events = [&] {
        if (in_action) run->RequestStop();
    };
    EXPECT_TRUE(Convert(files, {{"Resize(20000;20000;0;0)", "Resize"}, {"mark", "Mark"}}));
    EXPECT_TRUE(Logged("  Action: Resize.....Stopped")) << host.log.back();
    EXPECT_FALSE(Logged("  Action: Mark.....Stopped"));  // the chain ends there
    EXPECT_EQ(width_after, 4);
    EXPECT_EQ(host.log.back(), "The conversion was interrupted by user!");
    EXPECT_FALSE(Logged("Reading file: " + files[1]));
    EXPECT_EQ(Names(), (std::vector<std::string>{"out", "src", "src/1.bmp", "src/2.bmp"}));
}

// The # in the mask is the running number. Source 1 becomes img_1, source 2 cannot be read, and
// source 3 takes the number 2, so the results have no gap and no img_3 appears.
TEST_F(Run, FailedReadDoesNotAdvanceTheCounter) {
    settings.ModifyFilename = true;
    settings.Mask = "img_#";
    auto files = Sources(3);
    WriteBytes(files[1], "not a picture");
    EXPECT_TRUE(Convert(files));
    EXPECT_TRUE(Logged("  Could not read the file: " + files[1]));
    EXPECT_EQ(ReadBmp(Path("out/img_1.bmp")).tag, 200);
    EXPECT_EQ(ReadBmp(Path("out/img_2.bmp")).tag, 200);
    EXPECT_EQ(Names(), (std::vector<std::string>{"out", "out/img_1.bmp", "out/img_2.bmp", "src",
                                                 "src/1.bmp", "src/2.bmp", "src/3.bmp"}));
}

// ---- Multi-page sources and targets, with stand-in GIF and PDF codecs ----
// A source "GIFSRC n" has n pages; a page written is "frame T;" where T is the page's mark.

void fake_gif_read(platform::TStream& s, TPxBitmap& b, TIOParamsVals& p, TPxIOProgress& progress,
                   TPxReadArgs& args) {
    std::string text(static_cast<std::size_t>(s.Size()), '\0');
    s.ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    int pages = 0;
    // Text of another form and a page index at or past the page count both end in an abort. With
    // "GIFSRC 3" the indexes 0, 1 and 2 are read, and 3 is refused.
    if (std::sscanf(text.c_str(), "GIFSRC %d", &pages) != 1 || p.GifImageIndex >= pages) {
        progress.Abort();
        return;
    }
    // The page number is carried in the picture: index 0 gets mark 10, index 2 gets mark 12.
    FillPicture(b, 2, 2, TRGB{1, 1, 1}, static_cast<std::uint8_t>(10 + p.GifImageIndex));
    p.Width = 2;
    p.Height = 2;
    p.GifImageCount = pages;
    args.PageCount = pages;
}
std::string frame_text(TPxBitmap& b) {
    return "frame " + std::to_string(b.GetPixelAsRGB(0, 0).r) + ";";
}
void fake_gif_write(platform::TStream& s, TPxBitmap& b, TIOParamsVals&, TPxIOProgress&,
                    const TPxWriteArgs&) {
    const std::string t = frame_text(b);
    s.WriteBuffer(t.data(), static_cast<std::int64_t>(t.size()));
}
int fake_gif_insert(TImagingIO& io, const std::string& file) {
    // The whole file is read and written back with one frame more, so the file must already hold
    // its first page. "frame 10;" becomes "frame 10;frame 11;".
    WriteBytes(file, ReadBytes(file) + frame_text(*io.WorkBitmap()));
    return 1;
}
// The pages of a PDF written uncompressed, in the shape of the page texts above: "pdf;",
// "frame T;" for each image (T its first red sample), "end;" when the file is complete.
std::string pdf_pages(const std::string& file) {
    const std::string pdf = ReadBytes(file);
    // A missing header gives a text that equals no expected page list, so the comparison fails
    // with a readable message.
    if (pdf.compare(0, 8, "%PDF-1.4") != 0) return "not a PDF";
    std::string out = "pdf;";
    for (std::size_t at = pdf.find("/Subtype /Image"); at != std::string::npos;
         at = pdf.find("/Subtype /Image", at + 1)) {
        // The stream that follows the image's dictionary holds its samples. The marker is 10
        // characters long, so data + 10 is the first sample; this is the red value only while the
        // stream is stored without compression.
        const std::size_t data = pdf.find(">>\nstream\n", at);
        if (data == std::string::npos) return out + "broken;";
        out += "frame " + std::to_string(static_cast<std::uint8_t>(pdf[data + 10])) + ";";
    }
    // The size test guards the subtraction: for a shorter text the unsigned result would wrap and
    // compare would throw. A document left unfinished lacks the final line and so gets no "end;".
    if (pdf.size() > 6 && pdf.compare(pdf.size() - 6, 6, "%%EOF\n") == 0) out += "end;";
    return out;
}

class MultiPageRun : public Run {
protected:
    void SetUp() override {
        Run::SetUp();
        // Saved before the clearing, as this is the only copy TearDown can restore from.
        m_old_gif = GetFormatCodec(fidGif);
        ClearFormatCodec(fidGif);
        SetFormatCodec(fidGif, fake_gif_read, fake_gif_write);
        m_old_writers = PageWriters();
        // GIF pages go to a stand-in; PDF documents are written by the real writer.
        TPxPageWriters w = m_old_writers;
        w.InsertGIFFrame = fake_gif_insert;
        SetPageWriters(w);
        // Compression 0 leaves the samples readable for pdf_pages.
        settings.PDFCompression = 0;
        // No mark is set, so the value 10 + index of each page reaches the output unchanged.
        run->ApplyAction = nullptr;
    }
    void TearDown() override {
        ClearFormatCodec(fidGif);
        SetFormatCodec(fidGif, m_old_gif.Read, m_old_gif.Write);
        SetPageWriters(m_old_writers);
        // The base fixture is closed last, in the reverse order of SetUp.
        Run::TearDown();
    }
    void ConvertInEveryMode(const std::string& Ext, int Compressions,
                            const std::function<void(int)>& SetCompression,
                            const std::function<int(const std::string&)>& Pages,
                            const std::string& Check, const std::function<void()>& AfterEach = {});
    std::string Source(const std::string& name, int pages) {
        WriteBytes(Path("src/" + name), "GIFSRC " + std::to_string(pages));
        return Path("src/" + name);
    }

private:
    TPxFormatCodec m_old_gif;
    TPxPageWriters m_old_writers;
};

// The first page goes through the format's writer and the two others through the insert function.
// The results list has one entry, although the same file was written to for three pages.
TEST_F(MultiPageRun, OneToOneWritesEveryPageIntoOneFile) {
    settings.DestExt = "GIF";
    EXPECT_TRUE(Convert({Source("a.gif", 3)}));
    EXPECT_EQ(ReadBytes(Path("out/a.gif")), "frame 10;frame 11;frame 12;");
    EXPECT_EQ(host.results, std::vector<std::string>{Path("out/a.gif")});
    EXPECT_TRUE(Logged("  File: " + Path("out/a.gif") + " was updated (new page added)"));
}

// The joined file is named after the first source that could be read, so bad.gif gives neither a
// page nor the name. b.gif adds marks 10 and 11, and c.gif starts again at 10.
TEST_F(MultiPageRun, AllIntoOneStartsAtTheFirstPageRead) {
    settings.DestExt = "GIF";
    settings.MultipageOneToOne = false;
    settings.MultipageAllToOne = true;
    WriteBytes(Path("src/bad.gif"), "broken");
    EXPECT_TRUE(Convert({Path("src/bad.gif"), Source("b.gif", 2), Source("c.gif", 1)}));
    EXPECT_EQ(ReadBytes(Path("out/b.gif")), "frame 10;frame 11;frame 10;");
    EXPECT_EQ(host.results, std::vector<std::string>{Path("out/b.gif")});
    // The three pages come from two sources, and sources are counted, not pages.
    EXPECT_EQ(run->ProcessedCount(), 2);
}

// The common file is the first source itself: the later sources' pages join its own (held
// until the run ends), as that file is being converted onto itself.
TEST_F(MultiPageRun, AllIntoOneOntoTheFirstSourceTakesTheOthersPages) {
    settings.DestExt = "GIF";
    settings.SameAsSource = true;
    settings.MultipageOneToOne = false;
    settings.MultipageAllToOne = true;
    host.answers = {oaYesForAll};
    const std::string first = Source("a.gif", 2);
    EXPECT_TRUE(Convert({first, Source("b.gif", 1)}));
    EXPECT_EQ(ReadBytes(first), "frame 10;frame 11;frame 10;");
    EXPECT_EQ(ReadBytes(Path("src/b.gif")), "GIFSRC 1");
    EXPECT_EQ(run->ProcessedCount(), 2);
}

// Each page into a file of its own beside its 3-page source: the pages get apart by their
// names, and a page named like its source replaces it only once the last page is read.
TEST_F(MultiPageRun, EachPageGetsItsOwnNameAndSparesItsSource) {
    settings.DestExt = "GIF";
    settings.SameAsSource = true;
    settings.MultipageOneToOne = false;
    settings.MultipageSeparately = true;
    const struct {
        const char* name;
        const char* mask;  // empty: no renaming
        const char* source;
        std::vector<std::pair<const char*, const char*>> files;  // name, content
    } kCases[] = {
        {"no renaming",
         "",
         "a.gif",
         {{"a.gif", "GIFSRC 3"},
          {"a_page_01.gif", "frame 10;"},
          {"a_page_02.gif", "frame 11;"},
          {"a_page_03.gif", "frame 12;"}}},
        {"a mask without a page tag",
         "<filename>_x",
         "a.gif",
         {{"a.gif", "GIFSRC 3"},
          {"a_x_page_01.gif", "frame 10;"},
          {"a_x_page_02.gif", "frame 11;"},
          {"a_x_page_03.gif", "frame 12;"}}},
        {"the first page named like its source",
         "a<PAGE:#>",
         "a1.gif",
         {{"a1.gif", "frame 10;"}, {"a2.gif", "frame 11;"}, {"a3.gif", "frame 12;"}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Dir() / "src");
        fs::create_directory(Dir() / "src");
        settings.ModifyFilename = *c.mask != '\0';
        settings.Mask = c.mask;
        host = TestHost();
        host.answers = {oaYesForAll};
        const std::string src = Source(c.source, 3);
        EXPECT_TRUE(Convert({src}));
        EXPECT_FALSE(Logged("  Could not read the file: " + src));
        std::vector<std::string> expected = {"out", "src"};
        for (const auto& [name, content] : c.files) {
            expected.push_back(std::string("src/") + name);
            EXPECT_EQ(ReadBytes(Path(expected.back())), content) << name;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(), expected);
        EXPECT_EQ(host.results.size(), 3u);
    }
}

// Two pages are read and ready before the third fails. The joined file must then be dropped as a
// whole, since replacing the source with part of its pages would lose the rest.
TEST_F(MultiPageRun, OntoItselfWithALaterPageUnreadableKeepsTheSource) {
    settings.DestExt = "GIF";
    settings.SameAsSource = true;
    host.answers = {oaYesForAll};
    // Claims 3 pages, but the reader refuses page 2.
    const std::string src = Source("a.gif", 3);
    ClearFormatCodec(fidGif);
    SetFormatCodec(
        fidGif,
        [](platform::TStream& s, TPxBitmap& b, TIOParamsVals& p, TPxIOProgress& pr,
           TPxReadArgs& a) {
            if (p.GifImageIndex == 2) {
                pr.Abort();
                return;
            }
            fake_gif_read(s, b, p, pr, a);
        },
        fake_gif_write);
    EXPECT_TRUE(Convert({src}));
    EXPECT_TRUE(Logged("  Could not read the file: " + src));
    // The source still has its original text, not "frame 10;frame 11;".
    EXPECT_EQ(ReadBytes(src), "GIFSRC 3");
    EXPECT_EQ(Names(), (std::vector<std::string>{"out", "src", "src/a.gif"}));
}

TEST_F(MultiPageRun, WriterFailureMidFileKeepsTheSource) {
    settings.DestExt = "GIF";
    settings.SameAsSource = true;
    host.answers = {oaYes};
    SetPageWriters({[](TImagingIO& io, const std::string& file) {
                        if (io.Params().GifImageIndex == 2) throw std::runtime_error("disk full");
                        return fake_gif_insert(io, file);
                    },
                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    const std::string src = Source("a.gif", 3);
    EXPECT_TRUE(Convert({src}));
    EXPECT_TRUE(Logged(" Could not save the file: " + src));
    EXPECT_EQ(ReadBytes(src), "GIFSRC 3");
    EXPECT_EQ(Names(), (std::vector<std::string>{"out", "src", "src/a.gif"}));
    EXPECT_EQ(run->ProcessedCount(), 0);
}

TEST_F(MultiPageRun, PdfIsFinishedOnEveryWayOut) {
    settings.DestExt = "PDF";
    const struct {
        const char* name;
        int option;  // 1 one to one, 2 all into one
        bool last_fails;
        bool stop;
        const char* file;
        const char* expected;
    } kCases[] = {
        {"all into one, last file unreadable", 2, true, false, "out/a.pdf",
         "pdf;frame 10;frame 11;frame 10;end;"},
        // The run did not get through its list: the common file keeps what it held.
        {"all into one, stopped", 2, false, true, "out/a.pdf", "old"},
        // Stopped after the first source, whose file is complete.
        {"one to one, stopped", 1, false, true, "out/a.pdf", "pdf;frame 10;frame 11;end;"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Dir() / "out");
        fs::create_directory(Dir() / "out");
        WriteBytes(Path(c.file), "old");
        settings.MultipageOneToOne = c.option == 1;
        settings.MultipageAllToOne = c.option == 2;
        host = TestHost();
        host.answers = {oaYesForAll};
        std::vector<std::string> files = {Source("a.gif", 2), Source("b.gif", 1)};
        if (c.last_fails) WriteBytes(Path("src/c.gif"), "broken");
        files.push_back(Path("src/c.gif"));
        // Stopped in the second file: the first file's pages are what the document keeps.
        if (c.stop)
            host.on_events = [&] {
                if (host.log.back() == "Reading file: " + files[1]) run->RequestStop();
            };
        EXPECT_TRUE(Convert(files));
        const std::string written = ReadBytes(Path(c.file));
        EXPECT_EQ(written == "old" ? written : pdf_pages(Path(c.file)), c.expected);
        EXPECT_FALSE(run->IO().PDFDocumentOpen());
    }
}

// All into one: a page that cannot be saved is left out, as a source that cannot be read is;
// into a single-page format every page goes to a file named with its number.
TEST_F(MultiPageRun, AllIntoOneLeavesOutAFailedPageAndNamesSinglePages) {
    settings.MultipageOneToOne = false;
    settings.MultipageAllToOne = true;
    TPxPageWriters w = PageWriters();
    w.InsertGIFFrame = [](TImagingIO& io, const std::string& file) {
        if (io.WorkBitmap()->GetPixelAsRGB(0, 0).r == 11) throw std::runtime_error("disk full");
        return fake_gif_insert(io, file);
    };
    SetPageWriters(w);
    settings.DestExt = "GIF";
    EXPECT_TRUE(Convert({Source("a.gif", 2), Source("b.gif", 1)}));
    EXPECT_EQ(ReadBytes(Path("out/a.gif")), "frame 10;frame 10;");
    EXPECT_TRUE(Logged(" Could not save the file: " + Path("out/a.gif")));
    EXPECT_EQ(host.results, std::vector<std::string>{Path("out/a.gif")});

    settings.DestExt = "BMP";
    host = TestHost();
    EXPECT_TRUE(Convert({Source("c.gif", 3)}));
    for (int page = 1; page <= 3; ++page)
        EXPECT_EQ(ReadBmp(Path("out/c_page_0" + std::to_string(page) + ".bmp")).tag, 9 + page);
    EXPECT_EQ(host.results.size(), 3u);
}

// The log window's Stop button, heard inside the file in hand: all into one, the common TIF or
// GIF file keeps what it held unless the run got through its list; one to one, the file of a
// source finished before the stop is in place and that of the source in hand keeps the old one.
TEST_F(MultiPageRun, StopButtonLeavesUnfinishedTargetsAlone) {
    const struct {
        const char* name;
        const char* ext;
        int option;   // 1 one to one, 2 all into one
        int stop_in;  // the file during which Stop is pressed (1-based)
        int pages;    // of out/a.*; 0: the old file is kept
    } kCases[] = {
        {"all into one, TIF, first file", "TIF", 2, 1, 0},
        {"all into one, GIF, first file", "GIF", 2, 1, 0},
        {"all into one, TIF, last file", "TIF", 2, 2, 0},
        {"one to one, TIF, in its own file", "TIF", 1, 1, 0},
        {"one to one, TIF, after its file", "TIF", 1, 2, 2},
        {"one to one, GIF, after its file", "GIF", 1, 2, 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Dir() / "out");
        fs::create_directory(Dir() / "out");
        settings.DestExt = c.ext;
        settings.MultipageOneToOne = c.option == 1;
        settings.MultipageAllToOne = c.option == 2;
        const std::string target = Path(std::string("out/a.") + platform::LowerCase(c.ext));
        WriteBytes(target, "old");
        host = TestHost();
        host.answers = {oaYesForAll};
        const std::vector<std::string> files = {Source("a.gif", 2), Source("b.gif", 1)};
        const std::string stop_after =
            "Reading file: " + files[static_cast<std::size_t>(c.stop_in - 1)];
        host.on_events = [&] {
            if (Logged(stop_after)) run->RequestStop();
        };
        EXPECT_TRUE(Convert(files));
        if (c.pages == 0) {
            EXPECT_EQ(ReadBytes(target), "old");
            EXPECT_TRUE(host.results.empty());
        } else if (std::string(c.ext) == "TIF") {
            EXPECT_EQ(CountTIFFPages(target), c.pages);
        } else {
            EXPECT_EQ(ReadBytes(target), "frame 10;frame 11;");
        }
        EXPECT_TRUE(Logged("The conversion was interrupted by user!"));
    }
}

// Two sources of 2 and 1 pages through every multi-page mode and every compression of the
// format: SetCompression picks one, Pages counts a written file's pages, Check asks a peer
// tool (empty: none installed).
void MultiPageRun::ConvertInEveryMode(const std::string& Ext, int Compressions,
                                      const std::function<void(int)>& SetCompression,
                                      const std::function<int(const std::string&)>& Pages,
                                      const std::string& Check,
                                      const std::function<void()>& AfterEach) {
    settings.DestExt = Ext;
    // a.gif has 2 pages and b.gif has 1. One to one gives files of 2 and 1 pages, all into one a
    // single file of 3, and page by page three files of 1 page.
    const struct {
        const char* name;
        int option;              // 1 one to one, 2 all into one, 3 each page on its own
        std::vector<int> pages;  // per file written, in name order
    } kModes[] = {
        {"one to one", 1, {2, 1}}, {"all into one", 2, {3}}, {"page by page", 3, {1, 1, 1}}};
    for (const auto& m : kModes) {
        for (int compression = 0; compression < Compressions; ++compression) {
            SCOPED_TRACE(std::string(m.name) + ", compression " + std::to_string(compression));
            // The folder is emptied for each combination, since the files in it are counted and
            // listed afterwards.
            fs::remove_all(Dir() / "out");
            fs::create_directory(Dir() / "out");
            settings.MultipageOneToOne = m.option == 1;
            settings.MultipageAllToOne = m.option == 2;
            settings.MultipageSeparately = m.option == 3;
            SetCompression(compression);
            // Only page by page needs names with a page number: a_1, a_2 and b_1. Without the
            // number the second page of a.gif would be written over the first.
            settings.ModifyFilename = m.option == 3;
            settings.Mask = "<filename>_<PAGE:#>";
            host = TestHost();
            EXPECT_TRUE(Convert({Source("a.gif", 2), Source("b.gif", 1)}));
            std::vector<std::string> files;
            for (const auto& e : fs::directory_iterator(Dir() / "out"))
                files.push_back(e.path().string());
            // A directory is listed in no particular order, while the expected page counts follow
            // the names.
            std::sort(files.begin(), files.end());
            std::vector<int> pages;
            for (const std::string& f : files) {
                pages.push_back(Pages(f));
                if (!Check.empty()) {
                    EXPECT_EQ(std::system((Check + " '" + f + "' >/dev/null 2>&1").c_str()), 0)
                        << f;
                }
            }
            // Comparing the lists checks the number of files as well as the pages in each.
            EXPECT_EQ(pages, m.pages);
            if (AfterEach) AfterEach();
        }
    }
}

TEST_F(MultiPageRun, PdfOutputInEveryModeAndCompression) {
    // The outside check is made only where the tool is installed; the page counts are checked
    // either way.
    const bool qpdf = std::system("command -v qpdf >/dev/null 2>&1") == 0;
    ConvertInEveryMode(
        "PDF", 5, [this](int c) { settings.PDFCompression = c; },
        [](const std::string& f) {
            // The line break after "/Type /Page" matters: without it "/Type /Pages", the node that
            // groups the pages, would be counted too.
            const std::string pdf = ReadBytes(f);
            int n = 0;
            for (std::size_t at = pdf.find("/Type /Page\n"); at != std::string::npos;
                 at = pdf.find("/Type /Page\n", at + 1))
                ++n;
            return n;
        },
        qpdf ? "qpdf --check" : "", [this] { EXPECT_FALSE(run->IO().PDFDocumentOpen()); });
}

TEST_F(MultiPageRun, TifOutputInEveryModeAndCompression) {
    // With -D tiffinfo also reads the image data, so a strip that cannot be decoded is noticed and
    // not only a bad directory.
    const bool tiffinfo = std::system("command -v tiffinfo >/dev/null 2>&1") == 0;
    ConvertInEveryMode(
        "TIF", 8, [this](int c) { settings.TIFCompression = c; },
        [](const std::string& f) { return CountTIFFPages(f); }, tiffinfo ? "tiffinfo -D" : "");
}

// ---- The batch driver ----

// batch_run over a configuration of `settings` and a list of files; the exit status (-1 when
// the driver did not end by itself) and its log.
struct DriverResult {
    int status = -1;
    std::string log;
};
DriverResult RunDriver(const fs::path& dir, const std::vector<std::string>& files,
                       const std::string& answer, const std::function<void()>& in_child = {}) {
    const std::string exe = std::string(TROVANE_BUILD_DIR) + "/bench/batch_run";
    const std::string cfg = (dir / "job.cfg").string();
    const std::string list_file = (dir / "list.txt").string();
    const std::string log = (dir / "log.txt").string();
    std::string list;
    for (const std::string& f : files) list += f + "\n";
    WriteBytes(list_file, list);
    fs::remove(log);
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        if (!std::freopen(log.c_str(), "w", stdout)) ::_exit(127);
        if (in_child) in_child();
        ::execl(exe.c_str(), exe.c_str(), cfg.c_str(), list_file.c_str(), "--answer",
                answer.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(log)};
}

// Size of a picture file as our reader sees it (0 x 0 when unreadable).
std::pair<int, int> PictureSize(const std::string& path) {
    TPxBitmap b;
    b.SetLocation(pxMemory);
    TImagingIO io;
    io.SetAttachedPxBitmap(&b);
    io.LoadFromFile(path);
    return io.AbortFlag() ? std::pair{0, 0} : std::pair{b.Width(), b.Height()};
}

void WritePicture(const std::string& path, int w, int h) {
    TPxBitmap b;
    FillPicture(b, w, h, TRGB{40, 80, 120}, 9);
    TImagingIO io;
    io.SetAttachedPxBitmap(&b);
    io.SaveToFile(path);
    ASSERT_FALSE(io.AbortFlag()) << path;
}

// photo.png and photo.jpg converted to PNG beside themselves, in either order: photo.png keeps
// its own picture whatever the answer, and the refusal is logged.
TEST_F(Run, BatchDriverNeverGivesASourceAnotherSourcesPicture) {
    const std::string exe = std::string(TROVANE_BUILD_DIR) + "/bench/batch_run";
    if (!fs::exists(exe)) GTEST_SKIP() << "batch_run not built";
    const std::string png = Path("src/photo.png");
    const std::string jpg = Path("src/photo.jpg");
    settings.SameAsSource = true;
    settings.DestExt = "PNG";
    settings.Actions.clear();
    settings.SaveToFile(Path("job.cfg"), kModeConfigFile);
    for (const auto& order : {std::vector<std::string>{png, jpg}, {jpg, png}}) {
        for (const char* answer : {"yes", "yes-all"}) {
            SCOPED_TRACE(order[0] + " first, " + answer);
            WritePicture(png, 4, 3);
            WritePicture(jpg, 8, 6);
            const DriverResult r = RunDriver(Dir(), order, answer);
            EXPECT_EQ(r.status, 3);
            EXPECT_NE(
                r.log.find(" Could not save the file: " + png + " " + run->Messages.NotReadYet),
                std::string::npos)
                << r.log;
            EXPECT_EQ(PictureSize(png), (std::pair{4, 3}));
        }
    }
}

// A failed save says why, after the usual text: a folder we may not write in (as root the
// driver runs as "nobody", as root may write anywhere), a name longer than the file system
// takes, a full disk (a 64 KB tmpfs, when this process may mount one) and a picture wider
// than GIF can store. The target is never left half written.
TEST_F(Run, BatchDriverSaysWhyASaveFailed) {
    const std::string exe = std::string(TROVANE_BUILD_DIR) + "/bench/batch_run";
    if (!fs::exists(exe)) GTEST_SKIP() << "batch_run not built";
    const std::string source = Path("src/a.bmp");
    const std::string wide = Path("src/wide.bmp");
    WritePicture(source, 200, 150);
    WritePicture(wide, 70000, 2);
    fs::create_directory(Dir() / "tmp");
    fs::permissions(Dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(Dir() / "tmp", fs::perms::all);
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        const char* folder;
        std::string mask;  // empty: the source's name
        const char* ext;
        bool wide;
        const char* reason;
    } kCases[] = {
        {"read-only folder", "locked", "", "PNG", false, "Permission denied"},
        {"name too long", "out", std::string(300, 'x'), "PNG", false, "File name too long"},
        {"disk full", "full", "", "BMP", false, "No space left on device"},
        {"too wide for GIF", "out", "", "GIF", true, "the picture is too large for the format"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string folder = Path(c.folder);
        fs::create_directories(folder);
        const bool full = std::string(c.folder) == "full";
        if (full &&
            std::system(
                ("mount -t tmpfs -o size=64k tmpfs '" + folder + "' 2>/dev/null").c_str()) != 0) {
            std::printf("[ SKIPPED  ] %s: this process cannot mount a small tmpfs\n", c.name);
            continue;
        }
        if (std::string(c.folder) == "locked")
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        settings.DestPath = folder + "/";
        settings.DestExt = c.ext;
        settings.ModifyFilename = !c.mask.empty();
        settings.Mask = c.mask;
        settings.Actions.clear();
        settings.SaveToFile(Path("job.cfg"), kModeConfigFile);
        const bool as_nobody = root && std::string(c.folder) == "locked";
        const DriverResult r = RunDriver(Dir(), {c.wide ? wide : source}, "yes", [&] {
            ::setenv("TMPDIR", Path("tmp").c_str(), 1);
            if (as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
        });
        const std::string name = folder + "/" +
                                 (c.mask.empty() ? (c.wide ? "wide" : "a") : c.mask) + "." +
                                 platform::LowerCase(c.ext);
        EXPECT_EQ(r.status, 3) << r.log;
        EXPECT_NE(r.log.find(" Could not save the file: " + name + " (" + c.reason + ")"),
                  std::string::npos)
            << r.log;
        EXPECT_TRUE(fs::is_empty(folder));
        if (full) std::system(("umount '" + folder + "'").c_str());
    }
}

// A link at the target name that points outside the destination: "yes" replaces the link
// with the new file, the file it pointed at stays as it was.
TEST_F(Run, BatchDriverReplacesALinkAtTheTarget) {
    const std::string exe = std::string(TROVANE_BUILD_DIR) + "/bench/batch_run";
    if (!fs::exists(exe)) GTEST_SKIP() << "batch_run not built";
    fs::create_directory(Dir() / "elsewhere");
    const std::string source = Path("src/a.jpg");
    const std::string victim = Path("elsewhere/victim.png");
    WritePicture(source, 8, 6);
    WritePicture(victim, 4, 3);
    fs::create_symlink(victim, Path("out/a.png"));
    settings.DestExt = "PNG";
    settings.Actions.clear();
    settings.SaveToFile(Path("job.cfg"), kModeConfigFile);
    const DriverResult r = RunDriver(Dir(), {source}, "yes");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("[question] File: " + Path("out/a.png") + " already exists."),
              std::string::npos);
    EXPECT_FALSE(fs::is_symlink(Path("out/a.png")));
    EXPECT_EQ(PictureSize(Path("out/a.png")), (std::pair{8, 6}));
    EXPECT_EQ(PictureSize(victim), (std::pair{4, 3}));
}

TEST_F(Run, BatchDriverRunsAConfiguration) {
    const std::string exe = std::string(TROVANE_BUILD_DIR) + "/bench/batch_run";
    if (!fs::exists(exe)) GTEST_SKIP() << "batch_run not built";
    const auto files = Sources(2);
    // Gives the first target an older file, so that one question is certain to be asked.
    WriteBmp(Path("out/1.bmp"), 2, 2, TRGB{}, 99);
    // Without actions the tags of the sources reach the output as they are.
    settings.Actions.clear();
    settings.SaveToFile(Path("job.cfg"), kModeConfigFile);
    // One name ends in a line feed and the other in carriage return and line feed, and an empty
    // line follows; the driver must still find just the two files.
    WriteBytes(Path("list.txt"), files[0] + "\n" + files[1] + "\r\n\n");
    const struct {
        const char* answer;
        // The order of the cases matters: "no" must run first, while the older file with tag 99 is
        // still there; "yes" then replaces it with source 1.
        int tag;
    } kCases[] = {{"no", 99}, {"yes", 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.answer);
        const std::string cmd = exe + " " + Path("job.cfg") + " " + Path("list.txt") +
                                " --answer " + c.answer + " > " + Path("log.txt");
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        const std::string log = ReadBytes(Path("log.txt"));
        EXPECT_NE(log.find("[question] File: " + Path("out/1.bmp") + " already exists. Overwrite?"),
                  std::string::npos);
        EXPECT_NE(log.find("The conversion is complete!"), std::string::npos);
        EXPECT_EQ(ReadBmp(Path("out/1.bmp")).tag, c.tag);
        // This must hold in both rounds: the target is absent in the first, and in the second it
        // already holds the picture of the same source.
        EXPECT_EQ(ReadBmp(Path("out/2.bmp")).tag, 2);
    }
    // An outside reader takes what the driver wrote.
    const std::string identify =
        "identify -format %w,%h,%z " + Path("out/2.bmp") + " > " + Path("id.txt");
    // If the tool is missing the shell returns a non-zero status and the check is passed over.
    if (std::system(identify.c_str()) == 0) {
        EXPECT_EQ(ReadBytes(Path("id.txt")), "4,3,8");
    }
    WriteBytes(Path("empty.txt"), "");
    // A list without files must not end with status 0.
    EXPECT_NE(std::system(
                  (exe + " " + Path("job.cfg") + " " + Path("empty.txt") + " > /dev/null").c_str()),
              0);
}

// A FIFO in the list is no picture: with no writer at its other end an ordinary open() would
// wait for ever. It is logged as unreadable and the run goes on.
TEST_F(Run, BatchDriverSkipsAFifo) {
    const std::string exe = std::string(TROVANE_BUILD_DIR) + "/bench/batch_run";
    if (!fs::exists(exe)) GTEST_SKIP() << "batch_run not built";
    const auto files = Sources(1);
    const std::string fifo = Path("src/pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    settings.Actions.clear();
    settings.SaveToFile(Path("job.cfg"), kModeConfigFile);
    // The FIFO comes first, so the picture behind it is converted only if the run gets past it.
    WriteBytes(Path("list.txt"), fifo + "\n" + files[0] + "\n");
    const std::string cmd = "timeout 60 " + exe + " " + Path("job.cfg") + " " + Path("list.txt") +
                            " > " + Path("log.txt");
    const int status = std::system(cmd.c_str());
    // The exit status has a meaning only when the process ended by itself, so that is asserted
    // first.
    ASSERT_TRUE(WIFEXITED(status));
    // timeout returns 124 when it had to end the command after its 60 seconds.
    EXPECT_NE(WEXITSTATUS(status), 124) << "the run hung";
    EXPECT_EQ(WEXITSTATUS(status), 3);  // a file failed
    const std::string log = ReadBytes(Path("log.txt"));
    EXPECT_NE(log.find("  Could not read the file: " + fifo), std::string::npos) << log;
    EXPECT_NE(log.find("The conversion is complete!"), std::string::npos);
    EXPECT_EQ(ReadBmp(Path("out/1.bmp")).tag, 1);
}

// SIGKILL at any moment of a run leaves no file behind: neither beside the targets (a source
// converted onto itself included) nor a row store in the temporary folder. The target is the
// old file or the complete new one.
TEST_F(Run, BatchDriverKilledMidSaveLeavesNothingBehind) {
    const std::string exe = std::string(TROVANE_BUILD_DIR) + "/bench/batch_run";
    if (!fs::exists(exe)) GTEST_SKIP() << "batch_run not built";
    // This folder becomes the temporary folder of the driver, so that what it leaves there shows
    // up in the same list of names as the targets.
    fs::create_directory(Dir() / "tmp");
    const std::string source = Path("src/big.png");
    {
        TPxBitmap b;
        FillPicture(b, 2000, 2000, TRGB{90, 120, 150}, 7);
        // The products are cut to 8 bits, for example 20 * 13 = 260 becomes 4, which gives a busy
        // pattern in place of one flat colour. Column 0 is left out, so the tag in the top-left
        // pixel survives.
        for (int y = 0; y < 2000; ++y)
            for (int x = 1; x < 2000; ++x)
                b.SetPixelRGB(
                    x, y,
                    TRGB{static_cast<std::uint8_t>(x * y), static_cast<std::uint8_t>(x + y), 9});
        TImagingIO io;
        io.SetAttachedPxBitmap(&b);
        io.SaveToFile(source);
        ASSERT_FALSE(io.AbortFlag());
    }
    // Kept so that each round can start from the same bytes.
    const std::string original = ReadBytes(source);
    settings.SameAsSource = true;
    settings.DestExt = "PNG";
    settings.Actions.clear();
    settings.SaveToFile(Path("job.cfg"), kModeConfigFile);
    WriteBytes(Path("list.txt"), source + "\n");
    // The moments are spread out to reach different stages, from the first reading to the save or
    // even a finished run; the checks below accept the old and the new file alike.
    for (const int delay_ms : {0, 20, 60, 150, 400}) {
        SCOPED_TRACE(delay_ms);
        fs::remove(Path("log.txt"));  // the last round's lines must not count for this one
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through exec or _exit and never returns into the test, whose clean-up
        // would otherwise delete the parent's folder. Status 127 tells that the driver was not
        // started.
        if (pid == 0) {
            ::setenv("TMPDIR", Path("tmp").c_str(), 1);
            if (!std::freopen(Path("log.txt").c_str(), "w", stdout)) ::_exit(127);
            ::execl(exe.c_str(), exe.c_str(), Path("job.cfg").c_str(), Path("list.txt").c_str(),
                    "--answer", "yes", nullptr);
            ::_exit(127);
        }
        // From the moment the source is being read.
        for (int i = 0;
             i < 2000 && ReadBytes(Path("log.txt")).find("Reading file:") == std::string::npos; ++i)
            ::usleep(1000);
        ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
        ::kill(pid, SIGKILL);
        // The child has to be waited for before the folder is listed: until it is gone, its files
        // may still be there.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The full list of names is compared, so an extra file in any of the folders fails the
        // test, while the source must be present at each moment.
        std::vector<std::string> names = Names();
        // Qt's runtime folder, made under TMPDIR.
        std::erase_if(names, [](const std::string& n) { return n.rfind("tmp/runtime-", 0) == 0; });
        EXPECT_EQ(names, (std::vector<std::string>{"job.cfg", "list.txt", "log.txt", "out", "src",
                                                   "src/big.png", "tmp"}));
        // The old file or the complete new one.
        TPxBitmap b;
        TImagingIO io;
        io.SetAttachedPxBitmap(&b);
        io.LoadFromFile(source);
        // A half-written PNG would fail to load or would not have the full width.
        EXPECT_FALSE(io.AbortFlag());
        EXPECT_EQ(b.Width(), 2000);
        // A finished run has replaced the source, so it is put back for the next delay.
        WriteBytes(source, original);
    }
}

// Starts batch_run on a configuration and a list with its log in `log` (and TMPDIR at
// `tmp_dir` when one is given), lets it read into its first file and sends it `sig` 0.3 s
// later. Its wait status, or -1 when it did not stop within 30 s (a run that ignored the
// signal would go on for minutes: it is killed then); `watch` is called at each wait step.
int SignalledBatchRun(const std::string& exe, const std::string& job, const std::string& list,
                      const std::string& log, int sig, const std::string& tmp_dir,
                      const std::function<void(pid_t)>& watch) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!tmp_dir.empty()) ::setenv("TMPDIR", tmp_dir.c_str(), 1);
        if (!std::freopen(log.c_str(), "w", stdout)) ::_exit(127);
        ::execl(exe.c_str(), exe.c_str(), job.c_str(), list.c_str(), nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 5000 && ReadBytes(log).find("Reading file:") == std::string::npos; ++i)
        ::usleep(1000);
    ::usleep(300000);  // well into the operation
    ::kill(pid, sig);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 3000 && (done = ::waitpid(pid, &status, WNOHANG)) == 0; ++i) {
        if (watch) watch(pid);
        ::usleep(10000);
    }
    if (done != 0) return status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// SIGINT or SIGTERM in the middle of a huge resize: the operation ends at its next row band,
// the unfinished picture is not written, the run stops before the next file and says so, and
// the exit status tells that not every file was converted.
TEST_F(Run, BatchDriverStopsAHugeResizeOnASignal) {
    const std::string exe = std::string(TROVANE_BUILD_DIR) + "/bench/batch_run";
    if (!fs::exists(exe)) GTEST_SKIP() << "batch_run not built";
    const auto files = Sources(2);
    settings.Actions = {"Resize(20000;20000;0;0)"};
    settings.SaveToFile(Path("job.cfg"), kModeConfigFile);
    WriteBytes(Path("list.txt"), files[0] + "\n" + files[1] + "\n");
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        fs::remove(Path("log.txt"));  // the last round's lines must not count for this one
        const int status = SignalledBatchRun(exe, Path("job.cfg"), Path("list.txt"),
                                             Path("log.txt"), sig, "", nullptr);
        if (status == -1) {
            ADD_FAILURE() << "the run did not stop";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3);
        const std::string log = ReadBytes(Path("log.txt"));
        EXPECT_NE(log.find("The conversion was interrupted by user!"), std::string::npos) << log;
        EXPECT_EQ(log.find("Reading file: " + files[1]), std::string::npos);
        EXPECT_FALSE(fs::exists(Path("out/1.bmp")));
    }
}

// The largest store of picture rows the process holds in `folder` (bytes on disk of its open
// files there, unnamed ones included), 0 when it has none.
std::int64_t RowStoreBytes(pid_t pid, const std::string& folder) {
    std::int64_t most = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(e.path(), ec).string();
        struct stat st {};
        if (!ec && target.rfind(folder, 0) == 0 && ::stat(e.path().c_str(), &st) == 0)
            most = std::max<std::int64_t>(most, static_cast<std::int64_t>(st.st_blocks) * 512);
    }
    return most;
}

// SIGINT while a resize to 100000 x 100000 fills its temporary file (30 GB of rows): the
// resize ends at its next rows and its unfinished result is dropped, not copied into the
// picture's own file, so the store stays far below the full size; the action is logged as
// stopped.
TEST_F(Run, BatchDriverStopsAResizeInATemporaryFile) {
    const std::string exe = std::string(TROVANE_BUILD_DIR) + "/bench/batch_run";
    if (!fs::exists(exe)) GTEST_SKIP() << "batch_run not built";
    constexpr std::int64_t kFull = std::int64_t{100000} * 300000;
    fs::create_directory(Dir() / "tmp");
    const fs::space_info room = fs::space(Dir() / "tmp");
    // With less room the rows would go to memory, which is not what this is about.
    if (static_cast<std::int64_t>(room.available) < kFull + (kFull >> 3))
        GTEST_SKIP() << "no room for the rows in the temporary folder";
    const auto files = Sources(1);
    settings.Actions = {"Resize(100000;100000;0;0)"};
    settings.SaveToFile(Path("job.cfg"), kModeConfigFile);
    WriteBytes(Path("list.txt"), files[0] + "\n");
    std::int64_t most = 0;
    const int status = SignalledBatchRun(
        exe, Path("job.cfg"), Path("list.txt"), Path("log.txt"), SIGINT, Path("tmp"),
        [&](pid_t pid) { most = std::max(most, RowStoreBytes(pid, Path("tmp"))); });
    if (status == -1) ADD_FAILURE() << "the run did not stop";
    EXPECT_LT(most, kFull / 4);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const std::string log = ReadBytes(Path("log.txt"));
    EXPECT_NE(log.find("  Action: Resize.....Stopped"), std::string::npos) << log;
    EXPECT_NE(log.find("The conversion was interrupted by user!"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("out/1.bmp")));
}

}  // namespace
}  // namespace trovane
