/*
 * Puts the file list into an active window and feeds it paths by each of its routes: direct calls,
 * the Add button, the file dialog, a drop and a saved list file. SourcePaths() returns the full
 * paths, while the rows show them split into name, folder and type. A test that sets a chooser
 * hook opens no dialog; without the hook the dialog is modal, so a timer must be running before
 * the click in order to operate it. Count signals are collected in one vector, and tests clear it
 * or look at its end when earlier ones do not matter.
 */
#include "app/ui/main_file_list.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/test_kit.h"
#include "platform/stream.h"

namespace trovane {
namespace {

using Paths = std::vector<std::string>;

using testkit::read_text;

// One byte is enough by default, since most tests care only about names and paths.
void write_file(const std::string& path, const std::string& bytes = "x") {
    testkit::write_text(path, bytes);
}

// The list inside a window with window-wide Ctrl+Up and Delete shortcuts, as the main menu's
// "Move action Up" and the window's Delete key are: the focused list takes those keys first.
class FileListTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        // The window owns the list as its parent, so the raw pointer is valid only as long as the
        // window and must not be deleted.
        list = new TMainFileList(window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(list);
        for (const QKeySequence& keys :
             {QKeySequence(Qt::CTRL | Qt::Key_Up), QKeySequence(Qt::Key_Delete)}) {
            // The counter goes up only when a key gets past the list to the window, so the tests
            // can demand that it stays 0.
            auto* action = new QAction(window.get());
            action->setShortcut(keys);
            window->addAction(action);
            QObject::connect(action, &QAction::triggered, [this] { ++window_action_hits; });
        }
        // The whole window takes drops, not just the list, which is why the drop tests send their
        // events to the window.
        list->InstallDropTarget(window.get());
        QObject::connect(list, &TMainFileList::StatusCountChanged,
                         [this](int n) { status.push_back(n); });
        window->resize(500, 400);
        window->show();
        window->activateWindow();
        // Keys and shortcuts go to the active window, so no test may start before the window is
        // active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // An empty root would turn paths such as root + "/drop" into paths at the top of the disk.
        ASSERT_FALSE(root.empty());
    }

    QTreeWidget* view() const { return list->ListView(); }
    QTreeWidgetItem* row(int i) const { return view()->topLevelItem(i); }
    std::vector<int> selected_rows() const {
        std::vector<int> rows;
        for (int i = 0; i < list->Count(); ++i)
            if (row(i)->isSelected()) rows.push_back(i);
        return rows;
    }
    void fill(const Paths& paths) {
        for (const auto& p : paths) list->AddToFileList(p);
    }
    void select(const std::vector<int>& rows) {
        // setSelected adds to the selection, so the old one has to go first.
        view()->clearSelection();
        for (int r : rows) row(r)->setSelected(true);
    }
    Paths names() const {
        Paths n;
        for (int i = 0; i < list->Count(); ++i) n.push_back(row(i)->text(0).toStdString());
        return n;
    }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // The view needs the focus to be offered the key before the window's shortcuts.
        view()->setFocus();
        QTest::keyClick(view(), static_cast<Qt::Key>(k), mods);
    }

    std::unique_ptr<QWidget> window;
    TMainFileList* list = nullptr;
    int window_action_hits = 0;
    std::vector<int> status;
    const testkit::TempFolder dir{"file-list"};
    // Must stay below dir: members are initialised in the order of their declaration, and this one
    // reads dir.
    const std::string root = dir.path().string();
};

TEST_F(FileListTest, RowsSplitThePathAndKeepIt) {
    // The name ends at the last dot, so "Mixed.Case.TiF" gives "Mixed.Case" and "TIF". The folder
    // keeps its slash, a name without a dot has an empty type, and an empty path is still a row.
    const struct {
        const char* path;
        const char* name;
        const char* folder;
        const char* type;
    } kRows[] = {
        {"/pictures/photo.jpeg", "photo", "/pictures/", "JPEG"},
        {"/a/README", "README", "/a/", ""},
        {"/x/Mixed.Case.TiF", "Mixed.Case", "/x/", "TIF"},
        {"", "", "", ""},
    };
    for (const auto& c : kRows) {
        SCOPED_TRACE(c.path);
        list->Clear();
        list->AddToFileList(c.path);
        ASSERT_EQ(list->Count(), 1);
        EXPECT_EQ(row(0)->text(0).toStdString(), c.name);
        EXPECT_EQ(row(0)->text(1).toStdString(), c.folder);
        EXPECT_EQ(row(0)->text(2).toStdString(), c.type);
        // The file is read back under its own name, not one rebuilt with a capital type.
        EXPECT_EQ(list->NameFromFileList(0), c.path);
    }
    // An index outside the list, here -1 and the count itself, gives the text "error" and does not
    // throw.
    EXPECT_EQ(list->NameFromFileList(-1), "error");
    EXPECT_EQ(list->NameFromFileList(1), "error");
}

