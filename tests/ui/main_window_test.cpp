// The main window with the other six around it: start-up, the language, a conversion run
// started from the window, Stop, and the close.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/cp1252.h"
#include "app/german_lng.h"
#include "app/langs.h"
#include "app/main_settings.h"
#include "app/output_naming.h"
#include "app/ui/additional_window.h"
#include "app/ui/dialog1_window.h"
#include "app/ui/forms.h"
#include "app/ui/lang_apply.h"
#include "app/ui/log_window.h"
#include "app/ui/main_action_list.h"
#include "app/ui/main_file_list.h"
#include "app/ui/main_window.h"
#include "io/imaging_io.h"
#include "picture/bitmap.h"
#include "platform/rtl.h"
#include "window_tests.h"

namespace trovane {
namespace {

namespace fs = std::filesystem;

struct RunView {
    QStringList log;
    QStringList results;
    bool finished = false;  // the Stop button turned into Close
    QSize preview;          // of the first result, once selected
    QSize client;           // of the log window at the end, lower part hidden
    QSize full_client;      // with the lower part shown
    QSize hidden_again;     // and hidden once more
    // Pixels of the percentage text drawn at 49 % on either side of the bar's end: dark ones
    // over the unfilled part, light ones over the bar.
    int dark_beside_bar = 0;
    int light_on_bar = 0;
};

// Counts the percentage's pixels in the progress frame at Percent, left and right of the bar.
void count_progress_text(TfLog* log, int Percent, RunView& view) {
    log->progress_draw(Percent);
    auto* frame = log->findChild<QFrame*>("Shape1");
    auto* bar = log->findChild<QFrame*>("Shape2");
    const QImage image = frame->grab().toImage();
    const int end = bar->width();
    for (int y = 3; y < image.height() - 3; ++y)
        for (int x = 3; x < image.width() - 3; ++x) {
            const int level = qGray(image.pixel(x, y));
            if (x > end + 1 && level < 100) ++view.dark_beside_bar;
            if (x < end - 1 && level > 150) ++view.light_on_bar;
        }
}

class MainWindowTest : public ProgramWindows {
protected:
    // Output BMP files of the sources into Out.
    void PrepareRun(const fs::path& out, int files) {
        fs::create_directories(m_dir / "src");
        for (int i = 0; i < files; ++i) {
            const std::string path =
                (m_dir / "src" / (std::string(1, static_cast<char>('a' + i)) + ".bmp")).string();
            write_bmp(path, 16 + i, 12);
            fMain->FileList()->AddToFileList(path);
        }
        auto* formats = child<QComboBox>(fMain, "cmbFormats");
        formats->setCurrentIndex(3);
        fMain->cmbFormatsChange();
        child<QRadioButton>(fMain, "rbFolder")->click();
        child<QLineEdit>(fMain, "edFolder")->setText(QString::fromStdString(out.string()));
    }

    // Presses Start; OnTick runs at every pass of the event loop while the run goes on. The
    // log window is closed once the run is over.
    RunView StartRun(const std::function<void()>& OnTick = {}) {
        RunView view;
        QTimer poll;
        poll.setInterval(0);
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!fLog->isVisible()) return;
            auto* stop = fLog->findChild<QPushButton*>("btnStop");
            const QString close_caption = fLog->findChild<QLabel*>("Label35")->text();
            const bool over = stop->text() == close_caption;
            if (!over && fLog->Running() && OnTick) OnTick();
            // Screenshots of the log window during and after the run, when asked for.
            if (const char* shots = std::getenv("TROVANE_SHOT_DIR"))
                fLog->grab().save(
                    QString("%1/log-%2.png").arg(shots).arg(over ? "after" : "during"));
            if (over || clock.elapsed() > 60000) {
                view.finished = over;
                auto* details = fLog->findChild<QPushButton*>("btnDetails");
                view.client = fLog->size();
                details->click();
                view.full_client = fLog->size();
                details->click();
                view.hidden_again = fLog->size();
                count_progress_text(fLog, 49, view);
                view.log = fLog->LogMemo()->toPlainText().split('\n');
                for (int i = 0; i < fLog->ResultList()->topLevelItemCount(); ++i)
                    view.results << fLog->ResultList()->topLevelItem(i)->text(0);
                if (!view.results.isEmpty()) {
                    fLog->ResultList()->setCurrentItem(fLog->ResultList()->topLevelItem(0));
                    if (const QImage* img = fLog->PreviewImage()) view.preview = img->size();
                }
                poll.stop();
                stop->click();
            }
        });
        poll.start();
        child<QPushButton>(fMain, "btnStart")->click();
        poll.stop();
        return view;
    }

    QString LogLabel(const char* name) { return fLog->findChild<QLabel*>(name)->text(); }
};

