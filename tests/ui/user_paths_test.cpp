// The program as a user drives it: files dropped on the main window, a chain of actions built
// in the editors, Start, the overwrite prompt, the view window, the advanced settings, the
// add-folder window. Every window is the real one, with the built-in German texts applied.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/langs.h"
#include "app/main_settings.h"
#include "app/output_naming.h"
#include "app/ui/add_folder_window.h"
#include "app/ui/additional_window.h"
#include "app/ui/dialog1_window.h"
#include "app/ui/forms.h"
#include "app/ui/log_window.h"
#include "app/ui/main_action_list.h"
#include "app/ui/main_file_list.h"
#include "app/ui/main_window.h"
#include "app/ui/view_window.h"
#include "io/imaging_io.h"
#include "picture/bitmap.h"
#include "platform/rtl.h"
#include "window_tests.h"

namespace trovane {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Replaces an edit's text by typing over it, as the user does: the edit is never empty on
// the way (an empty counter edit is an error the window reports).
void type_into(QLineEdit* edit, const QString& text) {
    // The first key replaces the selected text and each key after it fires the edit's change
    // handlers, so typing 10 passes through 1. An empty text sends no key at all and leaves the
    // old content in place.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// A modal step: Body runs from inside the window's event loop once it is shown and Ready
// holds. It runs from a timer of its own, never nested in the window's handlers.
void when_shown(QWidget* window, std::function<void()> body, std::function<bool()> ready = {}) {
    // Has to be called before the step that opens the window, because that step may not return
    // until the window closes. Whatever Body and Ready refer to must stay alive until then.
    auto* poll = new QTimer(window);
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, window,
                     [window, poll, body = std::move(body), ready = std::move(ready)] {
                         if (!window->isVisible() || (ready && !ready())) return;
                         // Stopped before Body runs, since Body may process events itself and
                         // would otherwise be started a second time. deleteLater is needed because
                         // this code is running inside the timer's own signal.
                         poll->stop();
                         poll->deleteLater();
                         body();
                     });
    poll->start();
}

// What one run left behind, copied out of the log window before that window is closed.
struct RunView {
    bool finished = false;  // the Stop button turned into Close
    QStringList log;
    QStringList results;  // the log window's result list, names only
    int questions = 0;    // overwrite prompts shown
};

// A test usually drops files, adds actions, chooses the output and presses Start, in that order.
// The helpers work on the same window objects throughout, so the file list, the chosen output and
// Settings carry over from one run to the next within a test.
class UserPaths : public ProgramWindows {
protected:
    void SetUp() override {
        ProgramWindows::SetUp();
        Start();
    }

    QTreeWidget* list() const { return fMain->FileList()->ListView(); }

    // Sends the two events Qt would send for a real drop. The mime data sits on the stack, which
    // is enough because sendEvent returns only after the handler is done. The rows may arrive
    // later, so the count is awaited for up to five seconds.
    void drop_on_main_window(const std::vector<fs::path>& paths, int expected_rows) {
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
        data.setUrls(urls);
        const QPointF at = fMain->rect().center();
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(fMain, &enter);
        // A failed ASSERT leaves only this helper; the calling test goes on and will fail at its
        // own checks.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(fMain, &drop);
        ASSERT_TRUE(drop.isAccepted());
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return list()->topLevelItemCount() == expected_rows; }, 5000));
    }

    // Adds an action from the main menu's "Actions" menu; answers the editor's group box.
    void add_action(const char* main_menu_item) {
        child<QAction>(fMain, main_menu_item)->trigger();
        // Lets queued work finish before the caller looks for the new action's controls.
        QCoreApplication::processEvents();
    }

    void choose_output(int format_index, const fs::path& folder) {
        auto* formats = child<QComboBox>(fMain, "cmbFormats");
        // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user, so
        // the signal is sent by hand to reach the handlers connected to it.
        formats->setCurrentIndex(format_index);
        emit formats->activated(format_index);
        child<QRadioButton>(fMain, "rbFolder")->click();
        type_into(child<QLineEdit>(fMain, "edFolder"), QString::fromStdString(folder.string()));
    }

    // Presses Start and drives the log window until the run is over, then closes it. An
    // overwrite prompt is answered with Answer (a null answer counts the prompt and closes it).
    RunView press_start(QPushButton* TfDialog1::*Answer = nullptr) {
        // The click on Start returns only when the run and its log window are done, so everything
        // in between happens in the timer below, which fires inside the nested event loops.
        RunView view;
        QTimer poll;
        poll.setInterval(0);
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Looked at before the log window, because a run waits for as long as the prompt is
            // open. The answer closes the prompt, so each prompt is counted once.
            if (fDialog1->isVisible()) {
                ++view.questions;
                if (Answer)
                    (fDialog1->*Answer)->click();
                else
                    fDialog1->reject();
                return;
            }
            if (!fLog->isVisible()) return;
            auto* stop = child<QPushButton>(fLog, "btnStop");
            // The button changes its caption when the run ends, and that caption comes from
            // Label35, so the check holds in any language.
            const bool over = stop->text() == child<QLabel>(fLog, "Label35")->text();
            // After 60 seconds the button is pressed although the run is still going. finished
            // then stays false and the caller's ASSERT reports it, where the test would otherwise
            // hang.
            if (!over && clock.elapsed() < 60000) return;
            view.finished = over;
            view.log = fLog->LogMemo()->toPlainText().split('\n');
            for (int i = 0; i < fLog->ResultList()->topLevelItemCount(); ++i)
                view.results << fLog->ResultList()->topLevelItem(i)->text(0).toLower();
            // The timer stops before the click, so the closing window is not read or clicked a
            // second time.
            poll.stop();
            stop->click();
        });
        poll.start();
        child<QPushButton>(fMain, "btnStart")->click();
        // Covers a Start that came back without ever showing the log window, in which case the
        // timer is still active.
        poll.stop();
        return view;
    }
};

