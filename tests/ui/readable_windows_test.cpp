// The windows as a user reads them, in German and in English on a 1280 x 1024 desktop: whole
// captions and columns, a window wholly on the screen, log lines whose end shows, one look for
// the number edits, the standard dialogs in the language applied. With TROVANE_SHOT_DIR set,
// each test leaves screenshots there ("<language>-<what>.png").

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/ui/about_window.h"
#include "app/ui/add_folder_window.h"
#include "app/ui/additional_window.h"
#include "app/ui/dialog1_window.h"
#include "app/ui/log_window.h"
#include "app/ui/main_action_list.h"
#include "app/ui/main_file_list.h"
#include "app/ui/main_window.h"
#include "app/ui/view_window.h"
#include "window_tests.h"

namespace trovane {
namespace {

namespace fs = std::filesystem;

// The captions a window cuts: every visible button, check box, radio button, label and group
// box whose text is wider than the room its widget gives it ("name: text").
std::vector<std::string> cut_captions(QWidget* form) {
    std::vector<std::string> cut;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->window() != form) continue;
        const QFontMetrics fm = w->fontMetrics();
        QString text;
        int needed = 0, room = 0;
        if (auto* box = qobject_cast<QCheckBox*>(w)) {
            text = box->text();
            needed = box->sizeHint().width();
            room = box->width();
        } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
            text = radio->text();
            needed = radio->sizeHint().width();
            room = radio->width();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text().remove('&');
            const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            needed = fm.horizontalAdvance(text) + icon + 6;
            room = button->width();
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->wordWrap() || label->textFormat() == Qt::RichText) continue;
            text = label->text();
            for (const QString& line : text.split('\n'))
                needed = std::max(needed, fm.horizontalAdvance(line) + 2 * label->margin() +
                                              std::max(label->indent(), 0));
            room = label->contentsRect().width();
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            text = group->title().trimmed();
            needed = fm.horizontalAdvance(text) + 12;
            room = group->width();
        }
        if (!text.trimmed().isEmpty() && needed > room)
            cut.push_back(w->objectName().toStdString() + ": " + text.toStdString() + " (" +
                          std::to_string(needed) + " > " + std::to_string(room) + ")");
    }
    return cut;
}

class ReadableWindows : public ProgramWindows, public ::testing::WithParamInterface<const char*> {
protected:
    bool German() const { return std::string(GetParam()) == "german"; }

    // Starts the program in the language of the test. English is what a user sees when the
    // built-in German file is not among the first ten language files of the data folder.
    void StartInLanguage() {
        if (!German()) {
            fs::create_directories(m_data);
            for (int i = 0; i < 10; ++i) std::ofstream(m_data / ("a" + std::to_string(i) + ".lng"));
        }
        Start();
        ASSERT_EQ(fMain->LanguageFound(), German());
    }

    void Shot(QWidget* w, const std::string& what) const {
        if (const char* dir = std::getenv("TROVANE_SHOT_DIR"))
            w->grab().save(QString::fromStdString(std::string(dir) + "/" + GetParam() + "-" +
                                                  what + ".png"));
    }

    static QRect Place(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }
};

INSTANTIATE_TEST_SUITE_P(Languages, ReadableWindows, ::testing::Values("german", "english"),
                         [](const auto& info) { return std::string(info.param); });

// The list is as wide as its columns and frame, empty or with a vertical scroll bar, whatever
// editor is shown beside it.
TEST_P(ReadableWindows, FileListShowsEveryColumnWhole) {
    StartInLanguage();
    auto* list = child<QTreeWidget>(fMain, "ListView1");
    const int columns = 100 + 160 + 47;
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        QApplication::processEvents();
        EXPECT_GE(list->viewport()->width(), columns);
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        const QHeaderView* header = list->header();
        const QString type = list->headerItem()->text(2);
        EXPECT_GE(header->sectionSize(2), header->fontMetrics().horizontalAdvance(type) + 8)
            << type.toStdString();
    };
    check("empty");
    Shot(fMain, "main-empty");
    for (int i = 0; i < 60; ++i)
        fMain->FileList()->AddToFileList("/pictures/holiday/photo" + std::to_string(i) + ".jpeg");
    check("60 rows");
    QApplication::processEvents();
    ASSERT_TRUE(list->verticalScrollBar()->isVisible()) << list->height() << " " << list->verticalScrollBar()->maximum();
    const QRect place = Place(list);
    for (int k = 0; k < kActionKindCount; ++k) {
        fMain->ActionList()->MenuItem(static_cast<TActionKind>(k))->trigger();
        check(std::to_string(k).c_str());
        EXPECT_EQ(Place(list), place);
    }
    Shot(fMain, "main-rows");
}

// A stored place far to the right and below opens the window wholly on the screen, at its
// final width; a language applied later keeps it there.
TEST_P(ReadableWindows, StoredPlaceFarOffKeepsTheWholeWindowOnTheScreen) {
    fs::create_directories(m_data);
    std::ofstream(m_data / "trovane.ini") << "[Window]\nLeft=2000\nTop=1500\n";
    StartInLanguage();
    QApplication::processEvents();
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LE(fMain->frameGeometry().width(), room.width());
    EXPECT_TRUE(room.contains(fMain->frameGeometry())) << fMain->frameGeometry().x() << ","
                                                       << fMain->frameGeometry().width();
    if (!German()) {
        // The German texts widen the window.
        const int width = fMain->frameGeometry().width();
        fMain->English1Click();
        QApplication::processEvents();
        EXPECT_GT(fMain->frameGeometry().width(), width);
        EXPECT_TRUE(room.contains(fMain->frameGeometry())) << fMain->frameGeometry().x() << ","
                                                           << fMain->frameGeometry().width();
    }
}

