// The main window with the other six around it: start-up, the language, a conversion run
// started from the window, Stop, and the close.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QImage>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "window_tests.h"
#include "app/cp1252.h"
#include "app/german_lng.h"
#include "app/langs.h"
#include "app/main_settings.h"
#include "app/output_naming.h"
#include "app/ui/additional_window.h"
#include "app/ui/dialog1_window.h"
#include "app/ui/forms.h"
#include "app/ui/log_window.h"
#include "app/ui/main_file_list.h"
#include "app/ui/main_window.h"
#include "io/imaging_io.h"
#include "picture/bitmap.h"
#include "platform/rtl.h"

namespace trovane {
namespace {

namespace fs = std::filesystem;

struct RunView {
    QStringList log;
    QStringList results;
    bool finished = false;  // the Stop button turned into Close
    QSize preview;          // of the first result, once selected
};

class MainWindowTest : public ProgramWindows {
protected:
    // Output BMP files of the sources into Out.
    void PrepareRun(const fs::path& out, int files) {
        fs::create_directories(m_dir / "src");
        for (int i = 0; i < files; ++i) {
            const std::string path = (m_dir / "src" / (std::string(1, static_cast<char>('a' + i)) + ".bmp")).string();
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
            if (over || clock.elapsed() > 60000) {
                view.finished = over;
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
    EXPECT_EQ(fMain->StatusText(1), "  " + child<QLabel>(fMain, "lbOutputFormat")->text().trimmed() + " - JPG");

    if (!GermanLanguageFile().empty()) {
        // The start button's caption is the one the built-in file gives it.
        std::string german;
        for (const TLangText& t : ReadLangSection((m_data / "german.lng").string(), "fMain"))
            if (platform::SameText(t.Component, "btnStart") && t.Property == lpCaption) german = Cp1252ToUtf8(t.Value);
        ASSERT_FALSE(german.empty());
        EXPECT_EQ(child<QPushButton>(fMain, "btnStart")->text().toStdString(), german);
        EXPECT_EQ(Langs.Language, std::string("german"));
    }

    fMain->close();
    EXPECT_TRUE(fs::exists(m_data / "trovane.ini"));
    EXPECT_FALSE(fs::exists(m_data / "german.lng"));
    EXPECT_TRUE(m_reports.empty());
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
    const RunView run = StartRun([&] {
        if (!fDialog1->isVisible()) return;
        ++questions;
        fDialog1->Button4->click();  // "No for all"
    });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(questions, 1);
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
            if (c.close_window) fLog->close();
            else fLog->findChild<QPushButton*>("btnStop")->click();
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
        std::ofstream(m_data / "trovane.ini") << "[Main]\nDest_ind=" << format << "\nDest_ext="
                                              << (format == 0 ? "JPG" : "JP2")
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

TEST_F(MainWindowTest, StoredActionsComeBackAsWritten) {
    fs::create_directories(m_data);
    const std::string watermark = "text_watermark(Made By Anna;50;50;100;DejaVu Sans;8;0;0;0;2;2;2;2)";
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
    } kCases[] = {{"150", "100", 2}, {"abc", "1", 0}, {"49", "49", 0}, {"50", "50", 1}, {"79", "79", 1}, {"80", "80", 2}};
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