TEST_F(MainWindowTest, StartAppliesGermanAndCloseKeepsOnlyTheSettings) {
    Start();
    EXPECT_EQ(fMain->IniFileName(), (m_data / "trovane.ini").string());
    ASSERT_TRUE(fs::exists(m_data / "german.lng"));
    EXPECT_TRUE(fMain->LanguageFound());
    EXPECT_EQ(fMain->StatusText(1),
              "  " + child<QLabel>(fMain, "lbOutputFormat")->text().trimmed() + " - JPG");

    if (!GermanLanguageFile().empty()) {
        // The start button's caption is the one the built-in file gives it.
        std::string german;
        for (const TLangText& t : ReadLangSection((m_data / "german.lng").string(), "fMain"))
            if (platform::SameText(t.Component, "btnStart") && t.Property == lpCaption)
                german = Cp1252ToUtf8(t.Value);
        ASSERT_FALSE(german.empty());
        EXPECT_EQ(child<QPushButton>(fMain, "btnStart")->text().toStdString(), german);
        EXPECT_EQ(Langs.Language, std::string("german"));
        // Every control has its German text, the ones the form leaves in English too.
        EXPECT_EQ(child<QLabel>(fMain, "lbResizeWidth")->text(), "Breite:");
        EXPECT_EQ(child<QAction>(fMain, "Border1")->text(), "Rahmen");
        EXPECT_EQ(child<QAction>(fMain, "Border2")->text(), "Rahmen");
        // Qt's own dialogs follow when its German catalogue is installed.
        if (fs::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString() +
                       "/qtbase_de.qm")) {
            EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Suchen in:");
        }
        ApplyQtTranslations("Original");
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
    }

    fMain->close();
    EXPECT_TRUE(fs::exists(m_data / "trovane.ini"));
    EXPECT_FALSE(fs::exists(m_data / "german.lng"));
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(MainWindowTest, StatusPanelsFitTheirTexts) {
    Start();
    std::vector<std::string> many;
    for (int i = 0; i < 243; ++i) many.push_back("/p/" + std::to_string(i) + ".png");
    fMain->FileList()->ChooseFilesToAdd = [&] { return many; };
    fMain->FileList()->btnAddFilesClick();
    fMain->FileList()->ChooseFilesToAdd = nullptr;
    QApplication::processEvents();
    auto* panel = child<QLabel>(fMain, "StatusBar1Panel0");
    ASSERT_TRUE(panel->text().contains("243"));
    EXPECT_GE(panel->width(), panel->fontMetrics().horizontalAdvance(panel->text()));
    auto* format = child<QLabel>(fMain, "StatusBar1Panel1");
    EXPECT_GE(format->width(), format->fontMetrics().horizontalAdvance(format->text()));
}