TEST_F(FileListTest, AddFilesPutsTheFocusedFileLast) {
    // The chooser gives C first and it ends up last: C, A, B becomes A, B, C.
    list->ChooseFilesToAdd = [] { return Paths{"/p/C.png", "/p/A.png", "/p/B.png"}; };
    EXPECT_FALSE(list->HintShown());
    list->AddFilesButton()->click();
    EXPECT_EQ(list->SourcePaths(), (Paths{"/p/A.png", "/p/B.png", "/p/C.png"}));
    EXPECT_TRUE(list->HintShown());
    // One signal reports the whole batch, not one for each file.
    EXPECT_EQ(status, std::vector<int>{3});

    // An empty choice is a cancelled dialog: rows and count stay.
    list->ChooseFilesToAdd = [] { return Paths{}; };
    list->btnAddFilesClick();
    EXPECT_EQ(list->Count(), 3);
    EXPECT_EQ(status.back(), 3);
}

TEST_F(FileListTest, AddFilesDialogFiltersPicturesAndPreviewsThem) {
    // The mixed-case extension must pass the dialog's lower-case filters. The format is passed to
    // save() separately, so it does not hang on the name.
    const std::string picture = root + "/Red.PnG";
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    ASSERT_TRUE(red.save(QString::fromStdString(picture), "PNG"));
    list->SetAddFilesFolder(root);

    QStringList filters;
    QSize preview_size;
    QRgb preview_pixel = 0;
    QTimer driver;
    driver.setInterval(20);
    // btnAddFilesClick does not return while the dialog is open, so this handler runs inside the
    // dialog's own event loop. Ticks that come before the dialog is up do nothing.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopped before the waits below: they run the event loop, and another tick would enter
        // this handler again.
        driver.stop();
        filters = dialog->nameFilters();
        auto* preview = dialog->findChild<QLabel*>("ImagePreview");
        // A click on the file in the dialog's list makes it the focused file.
        auto* files = dialog->findChild<QListView*>("listView");
        auto* model = files ? qobject_cast<QFileSystemModel*>(files->model()) : nullptr;
        // The file model fills in the background, so the picture may have no valid index at first.
        if (model &&
            QTest::qWaitFor([&] { return model->index(QString::fromStdString(picture)).isValid(); },
                            3000))
            files->setCurrentIndex(model->index(QString::fromStdString(picture)));
        const bool shown =
            QTest::qWaitFor([&] { return preview && !preview->pixmap().isNull(); }, 3000);
        // The values are copied out now, because the dialog will be closed when the checks run.
        if (shown) {
            preview_size = preview->pixmap().size();
            preview_pixel = preview->pixmap().toImage().pixel(5, 5);
        }
        // accept() is protected in QFileDialog and is therefore called by name. It runs even if no
        // preview came, or the modal dialog would stay open and the test would hang.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    driver.start();
    list->btnAddFilesClick();

    // An assertion, because the checks below index the list up to 17.
    ASSERT_EQ(filters.size(), 19);
    EXPECT_TRUE(filters[0].startsWith("??? ???????")) << filters[0].toStdString();
    EXPECT_TRUE(filters[0].contains("*.tif *.tiff")) << filters[0].toStdString();
    EXPECT_TRUE(filters[0].contains("*.dcx *.crw *.cr2 *.nef")) << filters[0].toStdString();
    EXPECT_TRUE(filters[0].endsWith("*.dcr *.avi)")) << filters[0].toStdString();
    EXPECT_TRUE(filters[17].startsWith("Camera RAW (CRW;CR2;NEF;")) << filters[17].toStdString();
    EXPECT_EQ(filters[3].toStdString(), "JPEG Bitmap (JPG;JPEG;JPE) (*.jpg *.jpeg *.jpe)");
    // A picture of 40 x 20 is shown at its own size, neither stretched nor shrunk.
    EXPECT_EQ(preview_size, QSize(40, 20));
    EXPECT_EQ(preview_pixel, qRgb(255, 0, 0));
    EXPECT_EQ(list->SourcePaths(), Paths{picture});
}

