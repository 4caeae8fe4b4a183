#pragma once

// What the window tests share: picture files to convert, the folder listing, named children,
// and the program's globals that a test changes.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/langs.h"
#include "app/main_settings.h"
#include "app/output_naming.h"
#include "app/ui/additional_window.h"
#include "app/ui/forms.h"
#include "app/ui/lang_apply.h"
#include "app/ui/main_window.h"
#include "common/test_kit.h"
#include "common/widget_kit.h"
#include "io/imaging_io.h"
#include "picture/bitmap.h"

namespace trovane {

// A w x h 24-bit BMP file with a gradient.
inline void write_bmp(const std::filesystem::path& path, int w, int h) {
    TPxBitmap b;
    b.SetLocation(pxMemory);
    b.Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixelRGB(
                x, y,
                TRGB{static_cast<std::uint8_t>(x * 9), static_cast<std::uint8_t>(y * 7), 200});
    TImagingIO io;
    io.SetAttachedPxBitmap(&b);
    io.SaveBMPFile(path.string());
    ASSERT_FALSE(io.AbortFlag()) << path;
}

// The names of the files in a folder, sorted; empty when the folder does not exist.
inline std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    if (std::filesystem::exists(dir))
        for (const auto& e : std::filesystem::directory_iterator(dir))
            out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

using testkit::child;

// The program's globals that a window test changes (settings, language, rename tags, the
// error-report seams): saved when a fixture starts and put back when it ends, so that every
// test finds them as the one before it did.
class SavedProgramGlobals {
public:
    void Save() {
        m_settings = Settings;
        m_tags[0] = FilenameTag;
        m_tags[1] = ExtTag;
        m_tags[2] = PageTag;
        m_tags[3] = DateTag;
        m_tags[4] = TimeTag;
        m_tags[5] = PageWord;
        m_main_report = TfMain::ReportError;
        m_additional_report = TfAdditional::ReportError;
    }
    void Restore() {
        Settings = m_settings;
        Langs = TLangs();
        FilenameTag = m_tags[0];
        ExtTag = m_tags[1];
        PageTag = m_tags[2];
        DateTag = m_tags[3];
        TimeTag = m_tags[4];
        PageWord = m_tags[5];
        TfMain::ReportError = m_main_report;
        TfAdditional::ReportError = m_additional_report;
    }

private:
    TMainSettings m_settings;
    std::string m_tags[6];
    std::function<void(const QString&)> m_main_report;
    std::function<void(const QString&)> m_additional_report;
};

// The program's seven windows on a data folder of their own ($APPDATA points into a fresh
// temporary folder): the globals are saved and put back, what either window reports is
// collected in m_reports, and windows made by Start() are closed and destroyed at the end.
class ProgramWindows : public ::testing::Test {
protected:
    void SetUp() override {
        m_globals.Save();
        ASSERT_FALSE(m_folder.path().empty());
        m_dir = m_folder.path();
        m_data = m_dir / "Trovane";
        setenv("APPDATA", m_dir.c_str(), 1);
        m_reports.clear();
        TfMain::ReportError = [this](const QString& text) {
            m_reports.push_back(text.toStdString());
        };
        TfAdditional::ReportError = [this](const QString& text) {
            m_reports.push_back(text.toStdString());
        };
    }
    void TearDown() override {
        if (fMain) {
            fMain->close();
            DestroyForms();
        }
        unsetenv("APPDATA");
        m_globals.Restore();
        // Qt's own texts back in English, as the next test's program starts.
        ApplyQtTranslations(kOriginalLanguage);
    }
    void Start() {
        CreateForms();
        fMain->show();
        QCoreApplication::processEvents();
    }

    std::filesystem::path m_dir;   // $APPDATA
    std::filesystem::path m_data;  // the program's data folder inside it
    std::vector<std::string> m_reports;

private:
    SavedProgramGlobals m_globals;
    testkit::TempFolder m_folder{"ui"};
};

}  // namespace trovane
