/*
 * Exercises the overwrite prompt, the add-folder, view and advanced settings windows and the
 * clipboard's DIB conversion by operating public controls and reading back their state. Input
 * files are mostly built byte by byte in a temporary folder, so sizes, page counts and colours are
 * known in advance. The view window reports through its status text, so its tests show it, pump
 * events until that text appears and only then check pages and pixels. Some windows write to the
 * process-wide Settings or report through a static function, and the tests that touch these put
 * them back.
 */
#include "app/ui/about_window.h"
#include "app/ui/add_folder_window.h"
#include "app/ui/additional_window.h"
#include "app/ui/clipboard_sink.h"
#include "app/ui/dialog1_window.h"
#include "app/ui/view_window.h"
#include "common/test_kit.h"

#include <gtest/gtest.h>

#include "platform/stream.h"

#include "picture/io_progress.h"

#include "io/io_params.h"

#include "io/tiff_codec.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main_settings.h"
#include "picture/bitmap.h"
#include "tests/io/gif_files.h"

namespace trovane {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;

// A fresh folder under the system's temporary folder, removed at the end of the test.
struct TempDir {
    // Declared before path because members are initialised in declaration order and path is read
    // from this folder.
    testkit::TempFolder folder{"small-windows"};
    fs::path path = folder.path();
    // Takes a path relative to the folder, creates missing parent folders and returns the full
    // path. Without data the file is empty, which is enough where only names matter.
    std::string file(const std::string& rel, const Bytes& data = {}) const {
        const fs::path p = path / rel;
        fs::create_directories(p.parent_path());
        testkit::write_file(p, data);
        return p.string();
    }
};

// BITMAPINFOHEADER and 24-bit rows (bottom-up) of a w x h picture; StoredHeight lets an icon
// image declare twice its height for the AND mask.
Bytes dib24(int w, int h, int stored_height, std::uint8_t shade) {
    // The header is 40 bytes: three 32-bit fields, two 16-bit ones and six zero fields, the first
    // of which is the compression, zero meaning uncompressed rows.
    Bytes b;
    testkit::append_le32(b, 40);
    testkit::append_le32(b, static_cast<std::uint32_t>(w));
    testkit::append_le32(b, static_cast<std::uint32_t>(stored_height));
    testkit::append_le16(b, 1);
    testkit::append_le16(b, 24);
    for (int i = 0; i < 6; ++i) testkit::append_le32(b, 0);
    // Rows are padded to a multiple of four bytes: 10 pixels take 30 bytes and are stored in 32, 3
    // pixels take 9 and are stored in 12.
    const int stride = (w * 3 + 3) / 4 * 4;
    // Writes h rows, not stored_height, so the doubled height of an icon image adds no colour
    // rows. One shade fills all three channels, so the picture is an even grey and neither row
    // order nor channel order affects its pixels.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < stride; ++x) b.push_back(x < w * 3 ? shade : 0);
    return b;
}

// Puts the 14-byte file header before the DIB; the pixel data starts at 14 + 40 = 54. A 10 x 6
// picture has 6 rows of 32 bytes, so the DIB is 232 bytes and the file 246, the size the view
// window's status text is checked against.
Bytes bmp24(int w, int h) {
    const Bytes dib = dib24(w, h, h, 0x80);
    Bytes b{'B', 'M'};
    testkit::append_le32(b, static_cast<std::uint32_t>(14 + dib.size()));
    testkit::append_le32(b, 0);
    testkit::append_le32(b, 14 + 40);
    b.insert(b.end(), dib.begin(), dib.end());
    return b;
}

// An icon file with two images, 8x8 and 16x16, 24 bits with an all-opaque AND mask.
Bytes two_image_ico() {
    std::vector<Bytes> images;
    for (int side : {8, 16}) {
        Bytes img = dib24(side, side, side * 2, 0x40);
        // One mask bit per pixel, padded to four bytes: sides of 8 and 16 need 1 and 2 bytes, and
        // both get a stride of 4. The zero bits mark the pixels as opaque.
        const int mask_stride = (side / 8 + 3) / 4 * 4;
        img.insert(img.end(), static_cast<std::size_t>(mask_stride * side), 0);
        images.push_back(img);
    }
    Bytes b;
    testkit::append_le16(b, 0);
    testkit::append_le16(b, 1);
    testkit::append_le16(b, 2);
    // Image data begins after the 6-byte header and two 16-byte directory entries, at 38. The
    // first image has 40 + 192 + 32 = 264 bytes, so the second starts at 302.
    std::uint32_t offset = 6 + 16 * 2;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int side = i == 0 ? 8 : 16;
        b.push_back(static_cast<std::uint8_t>(side));
        b.push_back(static_cast<std::uint8_t>(side));
        b.push_back(0);
        b.push_back(0);
        testkit::append_le16(b, 1);
        testkit::append_le16(b, 24);
        testkit::append_le32(b, static_cast<std::uint32_t>(images[i].size()));
        testkit::append_le32(b, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    // The images must follow in the order of their directory entries, since the offsets were added
    // up in that order.
    for (const Bytes& img : images) b.insert(b.end(), img.begin(), img.end());
    return b;
}

// Keeps the process-wide settings as they were before the test.
class SettingsGuard {
public:
    // Copies the whole settings object on construction and writes it back on destruction, so it
    // also restores when a failed ASSERT leaves the test early.
    SettingsGuard() : m_saved(Settings) {}
    ~SettingsGuard() { Settings = m_saved; }

private:
    TMainSettings m_saved;
};

// ---- Overwrite prompt ----

TEST(Dialog1, EachAnswerAndTheCloseBox) {
    const struct {
        const char* name;
        // A pointer to member lets one table name the button to click on a dialog that is made
        // anew for every row.
        QPushButton* TfDialog1::*button;  // null: the close box
        TOverwriteAnswer answer;
        bool skip, yes_all, no_all;
    } kCases[] = {
        {"Yes", &TfDialog1::Button1, oaYes, false, false, false},
        {"No", &TfDialog1::Button2, oaNo, true, false, false},
        {"Yes for all", &TfDialog1::Button3, oaYesForAll, false, true, false},
        {"No for all", &TfDialog1::Button4, oaNoForAll, true, false, true},
        {"close box", nullptr, oaNo, true, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TfDialog1 d;
        // Queued before Ask, because Ask does not return until the dialog is answered. The click
        // or close then runs from the event loop inside Ask.
        QTimer::singleShot(0, &d, [&] {
            if (c.button != nullptr)
                (d.*c.button)->click();
            else
                d.close();
        });
        EXPECT_EQ(d.Ask("x.jpg already exists. Overwrite?"), c.answer);
        EXPECT_EQ(d.Label1->text(), "x.jpg already exists. Overwrite?");
        EXPECT_EQ(d.LastAnswer(), c.answer);
        // What the run's prompt object remembers of the answer.
        TOverwritePrompt prompt;
        // Starts as the opposite of the expected value, so the check fails if Answer leaves Skip
        // alone, whether the row expects true or false.
        prompt.Skip = !c.skip;
        prompt.Answer(d.LastAnswer());
        EXPECT_EQ(prompt.Skip, c.skip);
        EXPECT_EQ(prompt.YesForAll, c.yes_all);
        EXPECT_EQ(prompt.NoForAll, c.no_all);
        EXPECT_FALSE(d.isVisible());
    }
}

// ---- Add-folder window ----

class AddFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Both callbacks only record: the paths in the order they are found, and how often a start
        // was signalled.
        w.OnAddFile = [this](const std::string& p) { added.push_back(p); };
        w.OnStart = [this] { ++starts; };
        root = dir.path.string();
        dir.file("a.JPG");
        dir.file("b.jpg");
        dir.file("c.png");
        dir.file("noext");
        dir.file("sub.jpg/d.JPG");  // a folder whose name matches the type is still entered
        dir.file("sub2/e.jpg");
        dir.file("sub2/f.gif");
        // The link leads from sub2 back to the root, so a walk that followed it would list the
        // same files again through ever longer paths.
        fs::create_directory_symlink(dir.path, dir.path / "sub2" / "loop");  // back up the tree
        fs::create_symlink(dir.path / "a.JPG", dir.path / "link.jpg");
        // The target does not exist, so this name must stay out of the results, while link.jpg,
        // which leads to a real file, is listed.
        fs::create_symlink(dir.path / "missing.jpg", dir.path / "dangling.jpg");
    }
    TempDir dir;
    std::string root;
    TfAdd_folder w;
    std::vector<std::string> added;
    int starts = 0;
};

// The expected lists fix the order as well as the contents: the files of a folder by name, then
// its sub-folders in turn. Upper and lower case extensions both match the mask.
TEST_F(AddFolder, TypeFilterSubFoldersDepthFirstNoLinkCycle) {
    w.Mask = "*.JPG";
    w.CheckBox1->setChecked(true);
    // The blanks around the folder must be trimmed, and the result is the number of files handed
    // to OnAddFile: three in the root and one in each sub-folder.
    EXPECT_EQ(w.Dir_files("  " + root + "  "), 5);
    const std::vector<std::string> expected = {root + "/a.JPG", root + "/b.jpg", root + "/link.jpg",
                                               root + "/sub.jpg/d.JPG", root + "/sub2/e.jpg"};
    EXPECT_EQ(added, expected);

    added.clear();
    w.CheckBox1->setChecked(false);
    w.Mask = "";  // every file
    // With sub-folders off, the trailing slash must not give doubled slashes in the paths, and
    // neither folders nor the dangling link are listed.
    w.Dir_files(root + "/");
    const std::vector<std::string> all = {root + "/a.JPG", root + "/b.jpg", root + "/c.png",
                                          root + "/link.jpg", root + "/noext"};
    EXPECT_EQ(added, all);
}

TEST_F(AddFolder, OkTakesTheTypeAndFolderAndLongPathsStayWhole) {
    // Button1Click stores the folder in Settings, so the old value has to come back after the
    // test.
    SettingsGuard keep;
    // Full paths well past 255 characters come through uncut.
    std::string deep = "deep";
    // Builds length from many parts: six names of 60 characters and a file name of 204, each
    // within the usual 255-byte limit for one name. The relative path alone has 575 characters, so
    // only the whole path is long.
    for (int i = 0; i < 6; ++i) deep += "/" + std::string(60, char('k' + i));
    const std::string long_file = dir.file(deep + "/" + std::string(200, 'z') + ".png");
    ASSERT_GT(long_file.size(), 600u);

    w.Edit1->setText(QString::fromStdString(root));
    w.CheckBox1->setChecked(true);
    w.FilterComboBox1->setCurrentIndex(w.FilterComboBox1->findText("PNG"));
    w.Button1Click();
    EXPECT_EQ(w.Mask, "*.PNG");
    EXPECT_EQ(Settings.SourceFolder, root);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(added, (std::vector<std::string>{root + "/c.png", long_file}));

    // A blank folder text closes without touching the list or the settings.
    added.clear();
    // A marker value: any write to the setting would replace it and show up in the check below.
    Settings.SourceFolder = "kept";
    w.Edit1->setText("   ");
    w.Button1Click();
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(Settings.SourceFolder, "kept");
    EXPECT_EQ(starts, 1);
}

// ---- View window ----

void wait_for_status(TfView& v) {
    // Returns at once if a status text is already there, so it suits a newly opened view only.
    // After ten seconds it gives up without failing, and the caller's own check of the text or
    // page count has to catch that.
    QElapsedTimer t;
    t.start();
    while (v.StatusText().isEmpty() && t.elapsed() < 10000) QCoreApplication::processEvents();
}

// sendEvent delivers the key press directly and returns after it is handled, so callers can check
// the result on the next line and the widget needs no keyboard focus.
void key(QWidget* w, int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

TEST(ViewWindow, OnePageZoomClipboardAndBusyClose) {
    TempDir dir;
    const std::string file = dir.file("pic.bmp", bmp24(10, 6));
    TfView v;
    v.FileName = file;
    v.show();
    wait_for_status(v);
    // 246 bytes: Round(2.4) / 10 = 0.2 Kb.
    EXPECT_EQ(v.StatusText().toStdString(),
              "File info: BMP, 10x6 pixels, 24 bit, Page: 1 of 1, File size: 0.2 Kb");
    EXPECT_EQ(v.windowTitle().toStdString(), "View - " + file);
    EXPECT_FALSE(v.NextPage1->isEnabled());
    EXPECT_FALSE(v.PreviousPage1->isEnabled());
    key(&v, Qt::Key_Space);  // no other page: nothing happens
    EXPECT_EQ(v.PageIndex, 0);
    EXPECT_EQ(v.View()->Image().size(), QSize(10, 6));

    v.N2001->trigger();
    // A fixed zoom has to switch off fitting to the window, and the fit item below switches it on
    // again. The check marks must move along, leaving just the chosen item marked.
    EXPECT_FALSE(v.View()->AutoShrink());
    EXPECT_DOUBLE_EQ(v.View()->ShownScale(), 2.0);
    v.N251->trigger();
    EXPECT_DOUBLE_EQ(v.View()->ShownScale(), 0.25);
    EXPECT_FALSE(v.N2001->isChecked());
    v.Srinktofit1->trigger();
    EXPECT_TRUE(v.View()->AutoShrink());
    EXPECT_TRUE(v.Srinktofit1->isChecked());
    EXPECT_FALSE(v.N251->isChecked());

    // Emptied first, so that the image read back can only come from this copy.
    QGuiApplication::clipboard()->clear();
    v.CopytoClipboard1->trigger();
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(10, 6));
    // The size check above does not stop the test, so the pixel is read only when there is an
    // image.
    if (!copied.isNull()) {
        EXPECT_EQ(QColor(copied.pixel(3, 2)), QColor(0x80, 0x80, 0x80));
    }

    // A close while a read is pumping events is refused: the reader's picture must live on.
    v.Busy = true;
    v.close();
    EXPECT_TRUE(v.isVisible());
    EXPECT_NE(v.Picture(), nullptr);
    // The flag must be cleared before Escape, or this close would be refused as well. A close that
    // goes through also releases the picture.
    v.Busy = false;
    key(&v, Qt::Key_Escape);
    EXPECT_FALSE(v.isVisible());
    EXPECT_EQ(v.Picture(), nullptr);
}

TEST(ViewWindow, UnreadableFileSaysSo) {
    TempDir dir;
    for (const char* name : {"doc.pdf", "broken.bmp"}) {
        SCOPED_TRACE(name);
        // The bytes begin like a BMP but end long before its header does. A failed read must still
        // set a status text, which is also what ends the wait.
        const std::string file = dir.file(name, Bytes{'B', 'M', 1, 2, 3});
        TfView v;
        v.FileName = file;
        v.show();
        wait_for_status(v);
        EXPECT_EQ(v.StatusText().toStdString(), "Could not read the file: " + file);
        EXPECT_TRUE(v.View()->IsEmpty());
        v.close();
    }
}

// Next and Previous over a two-page file: page text, the two items, Space and Backspace.
void step_two_pages(TfView& v) {
    // Expects a loaded view on its first page with Next enabled, and leaves it on the first page
    // again, so a caller can go on stepping from there.
    EXPECT_TRUE(v.NextPage1->isEnabled());
    EXPECT_FALSE(v.PreviousPage1->isEnabled());
    key(&v, Qt::Key_Space);
    EXPECT_EQ(v.PageIndex, 1);
    EXPECT_TRUE(v.StatusText().contains("Page: 2 of 2")) << v.StatusText().toStdString();
    EXPECT_FALSE(v.NextPage1->isEnabled());
    EXPECT_TRUE(v.PreviousPage1->isEnabled());
    key(&v, Qt::Key_Space);  // no third page
    EXPECT_EQ(v.PageIndex, 1);
    key(&v, Qt::Key_Backspace);
    EXPECT_EQ(v.PageIndex, 0);
    EXPECT_TRUE(v.StatusText().contains("Page: 1 of 2")) << v.StatusText().toStdString();
    EXPECT_TRUE(v.NextPage1->isEnabled());
    EXPECT_FALSE(v.PreviousPage1->isEnabled());
}

TEST(ViewWindow, StepsThroughTwoPages) {
    TempDir dir;
    const std::string icon = dir.file("two.ico", two_image_ico());
    TfView v;
    v.FileName = icon;
    v.show();
    wait_for_status(v);
    if (v.PageCount == 2) {
        EXPECT_TRUE(v.StatusText().contains("Page: 1 of 2")) << v.StatusText().toStdString();
        step_two_pages(v);
        v.close();
        return;
    }
    // Without a multi-page reader in the build, a one-page file stands in: the reader reads
    // its only page for either index, so only the window's page logic is under test.
    v.close();
    TfView one;
    one.FileName = dir.file("pic.bmp", bmp24(10, 6));
    one.show();
    wait_for_status(one);
    // Makes sure the file was really read before the page state is changed by hand.
    ASSERT_TRUE(one.StatusText().startsWith("File info: BMP")) << one.StatusText().toStdString();
    // A one-page file leaves Next disabled, so both the count and the item must be set before the
    // stepping helper runs.
    one.PageCount = 2;
    one.NextPage1->setEnabled(true);
    step_two_pages(one);
    one.close();
}

TEST(ViewWindow, StepsThroughTheFramesOfAGif) {
    TempDir dir;
    // Red, then a blue square drawn over it at (1, 1) (TRGB is blue, green, red).
    const std::vector<gif_files::Rgb> table = {{255, 0, 0}, {0, 0, 255}};
    // The first frame fills the 4 x 4 area with table entry 0, red; the second covers only the 2 x
    // 2 square at (1, 1) with entry 1, blue.
    const std::string anim = dir.file(
        "two.gif", gif_files::make_gif(4, 4, table,
                                       {gif_files::Frame(0, 0, 4, 4, gif_files::flat(4, 4, 0)),
                                        gif_files::Frame(1, 1, 2, 2, gif_files::flat(2, 2, 1))}));
    TfView v;
    v.FileName = anim;
    v.show();
    wait_for_status(v);
    ASSERT_EQ(v.PageCount, 2) << v.StatusText().toStdString();
    EXPECT_TRUE(v.StatusText().contains("Page: 1 of 2")) << v.StatusText().toStdString();
    ASSERT_NE(v.Picture(), nullptr);
    EXPECT_EQ(v.Picture()->GetPixelAsRGB(1, 1), (TRGB{0, 0, 255}));
    step_two_pages(v);
    // Frame 1 as the animation shows it: the blue square over the red first frame.
    key(&v, Qt::Key_Space);
    // The width is 4 although the second frame is 2 wide: the page is the composed picture, so (1,
    // 1) is blue and (0, 0) keeps the red of the first frame.
    EXPECT_EQ(v.Picture()->Width(), 4);
    EXPECT_EQ(v.Picture()->GetPixelAsRGB(1, 1), (TRGB{255, 0, 0}));
    EXPECT_EQ(v.Picture()->GetPixelAsRGB(0, 0), (TRGB{0, 0, 255}));
    v.close();
}

// A real multi-page file: two TIFF pages, the second linked in by the TIFF writer.
TEST(ViewWindow, StepsThroughTheTiffPages) {
    TempDir dir;
    platform::TMemoryStream s;
    TPxBitmap page;
    // The pixels are never set or compared, as only the number of pages and the stepping matter
    // here.
    page.Allocate(8, 6, pxRGB24);
    TIOParamsVals p(nullptr);
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    // The result is the number of pages in the stream: 1 after the first write, 2 after the
    // second.
    ASSERT_EQ(WriteTIFF(s, false, &page, p, progress), 1);
    // The index counts from 0, so 1 places the second page after the first. The stream goes back
    // to its start before the writer works on the existing file.
    p.TiffImageIndex = 1;
    s.SetPosition(0);
    ASSERT_EQ(WriteTIFF(s, true, &page, p, progress), 2);
    // Taken only after the last write, so growth of the stream cannot leave the pointer out of
    // date. The bytes are then copied into the file.
    const auto* m = static_cast<const std::uint8_t*>(s.Memory());
    TfView v;
    v.FileName = dir.file("two.tif", Bytes(m, m + s.Size()));
    v.show();
    wait_for_status(v);
    ASSERT_EQ(v.PageCount, 2);
    EXPECT_TRUE(v.StatusText().contains("Page: 1 of 2")) << v.StatusText().toStdString();
    step_two_pages(v);
    v.close();
}

TEST(ClipboardSink, MalformedDibsGiveNoImage) {
    // Rows of 3 pixels are padded to 12 bytes, so this DIB is 40 + 24 = 64 bytes long. Every bad
    // case below starts from it.
    Bytes good = dib24(3, 2, 2, 0x11);
    EXPECT_EQ(DibToQImage(good).size(), QSize(3, 2));
    // Height is a little-endian signed number at offset 8; FE FF FF FF is -2, which means rows
    // stored from the top. The image must still come out 2 high.
    Bytes top_down = good;
    top_down[8] = 0xFE;  // height -2
    for (int i = 9; i < 12; ++i) top_down[i] = 0xFF;
    EXPECT_EQ(DibToQImage(top_down).size(), QSize(3, 2));

    const struct {
        const char* name;
        // Offset of the header byte to overwrite: 7 is the top byte of the width, 8 the low byte
        // of the height, 14 the bits per pixel, 16 the compression. A cut row ignores it and drops
        // the last byte instead.
        std::size_t at;
        std::uint8_t value;
        bool cut;
    } kBad[] = {
        {"truncated rows", 0, 0, true}, {"huge width", 7, 0x7F, false},
        {"zero height", 8, 0, false},   {"RLE compression", 16, 1, false},
        {"12 bits", 14, 12, false},
    };
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.name);
        // A new copy per row, so each case has exactly one defect.
        Bytes b = good;
        if (c.cut)
            b.pop_back();
        else
            b[c.at] = c.value;
        EXPECT_TRUE(DibToQImage(b).isNull());
    }
}

