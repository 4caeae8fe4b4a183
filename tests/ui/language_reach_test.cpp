// Every key of the built-in German file reaches a control of its window: a renamed or missing
// control would leave an English text behind without any message.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/cp1252.h"
#include "app/german_lng.h"
#include "app/langs.h"
#include "app/main_settings.h"
#include "app/output_naming.h"
#include "app/ui/about_window.h"
#include "app/ui/add_folder_window.h"
#include "app/ui/additional_window.h"
#include "app/ui/dialog1_window.h"
#include "app/ui/forms.h"
#include "app/ui/lang_apply.h"
#include "app/ui/log_window.h"
#include "app/ui/main_window.h"
#include "app/ui/view_window.h"
#include "window_tests.h"

namespace trovane {
namespace {

namespace fs = std::filesystem;

// The text a caption key left on the control it reached, when that control shows one.
QString shown_caption(QWidget* form, const std::string& component) {
    // The search covers all levels below the form but not the form itself, so the window's own
    // caption cannot be read this way.
    const auto objects = form->findChildren<QObject*>();
    for (QObject* o : objects) {
        // The first object with the name decides, even if a later one has it too.
        if (o->objectName().compare(QString::fromStdString(component), Qt::CaseInsensitive) != 0)
            continue;
        if (auto* l = qobject_cast<QLabel*>(o)) return l->text();
        if (auto* g = qobject_cast<QGroupBox*>(o)) return g->title();
        if (auto* m = qobject_cast<QMenu*>(o)) return m->title();
        // Covers push, tool and radio buttons and check boxes through their common base.
        if (auto* b = qobject_cast<QAbstractButton*>(o)) return b->text();
        if (auto* a = qobject_cast<QAction*>(o)) return a->text();
        // A type without a text property gives an invalid variant, which turns into an empty
        // string.
        return o->property("text").toString();
    }
    return {};
}

class LanguageReach : public ::testing::Test {
protected:
    void SetUp() override {
        m_globals.Save();
        ASSERT_FALSE(m_dir.empty());
        // Set before the forms exist, so that a read of APPDATA while they are built already gives
        // the temporary folder.
        setenv("APPDATA", m_dir.c_str(), 1);
        CreateForms();
    }

    // Undoes SetUp backwards: the forms go while APPDATA still names the temporary folder, and the
    // saved globals come back last, over anything the forms changed.
    void TearDown() override {
        DestroyForms();
        unsetenv("APPDATA");
        m_globals.Restore();
    }

    // Must stay declared before m_dir, which is initialised from it; members are initialised in
    // order of declaration.
    const testkit::TempFolder m_folder{"lang"};
    const fs::path m_dir = m_folder.path();
    SavedProgramGlobals m_globals;
};

TEST_F(LanguageReach, EveryGermanKeyReachesAControl) {
    const fs::path file = m_dir / "german-copy.lng";
    const std::string_view german = GermanLanguageFile();
    std::ofstream(file, std::ios::binary)
        .write(german.data(), static_cast<std::streamsize>(german.size()));

    // Pairs each section with its window. The pointers are read here, after SetUp has run
    // CreateForms.
    const struct {
        const char* section;
        QWidget* form;
    } kWindows[] = {
        {"fMain", fMain},
        {"fAbout", fAbout},
        {"fDialog1", fDialog1},
        {"fAdditional", fAdditional},
        {"fView", fView},
        {"fLog", fLog},
        {"fAdd_folder", fAdd_folder},
    };
    for (const auto& w : kWindows) {
        SCOPED_TRACE(w.section);
        const std::vector<TLangText> texts = ReadLangSection(file.string(), w.section);
        // Without this check a section that is missing or misspelt would pass, as the loop below
        // would have nothing to test.
        EXPECT_FALSE(texts.empty());
        for (const TLangText& t : texts) {
            SCOPED_TRACE(t.Component + " property " + std::to_string(t.Property));
            // A failed expectation does not end the loop, so one run names every key that misses
            // its control.
            EXPECT_TRUE(ApplyLangText(w.form, t));
            if (t.Property == lpCaption && !t.Component.empty()) {
                // Another control of the same name would take the text in its place.
                EXPECT_EQ(shown_caption(w.form, t.Component).toStdString(), Cp1252ToUtf8(t.Value));
            }
        }
    }
}

}  // namespace
}  // namespace trovane