// Every action editor opens at the same place with the same size: the lists beside it and the
// add button stay where they were, so a second click at the same spot hits the same control.
TEST_F(MainWindowTest, ActionEditorsShareOnePlaceAndSize) {
    Start();
    fMain->resize(fMain->minimumSizeHint());
    const char* shots = std::getenv("TROVANE_SHOT_DIR");
    TMainActionList* actions = fMain->ActionList();
    auto* add = child<QToolButton>(fMain, "sbAdd");
    auto* list = child<QListWidget>(fMain, "ListBox1");
    auto* files = child<QTreeWidget>(fMain, "ListView1");
    const auto place = [&](QWidget* w) { return QRect(w->mapTo(fMain, QPoint(0, 0)), w->size()); };
    QRect editor0, add0, list0, files0;
    for (int k = 0; k < kActionKindCount; ++k) {
        const auto kind = static_cast<TActionKind>(k);
        SCOPED_TRACE(k);
        actions->MenuItem(kind)->trigger();
        QApplication::processEvents();
        QWidget* editor = nullptr;
        for (QGroupBox* g :
             actions->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly))
            if (g->isVisible()) editor = g;
        ASSERT_NE(editor, nullptr);
        if (k == 0) {
            editor0 = place(editor);
            add0 = place(add);
            list0 = place(list);
            files0 = place(files);
        }
        EXPECT_EQ(place(editor), editor0);
        EXPECT_EQ(place(add), add0);
        EXPECT_EQ(place(list), list0);
        EXPECT_EQ(place(files), files0);
        // The texts fit their controls.
        for (QComboBox* combo : editor->findChildren<QComboBox*>())
            if (!combo->isEditable()) {
                EXPECT_GE(combo->width(),
                          combo->fontMetrics().horizontalAdvance(combo->currentText()) + 20)
                    << combo->objectName().toStdString();
            }
        for (QLineEdit* edit : editor->findChildren<QLineEdit*>(QRegularExpression("^ed")))
            EXPECT_GE(edit->width(),
                      edit->fontMetrics().horizontalAdvance(edit->text().left(5)) + 8)
                << edit->objectName().toStdString();
        if (shots) fMain->grab().save(QString("%1/main-%2.png").arg(shots).arg(k));
    }
}

TEST_F(MainWindowTest, RunConvertsTheListedFilesAndListsThem) {
    Start();
    const fs::path out = m_dir / "out";
    PrepareRun(out, 2);
    const RunView run = StartRun();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(files_in(out), (std::vector<std::string>{"a.bmp", "b.bmp"}));
    ASSERT_EQ(run.results.size(), 2);
    EXPECT_EQ(run.results[0].toLower(), "a.bmp");
    EXPECT_EQ(run.results[1].toLower(), "b.bmp");
    EXPECT_EQ(run.preview, QSize(16, 12));
    // Hiding the lower part changes only the height; the log lines keep the full width.
    EXPECT_EQ(run.client.width(), 434);
    EXPECT_EQ(run.full_client, QSize(434, 550));
    EXPECT_EQ(run.hidden_again, run.client);
    EXPECT_LT(run.client.height(), 550);
    EXPECT_GT(run.client.height(), 200);
    // The bar's end runs through the middle of the percentage, which shows on both sides.
    EXPECT_GT(run.dark_beside_bar, 5);
    EXPECT_GT(run.light_on_bar, 5);
    EXPECT_EQ(run.log.first(), LogLabel("Label4"));
    EXPECT_EQ(run.log.last(), LogLabel("Label3"));
    EXPECT_FALSE(fLog->isVisible());
}

TEST_F(MainWindowTest, ExistingTargetsAreAskedForThroughThePrompt) {
    Start();
    const fs::path out = m_dir / "out";
    PrepareRun(out, 2);
    ASSERT_TRUE(StartRun().finished);
    std::ofstream(out / "a.bmp", std::ios::app) << "kept";
    const auto size = fs::file_size(out / "a.bmp");

    int questions = 0;
    QPoint offset;
    const RunView run = StartRun([&] {
        if (!fDialog1->isVisible()) return;
        ++questions;
        offset = fDialog1->frameGeometry().center() - fLog->frameGeometry().center();
        fDialog1->Button4->click();  // "No for all"
    });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(questions, 1);
    // The prompt sits over the middle of the log window.
    EXPECT_LE(std::abs(offset.x()), 24) << offset.x();
    EXPECT_LE(std::abs(offset.y()), 24) << offset.y();
    EXPECT_EQ(fs::file_size(out / "a.bmp"), size);
    // Declined targets are listed all the same.
    EXPECT_EQ(run.results.size(), 2);
}