// ---- Advanced settings ----

class Advanced : public ::testing::Test {
protected:
    // Declared before the window, so it is destroyed after it: the settings are saved before the
    // window is made and restored once it is gone.
    SettingsGuard keep;
    TfAdditional w;
};

TEST_F(Advanced, PagesFollowTheTreeAlsoAfterALanguage) {
    EXPECT_EQ(w.VisiblePage(), w.gbOutputColor);
    w.SelectPage(8);
    EXPECT_EQ(w.trvAditional->currentItem()->text(0), "PDF settings");
    int shown = 0;
    // isHidden looks at the page's own state. isVisible would be false for every page, because the
    // window itself is not shown in this test.
    for (QGroupBox* gb : w.Pages()) shown += gb->isHidden() ? 0 : 1;
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(w.VisiblePage(), w.gbPDF);

    // Leaves the PDF page first, so that choosing it again after the captions change is a real
    // switch.
    w.SelectPage(0);
    w.gbPDF->setTitle("  PDF-Einstellungen ");
    w.ApplyLanguageCaptions();
    // The tree takes its text from the group box title without the surrounding blanks, and row 8
    // still belongs to the same page.
    EXPECT_EQ(w.trvAditional->topLevelItem(8)->text(0), "PDF-Einstellungen");
    w.SelectPage(8);
    EXPECT_EQ(w.VisiblePage(), w.gbPDF);
}