// Every number edit has its arrows right beside it at its own height, and the line edits share
// one width, in the action editors, the main window and the advanced window alike.
TEST_P(ReadableWindows, NumberEditsShareOneSizeAndLook) {
    StartInLanguage();
    std::set<int> widths;
    const auto check = [&](QWidget* form, const char* where) {
        QApplication::processEvents();
        for (QSpinBox* arrows : form->findChildren<QSpinBox*>(QRegularExpression("^ud"))) {
            if (!arrows->isVisibleTo(form)) continue;
            const std::string name = arrows->objectName().toStdString();
            SCOPED_TRACE(std::string(where) + " " + name);
            QWidget* edit = nullptr;
            for (const std::string& e : {"ed" + name.substr(2), "e" + name.substr(2),
                                         std::string(name == "udRotate" ? "cmbAngle" : "")})
                if (!edit) edit = form->findChild<QWidget*>(QString::fromStdString(e));
            ASSERT_NE(edit, nullptr);
            const QRect e = Place(edit), a = Place(arrows);
            EXPECT_EQ(a.left(), e.right() + 1);
            EXPECT_EQ(a.top(), e.top());
            EXPECT_EQ(a.height(), e.height());
            EXPECT_LE(a.width(), 20);
            if (qobject_cast<QLineEdit*>(edit)) {
                widths.insert(e.width());
                EXPECT_GE(e.width(), edit->fontMetrics().horizontalAdvance("32667") + 8);
            }
        }
    };
    check(fMain, "main");
    for (int k = 0; k < kActionKindCount; ++k) {
        fMain->ActionList()->MenuItem(static_cast<TActionKind>(k))->trigger();
        check(fMain, ("editor " + std::to_string(k)).c_str());
        Shot(fMain, "main-editor-" + std::to_string(k));
    }
    fAdditional->show();
    for (int page = 0; page < static_cast<int>(fAdditional->Pages().size()); ++page) {
        fAdditional->SelectPage(page);
        check(fAdditional, ("page " + std::to_string(page)).c_str());
        Shot(fAdditional, "advanced-page-" + std::to_string(page));
    }
    fAdditional->hide();
    EXPECT_EQ(widths.size(), 1u);
}

// The font dialog of the text watermark is made in the language applied, as the other standard
// dialogs are: its title and its writing systems read as Qt's catalogue gives them.
TEST_P(ReadableWindows, WatermarkFontDialogFollowsTheLanguage) {
    StartInLanguage();
    fMain->ActionList()->MenuItem(TActionKind::TextWatermark)->trigger();
    QString title, any;
    QStringList writing_systems;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        for (QComboBox* combo : dialog->findChildren<QComboBox*>())
            for (int i = 0; i < combo->count(); ++i) writing_systems << combo->itemText(i);
        Shot(dialog, "font-dialog");
        dialog->reject();
    });
    child<QPushButton>(fMain, "btnTWatermarkFont")->click();
    EXPECT_EQ(title, QFontDialog::tr("Select Font"));
    EXPECT_TRUE(writing_systems.contains(QFontDatabase::writingSystemName(QFontDatabase::Any)))
        << writing_systems.join(",").toStdString();
    if (German() && QFontDialog::tr("Select Font") != "Select Font") {
        EXPECT_NE(title, "Select Font");
        EXPECT_FALSE(writing_systems.contains("Any"));
    }
}

// Every caption of every window reads whole: the main window with each action editor, every
// page of the advanced window, the log with its lower part, and the small windows.
TEST_P(ReadableWindows, EveryCaptionOfEveryWindowIsWhole) {
    StartInLanguage();
    const auto expect_whole = [&](QWidget* form, const std::string& what) {
        QApplication::processEvents();
        EXPECT_EQ(cut_captions(form), std::vector<std::string>()) << what;
        Shot(form, what);
    };
    for (int k = 0; k < kActionKindCount; ++k) {
        fMain->ActionList()->MenuItem(static_cast<TActionKind>(k))->trigger();
        expect_whole(fMain, "main-editor-" + std::to_string(k));
    }
    fAdditional->show();
    for (int page = 0; page < static_cast<int>(fAdditional->Pages().size()); ++page) {
        fAdditional->SelectPage(page);
        expect_whole(fAdditional, "advanced-page-" + std::to_string(page));
    }
    fAdditional->hide();

    fLog->show();
    QApplication::processEvents();
    child<QPushButton>(fLog, "btnDetails")->click();
    expect_whole(fLog, "log");
    fLog->close();

    const std::string picture = (m_dir / "picture.bmp").string();
    write_bmp(picture, 40, 30);
    fView->FileName = picture;
    fView->show();
    expect_whole(fView, "view");
    fView->close();

    fDialog1->Label1->setText(QString::fromStdString(
        fLog->findChild<QLabel*>("Label7")->text().toStdString() + " " + picture + " " +
        fLog->findChild<QLabel*>("Label9")->text().toStdString()));
    fDialog1->show();
    expect_whole(fDialog1, "prompt");
    fDialog1->hide();

    for (QWidget* form : std::initializer_list<QWidget*>{fAbout, fAdd_folder}) {
        form->show();
        expect_whole(form, form->objectName().toStdString());
        form->hide();
    }
}

}  // namespace
}  // namespace trovane