TEST_F(FileListTest, TypedNamesAreAddedInTheOrderTheDialogReturnsThem) {
    for (const char* name : {"x.jpg", "A.JPG", "b.png"}) write_file(root + "/" + name);
    list->SetAddFilesFolder(root);
    int tries = 0;
    QTimer driver;
    driver.setInterval(200);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // The first tick types the names and accepts. If the dialog is still open at the second,
        // it is rejected so that the modal loop ends and the test fails instead of hanging.
        if (++tries > 1) {  // not taken: give up rather than wait
            dialog->reject();
            return;
        }
        if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit"))
            edit->setText("\"x.jpg\" \"A.JPG\" \"b.png\"");
        QMetaObject::invokeMethod(dialog, "accept");
    });
    driver.start();
    list->btnAddFilesClick();
    // The handler does not stop the timer after a successful accept, so it is stopped here.
    driver.stop();
    // The order x, A, b is that of the typed names; sorting would have put A first.
    EXPECT_EQ(list->SourcePaths(), (Paths{root + "/x.jpg", root + "/A.JPG", root + "/b.png"}));
}

TEST_F(FileListTest, DroppedFolderAddsFilesThenSubFoldersSkippingHiddenAndLoops) {
    const std::string top = root + "/drop";
    std::filesystem::create_directories(top + "/sub/deeper");
    std::filesystem::create_directories(top + "/.hidden_dir");
    write_file(top + "/x.png");
    write_file(top + "/A.gif");
    write_file(top + "/caf\xE9.Png");  // not UTF-8: the row must keep the bytes
    write_file(top + "/.hidden.png");
    write_file(top + "/.hidden_dir/z.png");
    write_file(top + "/sub/y.bmp");
    write_file(top + "/sub/deeper/w.TGA");
    // A link back to the top folder must not be walked again and again.
    std::filesystem::create_directory_symlink(top, top + "/sub/loop");
    const std::string loose = root + "/Loose.JpG";
    write_file(loose);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(top)),
                  QUrl::fromLocalFile(QString::fromStdString(loose))});
    const QPoint at = window->rect().center();
    // A drop follows an accepted drag, so the entry event has to be accepted before the drop is
    // sent.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Runs the event loop for a moment, so that anything the drop left queued is done before the
    // list is read.
    QTest::qWait(50);

    // Files of a folder come first, sorted without regard to case (A, caf, x), then its
    // subfolders. The loose file stays last because its URL was second. Hidden entries are absent,
    // and the link back to the top adds nothing.
    EXPECT_EQ(list->SourcePaths(), (Paths{top + "/A.gif", top + "/caf\xE9.Png", top + "/x.png",
                                          top + "/sub/y.bmp", top + "/sub/deeper/w.TGA", loose}));
    // Each stored path must still open the file on disk, which for the name with the byte E9 works
    // only if that byte was not replaced by a conversion.
    for (const auto& p : list->SourcePaths()) EXPECT_TRUE(std::filesystem::is_regular_file(p)) << p;
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back(), 6);
}