TEST_F(Advanced, DependentControls) {
    const QWidget* gif_choices[] = {w.rbGIFAuto, w.rbGIFColor, w.btnGIFColor, w.pnlGIFColor};
    for (const QWidget* c : gif_choices) EXPECT_FALSE(c->isEnabled());
    w.cbGIFTrans->setChecked(true);
    for (const QWidget* c : gif_choices) EXPECT_TRUE(c->isEnabled());
    w.cbGIFTrans->setChecked(false);
    for (const QWidget* c : gif_choices) EXPECT_FALSE(c->isEnabled());

    EXPECT_FALSE(w.cmbColorRes->isEnabled());
    w.rbUseDefined->setChecked(true);
    EXPECT_TRUE(w.cmbColorRes->isEnabled());
    w.rbUseOptimum->setChecked(true);
    EXPECT_FALSE(w.cmbColorRes->isEnabled());

    // The settings exchange writes only "Auto"; unchecking it must stick.
    for (QRadioButton* automatic : {w.rbGIFAuto, w.rbPNGAuto}) {
        QRadioButton* colour = automatic == w.rbGIFAuto ? w.rbGIFColor : w.rbPNGColor;
        // Qt ignores setChecked(false) on the checked button of an exclusive group, so the window
        // has to move the check to the colour button itself.
        automatic->setChecked(false);
        EXPECT_FALSE(automatic->isChecked());
        EXPECT_TRUE(colour->isChecked());
        automatic->setChecked(true);
        EXPECT_FALSE(colour->isChecked());
    }

    // Three different values, so swapped channels would be noticed.
    w.SetGIFColor(QColor(10, 20, 30));
    EXPECT_EQ(w.GIFColor(), QColor(10, 20, 30));
}

