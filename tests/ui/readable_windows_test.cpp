// The windows as a user reads them, in German and in English on a 1280 x 1024 desktop: whole
// captions and columns, a window wholly on the screen, log lines whose end shows, one look for
// the number edits, the standard dialogs in the language applied. With TROVANE_SHOT_DIR set,
// each test leaves screenshots there ("<language>-<what>.png").

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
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
#include "app/ui/log_memo.h"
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
    QRect editor_place;
    for (int k = 0; k < kActionKindCount; ++k) {
        fMain->ActionList()->MenuItem(static_cast<TActionKind>(k))->trigger();
        check(std::to_string(k).c_str());
        EXPECT_EQ(Place(list), place);
        // The editors still share one place.
        for (QGroupBox* g : fMain->ActionList()->findChildren<QGroupBox*>(
                 QString(), Qt::FindDirectChildrenOnly))
            if (g->isVisible()) {
                if (k == 0) editor_place = Place(g);
                EXPECT_EQ(Place(g), editor_place) << g->objectName().toStdString();
            }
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

// A run over a file deep in folders with long names: each log line shows its end within the
// log window's width (the folders shortened in their middle), its tool tip and the log's text
// keep the whole line, and the log never scrolls sideways.
TEST_P(ReadableWindows, LogLinesShowTheirEndAndKeepTheWholeLine) {
    StartInLanguage();
    const fs::path deep = m_dir / "Urlaubsbilder aus dem Sommer" / "die zweite Woche am Meer";
    fs::create_directories(deep);
    const std::string source = (deep / "alpha_1.bmp").string();
    write_bmp(source, 8, 8);
    fMain->FileList()->AddToFileList(source);
    child<QRadioButton>(fMain, "rbFolder")->click();
    child<QLineEdit>(fMain, "edFolder")
        ->setText(QString::fromStdString((deep / "umgewandelte Bilder").string()));

    QStringList whole, shown, tips;
    QString text, copied, saved;
    int width = 0;
    bool sideways = true;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* stop = fLog->findChild<QPushButton*>("btnStop");
        if (!fLog->isVisible() || stop->text() != fLog->findChild<QLabel*>("Label35")->text())
            return;
        poll.stop();
        TLogMemo* memo = fLog->LogMemo();
        QApplication::processEvents();
        for (int i = 0; i < memo->count(); ++i) {
            whole << memo->item(i)->text();
            shown << memo->ShownLine(i);
            tips << memo->item(i)->toolTip();
        }
        text = memo->toPlainText();
        memo->selectAll();
        QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        QApplication::sendEvent(memo, &copy);
        copied = QApplication::clipboard()->text();
        width = memo->viewport()->width();
        sideways = memo->horizontalScrollBar()->isVisible();
        saved = fLog->findChild<QLabel*>("Label11")->text();
        Shot(fLog, "log-run");
        stop->click();
    });
    poll.start();
    child<QPushButton>(fMain, "btnStart")->click();
    ASSERT_FALSE(whole.isEmpty());
    EXPECT_EQ(text, whole.join('\n'));
    EXPECT_EQ(copied, text);
    EXPECT_EQ(tips, whole);
    EXPECT_FALSE(sideways);
    const QFontMetrics fm = fLog->LogMemo()->fontMetrics();
    bool save_line = false;
    for (int i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE(whole[i].toStdString());
        EXPECT_LE(fm.horizontalAdvance(shown[i]), width);
        // The file name and what follows it show whole.
        EXPECT_TRUE(shown[i].endsWith(whole[i].mid(whole[i].lastIndexOf('/') + 1)))
            << shown[i].toStdString();
        if (whole[i].contains(QString::fromStdString(source).replace(".bmp", ".jpg")) ||
            whole[i].endsWith(" " + saved)) {
            save_line = true;
            EXPECT_NE(shown[i], whole[i]);
        }
    }
    EXPECT_TRUE(save_line) << text.toStdString();
}

// A shortened line always fits and keeps its end: the folders go first, and a line whose file
// name and message alone are too wide loses its middle.
TEST(ElideLogLine, FitsTheWidthAndKeepsTheEnd) {
    const QFontMetrics fm(QApplication::font());
    const QString message = " wurde aktualisiert (neue Seite hinzugefügt)";
    const int width = fm.horizontalAdvance("  Datei: /tmp/a/b/alpha_1.gif" + message);
    const struct {
        const char* name;
        QString line;
        QString kept_end;
        bool folder_shortened;
    } kCases[] = {
        {"fits", "  Datei: /tmp/a/b/alpha_1.gif" + message, message, false},
        {"long folders", "  Datei: /tmp/trovane-ui-MeSNcM/Urlaub/Meer/alpha_1.gif" + message,
         "/alpha_1.gif" + message, true},
        {"long file name", "  Datei: /tmp/" + QString(60, 'x') + ".gif" + message, "gefügt)",
         false},
        {"no folder", "  Aktion: " + QString(80, 'y') + ".....OK", ".....OK", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString shown = ElideLogLine(fm, c.line, width);
        EXPECT_LE(fm.horizontalAdvance(shown), width) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.kept_end)) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith("  ")) << shown.toStdString();
        if (c.folder_shortened) {
            EXPECT_TRUE(shown.startsWith("  Datei: /") && shown.contains(QChar(0x2026)))
                << shown.toStdString();
        }
    }
    EXPECT_EQ(ElideLogLine(fm, kCases[0].line, width), kCases[0].line);
}

}  // namespace
}  // namespace trovane