TEST_F(UserPaths, DroppedFolderRunsThroughTheChainAndTheViewShowsTheSource) {
    const fs::path src = m_dir / "pictures";
    fs::create_directories(src);
    write_bmp(src / "a.bmp", 40, 20);
    write_bmp(src / "b.bmp", 30, 10);
    drop_on_main_window({src}, 2);
    EXPECT_TRUE(fMain->StatusText(0).startsWith("  2 "));

    TMainActionList* actions = fMain->ActionList();
    add_action("Rotate2");
    type_into(child<QComboBox>(actions, "cmbAngle")->lineEdit(), "90");
    add_action("Resize2");
    child<QComboBox>(actions, "cmbResize")->setCurrentIndex(2);  // width, aspect kept
    type_into(child<QLineEdit>(actions, "edResizeWidth"), "10");
    add_action("Textwatermark2");
    type_into(child<QLineEdit>(actions, "edTWatermark"), "Trovane");
    const std::vector<command> chain = fMain->ActionCommands();
    ASSERT_EQ(chain.size(), 3u);
    // The controls have to end up as these command strings, where the values typed above appear as
    // the first parameters.
    EXPECT_EQ(chain[0].Com, "rotate(90;0)");
    EXPECT_EQ(chain[1].Com, "resize(10;100;0;2)");
    EXPECT_EQ(chain[2].Com.rfind("text_watermark(Trovane;50;50;100;", 0), 0u) << chain[2].Com;

    const fs::path out = m_dir / "out";
    choose_output(3, out);
    EXPECT_TRUE(fMain->StatusText(1).endsWith(" - BMP"));
    const RunView run = press_start();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.questions, 0);
    EXPECT_EQ(run.results, (QStringList{"a.bmp", "b.bmp"}));
    EXPECT_EQ(files_in(out), (Strings{"a.bmp", "b.bmp"}));
    // Turned upright, then 10 pixels wide with the aspect kept.
    EXPECT_EQ(QImage(QString::fromStdString((out / "a.bmp").string())).size(), QSize(10, 20));
    // The 30x10 source becomes 10x30 when turned and is then already 10 wide, so the resize leaves
    // it as it is. The first file goes from 40x20 to 20x40 and then to 10x20.
    EXPECT_EQ(QImage(QString::fromStdString((out / "b.bmp").string())).size(), QSize(10, 30));
    const QString ok = "....." + child<QLabel>(fLog, "Label21")->text();
    const QString failed = "....." + child<QLabel>(fLog, "Label22")->text();
    // Two files and a chain of three actions give six success lines. The captions are taken from
    // the labels, so the check does not depend on the language.
    EXPECT_EQ(run.log.filter(ok).size(), 6) << run.log.join('\n').toStdString();
    EXPECT_TRUE(run.log.filter(failed).isEmpty());

    // A double click on the first row shows the source; a BMP file has one page.
    QString status;
    // The starting values are the opposite of what is expected, or zero, so the checks further
    // down fail if the code in the view window never runs.
    bool previous_enabled = true, next_enabled = true;
    double zoomed = 0, fitted = 0;
    when_shown(
        fView,
        [&] {
            // Values are copied while the window is open, since closing it releases the picture
            // they depend on.
            status = fView->StatusText();
            previous_enabled = fView->PreviousPage1->isEnabled();
            next_enabled = fView->NextPage1->isEnabled();
            fView->N2001->trigger();
            zoomed = fView->View()->ShownScale();
            fView->Srinktofit1->trigger();
            fitted = fView->View()->ShownScale();
            fView->NextPage1Click();  // refused: there is no second page
            EXPECT_EQ(fView->PageIndex, 0);
            // The view refuses to close while it is busy, which is why the condition below waits
            // for the end of the read before any of this starts.
            fView->close();
        },
        [] { return !fView->Busy && !fView->StatusText().isEmpty(); });
    list()->setCurrentItem(list()->topLevelItem(0));
    // The rectangle is in viewport coordinates, so the double click is sent to the viewport and
    // not to the tree itself. It returns after the view has closed again.
    const QRect row = list()->visualItemRect(list()->topLevelItem(0));
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    EXPECT_FALSE(fView->isVisible());
    EXPECT_TRUE(status.contains("40x20")) << status.toStdString();
    EXPECT_TRUE(status.contains(fView->Label2->text() + " 1 ")) << status.toStdString();
    EXPECT_FALSE(previous_enabled);
    EXPECT_FALSE(next_enabled);
    EXPECT_DOUBLE_EQ(zoomed, 2.0);
    EXPECT_DOUBLE_EQ(fitted, 1.0);  // smaller than the view: shown at 100 %
    EXPECT_TRUE(m_reports.empty());
}