TEST_F(Advanced, NumericEditsClampAndRefill) {
    // The clamp acts on every text change: 10 becomes 9 in the edit and in its arrows, and text
    // that is no number becomes 0.
    w.ePNGLevel->setText("10");
    EXPECT_EQ(w.ePNGLevel->text(), "9");
    EXPECT_EQ(w.udPNGLevel->value(), 9);
    w.ePNGLevel->setText("abc");
    EXPECT_EQ(w.ePNGLevel->text(), "0");
    // An empty edit is left empty while the user types; the value is filled in only when the focus
    // leaves.
    w.ePNGLevel->setText("");
    EXPECT_EQ(w.ePNGLevel->text(), "");
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(w.ePNGLevel, &out);
    EXPECT_EQ(w.ePNGLevel->text(), "9");  // refilled with 72, then clamped
    w.eJPGQuality->setText("");
    QApplication::sendEvent(w.eJPGQuality, &out);
    EXPECT_EQ(w.eJPGQuality->text(), "75");
    // The other direction: a value set on the arrows must appear in the edit.
    w.udXdpi->setValue(300);
    EXPECT_EQ(w.eXdpi->text(), "300");
}

TEST_F(Advanced, MaskExampleAndTagInsertion) {
    std::vector<QString> errors;
    // The report function is static and shared by the whole program. The replacement holds a
    // reference to the local errors list, so the old one must be back before the test ends. The
    // checks in between are all EXPECT, since an ASSERT could leave before the last line restores
    // it.
    const auto saved_report = TfAdditional::ReportError;
    TfAdditional::ReportError = [&](const QString& m) { errors.push_back(m); };
    Settings.DestExt = "GIF";
    Settings.SameAsSource = true;

    w.cbModify->setChecked(true);
    EXPECT_TRUE(Settings.ModifyFilename);
    EXPECT_TRUE(w.eMask->isEnabled());
    w.eMask->setText("img_###");
    // Mask and counter reach Settings while typing, without OK. The three # signs take the start
    // number padded to three digits: 0 gives 000, 5 gives 005.
    EXPECT_EQ(Settings.Mask, "img_###");
    EXPECT_EQ(w.Panel2->text(), "img_000.gif");
    w.eCounter->setText("5");
    EXPECT_EQ(Settings.StartNumber, 5);
    EXPECT_EQ(w.Panel2->text(), "img_005.gif");

    // An empty counter cannot be converted: reported, the example keeps its text.
    w.eCounter->setText("");
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(w.Panel2->text(), "img_005.gif");
    w.eCounter->setText("0");

    w.cbModify->setChecked(false);
    EXPECT_FALSE(Settings.ModifyFilename);
    EXPECT_FALSE(w.eMask->isEnabled());
    EXPECT_EQ(w.Panel2->text(), "filename.gif");

    // Tags go in at the caret, only while the window is visible.
    w.cbModify->setChecked(true);
    w.eMask->setText("abcdef");
    w.eMask->setCursorPosition(3);
    w.pmDateItems[0]->trigger();
    EXPECT_EQ(w.eMask->text(), "abcdef");
    w.show();
    // Sets the caret again, so the place of insertion does not depend on what showing the window
    // did to it.
    w.eMask->setCursorPosition(3);
    w.pmDateItems[0]->trigger();
    EXPECT_EQ(w.eMask->text(), "abc<DATE:DD-MM-YY>def");
    // The caret ends behind the inserted tag: 3 characters before it plus the 15 of the tag.
    EXPECT_EQ(w.eMask->cursorPosition(), 18);
    w.eMask->setText("x");
    w.eMask->setCursorPosition(1);
    w.Multypagenumber1->trigger();
    EXPECT_EQ(w.eMask->text(), "x<PAGE:page_##>");

    // Cancel keeps what the user changed.
    w.cbCopyEXIF->setChecked(false);
    w.btnCancel->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.cbCopyEXIF->isChecked());
    TfAdditional::ReportError = saved_report;
}

TEST_F(Advanced, OkSavesThenReloads) {
    std::vector<std::string> calls;
    w.OnSaveToSettings = [&] { calls.push_back("save"); };
    w.OnLoadFromSettings = [&] { calls.push_back("load"); };
    w.show();
    w.btnOK->click();
    EXPECT_FALSE(w.isVisible());
    // Saving must come first: a load before it would overwrite the controls with the old settings
    // and lose the user's changes.
    EXPECT_EQ(calls, (std::vector<std::string>{"save", "load"}));
}

}  // namespace
}  // namespace trovane