TEST_F(MainWindowTest, StopOrCloseDuringARunEndsItAfterTheCurrentFile) {
    Start();
    const struct {
        const char* name;
        bool close_window;
    } kCases[] = {{"Stop button", false}, {"close box", true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path out = m_dir / (std::string("out-") + (c.close_window ? "close" : "stop"));
        fMain->FileList()->Clear();
        PrepareRun(out, 3);
        bool asked = false;
        const RunView run = StartRun([&] {
            // Once the first file is written: a Stop before the run has begun is dropped.
            if (asked || fLog->ResultList()->topLevelItemCount() == 0) return;
            asked = true;
            if (c.close_window)
                fLog->close();
            else
                fLog->findChild<QPushButton*>("btnStop")->click();
        });
        EXPECT_TRUE(asked);
        EXPECT_EQ(files_in(out), (std::vector<std::string>{"a.bmp"}));
        EXPECT_FALSE(fLog->isVisible());
        EXPECT_FALSE(fLog->Running());
        if (!c.close_window) {
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.log.last(), LogLabel("Label2"));
        }
    }
}

TEST_F(MainWindowTest, StoredQualitiesSurviveTheStart) {
    fs::create_directories(m_data);
    for (const int format : {0, 7}) {
        SCOPED_TRACE(format);
        std::ofstream(m_data / "trovane.ini")
            << "[Main]\nDest_ind=" << format << "\nDest_ext=" << (format == 0 ? "JPG" : "JP2")
            << "\n[JPG]\nQuality=90\n[JP2]\nQuality=33\n";
        Start();
        EXPECT_EQ(Settings.JPGQuality, 90);
        EXPECT_EQ(Settings.JP2Quality, 33);
        EXPECT_EQ(child<QLineEdit>(fMain, "eJPGQuality")->text(), "90");
        EXPECT_EQ(child<QLineEdit>(fMain, "eJP2Quality")->text(), "33");
        EXPECT_EQ(child<QComboBox>(fMain, "cmbJPG")->currentIndex(), 2);
        EXPECT_EQ(child<QComboBox>(fMain, "cmbJP2")->currentIndex(), 0);
        fMain->close();
        DestroyForms();
    }
}

TEST_F(MainWindowTest, StoredPlaceOffTheDesktopComesBackInside) {
    fs::create_directories(m_data);
    struct Case {
        int left, top;
    };
    for (const Case c : {Case{-99999, 100}, Case{100, 99999}, Case{5000, -300}}) {
        SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top));
        std::ofstream(m_data / "trovane.ini")
            << "[Window]\nLeft=" << c.left << "\nTop=" << c.top << "\n";
        Start();
        const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_TRUE(room.contains(fMain->frameGeometry().topLeft()));
        EXPECT_TRUE(room.intersects(fMain->frameGeometry()));
        fMain->close();
        DestroyForms();
    }
    // A place that shows stays as stored.
    std::ofstream(m_data / "trovane.ini") << "[Window]\nLeft=2\nTop=3\n";
    Start();
    EXPECT_EQ(fMain->pos(), QPoint(2, 3));
}