// Stop pressed once the first file is read, as its resize begins: the window's events are
// handled inside the operation too, the resize ends there and is logged as stopped, nothing
// is written and the second file is not read.
TEST_F(UserPaths, StopDuringALongResizeEndsItThere) {
    const fs::path src = m_dir / "long";
    const fs::path out = m_dir / "long-out";
    fs::create_directories(src);
    write_bmp(src / "a.bmp", 40, 20);
    write_bmp(src / "b.bmp", 30, 10);
    drop_on_main_window({src}, 2);
    TMainActionList* actions = fMain->ActionList();
    add_action("Resize2");
    child<QComboBox>(actions, "cmbResize")->setCurrentIndex(2);  // width, aspect kept
    type_into(child<QLineEdit>(actions, "edResizeWidth"), "12000");
    choose_output(3, out);
    const std::vector<command> chain = fMain->ActionCommands();
    ASSERT_EQ(chain.size(), 1u);
    QTimer press;
    press.setInterval(0);
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (!fLog->isVisible()) return;
        // The first file read, its action next or under way.
        if (child<QLabel>(fLog, "lbProgress")->text() != "25%") return;
        press.stop();
        child<QPushButton>(fLog, "btnStop")->click();
    });
    press.start();
    const RunView run = press_start();
    press.stop();
    ASSERT_TRUE(run.finished);
    const QString stopped = "  " + child<QLabel>(fLog, "Label17")->text() + " " +
                            QString::fromStdString(chain[0].Name) + "....." +
                            child<QLabel>(fLog, "Label46")->text();
    EXPECT_TRUE(run.log.contains(stopped)) << run.log.join('\n').toStdString();
    EXPECT_EQ(run.log.last(), child<QLabel>(fLog, "Label2")->text());
    EXPECT_TRUE(run.log.filter("b.bmp").isEmpty());
    EXPECT_TRUE(files_in(out).empty());
}

TEST_F(UserPaths, ExistingTargetsFollowThePromptAnswer) {
    const fs::path src = m_dir / "pictures";
    fs::create_directories(src);
    write_bmp(src / "a.bmp", 8, 6);
    write_bmp(src / "b.bmp", 9, 6);
    drop_on_main_window({src / "a.bmp", src / "b.bmp"}, 2);
    const fs::path out = m_dir / "out";
    choose_output(3, out);
    ASSERT_TRUE(press_start().finished);
    // The first run meets no existing files and so asks nothing. Its file sizes are the reference
    // for the rounds below.
    const auto size_a = fs::file_size(out / "a.bmp");
    const auto size_b = fs::file_size(out / "b.bmp");

    const struct {
        const char* name;
        QPushButton* TfDialog1::*button;
        int questions;
        bool rewritten;
    } kAnswers[] = {
        {"Yes", &TfDialog1::Button1, 2, true},
        {"No", &TfDialog1::Button2, 2, false},
        {"Yes for all", &TfDialog1::Button3, 1, true},
        {"No for all", &TfDialog1::Button4, 1, false},
    };
    // All rounds share one file list and output folder. The last round still expects one question
    // right after a round answered with Yes for all, so such an answer must be forgotten when its
    // run ends.
    for (const auto& c : kAnswers) {
        SCOPED_TRACE(c.name);
        // A marker at the end of each target tells a rewritten file from a kept one.
        for (const char* f : {"a.bmp", "b.bmp"}) std::ofstream(out / f, std::ios::app) << "kept";
        const RunView run = press_start(c.button);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.questions, c.questions);
        // A rewritten file is back at its reference size, while a kept one still carries the four
        // marker bytes.
        EXPECT_EQ(fs::file_size(out / "a.bmp"), c.rewritten ? size_a : size_a + 4);
        EXPECT_EQ(fs::file_size(out / "b.bmp"), c.rewritten ? size_b : size_b + 4);
        // Cuts the marker off the kept files, so each round starts from the reference sizes.
        // Rewritten files have nothing to cut.
        for (const char* f : {"a.bmp", "b.bmp"})
            fs::resize_file(out / f, fs::file_size(out / f) - (c.rewritten ? 0 : 4));
    }
}

