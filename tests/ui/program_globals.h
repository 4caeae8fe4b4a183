#pragma once

// The program's globals that a window test changes (settings, language, rename tags, the
// error-report seams): saved when a fixture starts and put back when it ends, so that every
// test finds them as the one before it did.

#include <QString>

#include <functional>
#include <string>

#include "app/langs.h"
#include "app/main_settings.h"
#include "app/output_naming.h"
#include "app/ui/additional_window.h"
#include "app/ui/main_window.h"

namespace trovane {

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

}  // namespace trovane