TEST_F(FileListTest, DropWithoutLocalFilesIsRefused) {
    QMimeData data;
    data.setText("not a file");
    QDragEnterEvent enter(window->rect().center(), Qt::CopyAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    // Set to refused beforehand, so only an accept by the window could change the result.
    enter.ignore();
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(FileListTest, RemoveSelectsTheRowAtTheLastDeletedPlace) {
    const Paths six = {"/f/0.a", "/f/1.a", "/f/2.a", "/f/3.a", "/f/4.a", "/f/5.a"};
    fill(six);
    // Once row 2 is gone, row 4 has moved to place 3. Deleting it leaves "5" there, and that row
    // is selected.
    select({2, 4});
    list->RemoveFilesButton()->click();
    EXPECT_EQ(names(), (Paths{"0", "1", "3", "5"}));
    EXPECT_EQ(selected_rows(), std::vector<int>{3});
    EXPECT_EQ(status.back(), 4);

    // Both deletions happen at place 2, which is past the end of the two rows left, so the
    // selection falls back to the last row, 1.
    select({2, 3});
    key(Qt::Key_Delete);
    EXPECT_EQ(window_action_hits, 0);
    EXPECT_EQ(names(), (Paths{"0", "1"}));
    EXPECT_EQ(selected_rows(), std::vector<int>{1});

    // With nothing selected the button removes nothing, although rows are present.
    view()->clearSelection();
    list->btnRemoveFilesClick();
    EXPECT_EQ(list->Count(), 2);

    list->ChooseFilesToAdd = [] { return Paths{"/g/new.png"}; };
    list->btnAddFilesClick();
    // The hint came with the files added through the button, and it must go when the list becomes
    // empty.
    ASSERT_TRUE(list->HintShown());
    list->Selectall1Click();
    list->btnRemoveFilesClick();
    EXPECT_EQ(list->Count(), 0);
    EXPECT_FALSE(list->HintShown());
    EXPECT_EQ(status.back(), 0);
}

TEST_F(FileListTest, EachColumnSortsAscendingFirstAndFlipsOnItsOwn) {
    fill({"/b/beta.png", "/C/alpha.gif", "/a/Gamma.jpg", "/A/delta.bmp"});
    row(1)->setSelected(true);  // alpha

    // A click on the "Folder" header.
    const QRect section(view()->header()->sectionViewportPosition(1), 0,
                        view()->header()->sectionSize(1), view()->header()->height());
    // Header clicks are taken by the header's viewport. The first one sorts upwards: /a/ and /A/
    // count as equal, so Gamma stays before delta, and then come /b/ and /C/.
    QTest::mouseClick(view()->header()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      section.center());
    EXPECT_EQ(list->SortColumn(), 1);
    // Only a to z fold, and equal texts keep their order.
    EXPECT_EQ(names(), (Paths{"Gamma", "delta", "beta", "alpha"}));

    // The second sort of the same column runs downwards. Gamma still precedes delta: equal rows
    // keep their order, so this is not a plain reversal of the list.
    list->SortbyFolder1Click();
    EXPECT_EQ(names(), (Paths{"alpha", "beta", "Gamma", "delta"}));

    // The name column begins upwards although the folder column was just turned: each keeps its
    // own direction, 1 for up and -1 for down.
    list->SortbyName1Click();
    EXPECT_EQ(names(), (Paths{"alpha", "beta", "delta", "Gamma"}));
    EXPECT_EQ(list->SortDirection(0), 1);
    EXPECT_EQ(list->SortDirection(1), -1);

    list->SortbyType1Click();
    EXPECT_EQ(names(), (Paths{"delta", "alpha", "Gamma", "beta"}));
    // Rows carry their paths and selection with them.
    EXPECT_EQ(list->SourcePaths(),
              (Paths{"/A/delta.bmp", "/C/alpha.gif", "/a/Gamma.jpg", "/b/beta.png"}));
    // alpha was selected at row 1 before the sorts and is selected still; it is at row 1 again
    // only because GIF comes second among the types.
    EXPECT_EQ(selected_rows(), std::vector<int>{1});
}

TEST_F(FileListTest, MoveExchangesWithTheNeighbourAndStopsAtTheEnds) {
    fill({"/m/Zero.Png", "/m/one.JPG", "/m/two.tif"});
    select({0});
    // The first row cannot go up, nor can the last go down. Nothing wraps round to the other end.
    list->MovefileUp1Click();
    EXPECT_EQ(names(), (Paths{"Zero", "one", "two"}));

    select({2});
    list->MovefileDown1Click();
    EXPECT_EQ(names(), (Paths{"Zero", "one", "two"}));

    select({1});
    key(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(window_action_hits, 0);
    EXPECT_EQ(list->SourcePaths(), (Paths{"/m/one.JPG", "/m/Zero.Png", "/m/two.tif"}));
    EXPECT_EQ(selected_rows(), std::vector<int>{0});
    // The current item moves along with the selection, so keyboard work goes on from the moved
    // row.
    EXPECT_EQ(view()->currentItem(), row(0));

    // Pressed twice without selecting again: the row goes from 0 to 1 to 2, which works only if
    // the selection follows it.
    key(Qt::Key_Down, Qt::ControlModifier);
    key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(list->SourcePaths(), (Paths{"/m/Zero.Png", "/m/two.tif", "/m/one.JPG"}));
    EXPECT_EQ(selected_rows(), std::vector<int>{2});
}

TEST_F(FileListTest, PreviewShowsTheFirstSelectedRow) {
    std::vector<std::string> shown;
    list->ShowPreview = [&](const std::string& p) { shown.push_back(p); };
    // Nothing is shown for an empty list, nor for a filled one without a selection.
    list->ListView1DblClick();
    fill({"/v/a.Png", "/v/b.Gif"});
    list->ListView1DblClick();
    EXPECT_TRUE(shown.empty());

    select({1});
    // Return does the same as a double click, on the selected row.
    key(Qt::Key_Return);
    const QPoint first = view()->visualItemRect(row(0)).center();
    // The single click moves the selection from b to a, so the double click shows a.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, first);
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, first);
    EXPECT_EQ(shown, (Paths{"/v/b.Gif", "/v/a.Png"}));
}

TEST_F(FileListTest, SavedListReadsBackWithTheSameRows) {
    const std::string file = root + "/list.txt";
    const std::string empty_file = root + "/empty.txt";
    // An empty list writes no file at all.
    list->SaveListFile(empty_file);
    EXPECT_FALSE(std::filesystem::exists(empty_file));

    const Paths paths = {root + "/Shot.PnG", "/n/README", root + "/dir with space/ü.jpeg"};
    fill(paths);
    // The name for saving has blanks around it, which must be trimmed: the file is read back below
    // under the plain name.
    list->ChooseListFile = [&](bool save) { return save ? "  " + file + " " : file; };
    list->Saveistoffileas1Click();
    // Each path ends with CR LF, the last one too.
    EXPECT_EQ(read_text(file), paths[0] + "\r\n" + paths[1] + "\r\n" + paths[2] + "\r\n");

    list->Clear();
    // Loading replaces the rows, so the stale one must vanish. The counts are cleared first to
    // show that the load itself reports just once.
    list->AddToFileList("/stale/row.png");
    status.clear();
    list->O1Click();
    EXPECT_EQ(list->SourcePaths(), paths);
    EXPECT_EQ(row(0)->text(2).toStdString(), "PNG");
    EXPECT_EQ(status, std::vector<int>{3});
}

TEST_F(FileListTest, ListFileLinesAreTrimmedAndBlankLinesGiveEmptyRows) {
    const std::string file = root + "/edited.txt";
    // The byte order mark is dropped, and LF, CR LF and a lone CR each end a line. The text thus
    // splits into one.png, a blank line, two.gif with its blanks and tab trimmed, another blank
    // line and three.bmp, which needs no line end.
    write_file(file, "\xEF\xBB\xBF/a/one.png\n\n  /b/two.gif\t\r\n\r/c/three.bmp");
    list->AddToFileList("/old/row.png");
    list->LoadListFile(file);
    EXPECT_EQ(list->SourcePaths(), (Paths{"/a/one.png", "", "/b/two.gif", "", "/c/three.bmp"}));
    EXPECT_EQ(row(1)->text(0), QString());
}

TEST_F(FileListTest, UnreadableListFileThrowsAndKeepsTheList) {
    list->AddToFileList("/keep/me.png");
    // The failed open must come before the old rows are cleared, so the user does not lose the
    // list.
    EXPECT_THROW(list->LoadListFile(root + "/missing.txt"), platform::EFOpenError);
    EXPECT_EQ(list->Count(), 1);
    // The kept row matters here: an empty list writes nothing, so it would not run into the
    // missing folder.
    EXPECT_THROW(list->SaveListFile(root + "/no/such/folder/list.txt"), platform::EFCreateError);
}

}  // namespace
}  // namespace trovane