TEST_F(UserPaths, AdvancedRenameMaskNamesTheNextRun) {
    const fs::path src = m_dir / "pictures";
    fs::create_directories(src);
    write_bmp(src / "a.bmp", 8, 6);
    write_bmp(src / "b.bmp", 9, 6);
    drop_on_main_window({src}, 2);
    const fs::path out = m_dir / "out";
    choose_output(3, out);

    when_shown(fAdditional, [&] {
        const auto& pages = fAdditional->Pages();
        const auto page = std::find(pages.begin(), pages.end(), fAdditional->gbModifyFileName);
        // EXPECT and a separate test are used because a failed ASSERT would leave this function
        // before OK is pressed, and the window would stay open with the test waiting on it.
        EXPECT_NE(page, pages.end());
        if (page != pages.end()) fAdditional->SelectPage(static_cast<int>(page - pages.begin()));
        // A click toggles the box, so it is made only when the box is off. The mask edit accepts
        // input only while renaming is on, so this comes before the typing.
        if (!fAdditional->cbModify->isChecked()) fAdditional->cbModify->click();
        type_into(fAdditional->eMask, "pic_##");
        type_into(fAdditional->eCounter, "5");
        fAdditional->btnOK->click();
    });
    child<QPushButton>(fMain, "btnAdvanced")->click();
    EXPECT_FALSE(fAdditional->isVisible());
    EXPECT_TRUE(Settings.ModifyFilename);
    EXPECT_EQ(Settings.Mask, "pic_##");
    EXPECT_EQ(Settings.StartNumber, 5);

    const RunView run = press_start();
    ASSERT_TRUE(run.finished);
    // Two # signs pad the counter to two digits. It starts at 5 and goes up by one for each file,
    // which gives 05 and 06.
    EXPECT_EQ(files_in(out), (Strings{"pic_05.bmp", "pic_06.bmp"}));
    EXPECT_EQ(run.results, (QStringList{"pic_05.bmp", "pic_06.bmp"}));
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(m_reports.empty()) << m_reports.front();
}

TEST_F(UserPaths, AddFolderWindowFillsTheMainListAndDeleteRemovesOneRow) {
    const fs::path src = m_dir / "pictures";
    fs::create_directories(src / "inner");
    for (const char* f : {"one.bmp", "two.bmp", "three.bmp", "inner/four.bmp"})
        write_bmp(src / f, 4, 4);

    // Prepared before the menu item is triggered, because that call returns only after the
    // add-folder window has closed.
    when_shown(fAdd_folder, [&] {
        type_into(fAdd_folder->Edit1, QString::fromStdString(src.string()));
        if (!fAdd_folder->CheckBox1->isChecked()) fAdd_folder->CheckBox1->click();
        fAdd_folder->Button1->click();
    });
    child<QAction>(fMain, "Addfolder1")->trigger();
    EXPECT_FALSE(fAdd_folder->isVisible());
    // Three files in the folder itself and one in its sub-folder, which is included only because
    // the box was ticked.
    ASSERT_EQ(list()->topLevelItemCount(), 4);
    EXPECT_EQ(fMain->StatusText(0), "  4 " + fMain->LabelCaption("lbFilesAdded"));
    EXPECT_EQ(Settings.SourceFolder, src.string());

    list()->setFocus();
    // Delete works on the selection, so it is cleared first; making the second row current then
    // selects that row alone.
    list()->clearSelection();
    list()->setCurrentItem(list()->topLevelItem(1));
    QTest::keyClick(list(), Qt::Key_Delete);
    EXPECT_EQ(list()->topLevelItemCount(), 3);
    EXPECT_EQ(fMain->StatusText(0), "  3 " + fMain->LabelCaption("lbFilesAdded"));
}

}  // namespace
}  // namespace trovane