TEST_F(MainWindowTest, StoredActionsComeBackAsWritten) {
    fs::create_directories(m_data);
    const std::string watermark =
        "text_watermark(Made By Anna;50;50;100;DejaVu Sans;8;0;0;0;2;2;2;2)";
    const std::string border = "Border(/Frames/Gold Frame.gif;255;255;255)";
    std::ofstream(m_data / "trovane.ini") << "[Actions]\nCount=3\nAction1=" << watermark
                                          << "\nAction2=error\nAction3=" << border << "\n";
    Start();
    std::vector<std::string> commands;
    for (const command& c : fMain->ActionCommands()) commands.push_back(c.Com);
    EXPECT_EQ(commands, (std::vector<std::string>{watermark, border}));

    fMain->close();
    TMainSettings stored;
    stored.LoadFromFile((m_data / "trovane.ini").string(), kModeSettingsFile);
    EXPECT_EQ(stored.Actions, commands);
}

TEST_F(MainWindowTest, LoadedConfigurationKeepsItsCounterAndMask) {
    Start();
    // Edits the window holds before the load, unlike the file's values.
    fAdditional->findChild<QLineEdit*>("eCounter")->setText("3");
    fAdditional->findChild<QLineEdit*>("eMask")->setText("old_#");
    TMainSettings stored = Settings;
    stored.StartNumber = 7;
    stored.Mask = "pic_#";
    stored.ModifyFilename = true;
    const std::string cfg = (m_dir / "run.cfg").string();
    stored.SaveToFile(cfg, kModeConfigFile);

    auto* dialog = fMain->findChild<TFileDialogSpec*>("OpenDialog1");
    ASSERT_NE(dialog, nullptr);
    dialog->Answer = [&] { return QString::fromStdString(cfg); };
    child<QAction>(fMain, "Loadparameters1")->trigger();
    EXPECT_EQ(fAdditional->findChild<QLineEdit*>("eCounter")->text().toStdString(), "7");
    EXPECT_EQ(fAdditional->findChild<QLineEdit*>("eMask")->text().toStdString(), "pic_#");

    fMain->save_to_settings();
    EXPECT_EQ(Settings.StartNumber, 7);
    EXPECT_EQ(Settings.Mask, "pic_#");
    EXPECT_TRUE(Settings.ModifyFilename);
}

TEST_F(MainWindowTest, QualityEditClampsAndFollowsThePreset) {
    Start();
    auto* edit = child<QLineEdit>(fMain, "eJPGQuality");
    auto* preset = child<QComboBox>(fMain, "cmbJPG");
    const struct {
        const char* typed;
        const char* shown;
        int preset;
    } kCases[] = {{"150", "100", 2}, {"abc", "1", 0}, {"49", "49", 0},
                  {"50", "50", 1},   {"79", "79", 1}, {"80", "80", 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.typed);
        edit->setText(c.typed);
        EXPECT_EQ(edit->text(), c.shown);
        EXPECT_EQ(Settings.JPGQuality, std::stoi(c.shown));
        EXPECT_EQ(preset->currentIndex(), c.preset);
    }
    edit->setText("");
    EXPECT_EQ(Settings.JPGQuality, 80);
    fMain->eJPGQualityExit();
    EXPECT_EQ(edit->text(), "75");
    EXPECT_EQ(Settings.JPGQuality, 75);
}

TEST_F(MainWindowTest, CloseFinishesWithABadNumberOrAnUnwritableSettingsFile) {
    Start();
    // A folder in the settings file's place cannot be written over, whoever runs the test.
    fs::create_directories(m_data / "trovane.ini");
    auto* counter = fAdditional->findChild<QLineEdit*>("eCounter");
    ASSERT_NE(counter, nullptr);
    counter->setText("");
    m_reports.clear();
    EXPECT_TRUE(fMain->close());
    EXPECT_FALSE(fMain->isVisible());
    EXPECT_FALSE(fs::exists(m_data / "german.lng"));
    // Both failures are shown: the empty number first, then the settings file.
    ASSERT_EQ(m_reports.size(), 2u);
    EXPECT_NE(m_reports[0].find("not a valid integer"), std::string::npos) << m_reports[0];
}

}  // namespace
}  // namespace trovane
