/*
 * Checks how language texts land on Qt controls, one text at a time through ApplyLangText and by
 * whole section through TLangs and ApplyLanguage. The fixture builds a small window whose controls
 * are found by object name, nearly all of them with a vclClass property that decides which texts
 * they take. The tests read the widgets back as well, because the boolean result does not say what
 * is shown. Those that work from a file write it to a temporary folder, scan that folder and only
 * then apply a language by name.
 */
#include "app/ui/lang_apply.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/german_lng.h"
#include "app/langs.h"
#include "common/test_kit.h"

namespace trovane {
namespace {

namespace fs = std::filesystem;

// The parent owns the new widget, so callers keep the pointer without deleting it. A null
// vcl_class leaves the property unset, not empty, which lets btnPlain cover the choice by Qt type.
template <class W>
W* Named(QWidget* parent, const char* name, const char* vcl_class) {
    auto* w = new W(parent);
    w->setObjectName(name);
    if (vcl_class != nullptr) w->setProperty("vclClass", vcl_class);
    return w;
}

// A window with one control of each kind the language files reach or must leave alone.
class LangApply : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<QWidget>();
        form->setObjectName("fMain");
        form->setWindowTitle("Main");
        btnStart = Named<QPushButton>(form.get(), "btnStart", "TBitBtn");
        btnStart->setText("Start...");
        Label18 = Named<QLabel>(form.get(), "Label18", "TLabel");
        ImagingView1 = Named<QLabel>(form.get(), "ImagingView1", "TImagingView");
        ImagingView1->setText("view");
        sbAdd = Named<QToolButton>(form.get(), "sbAdd", "TSpeedButton");
        sbAdd->setText("+");
        gbBlur = Named<QGroupBox>(form.get(), "gbBlur", "TGroupBox");
        rbSame = Named<QRadioButton>(gbBlur, "rbSame", "TRadioButton");
        Panel1 = Named<QLabel>(form.get(), "Panel1", "TPanel");
        cmbTIF = Named<QComboBox>(form.get(), "cmbTIF", "TComboBox");
        cmbTIF->addItems({"none", "huffman", "packbits"});
        // Index 2 is the last of the three entries: a new list of three or more can keep it, a
        // list of two cannot.
        cmbTIF->setCurrentIndex(2);
        // The same Qt type as cmbTIF, so only the vclClass value can make the two behave
        // differently when they get an entry list.
        FilterComboBox1 = Named<QComboBox>(form.get(), "FilterComboBox1", "TFilterComboBox");
        FilterComboBox1->addItems({"All files (*.*)", "BMP"});
        auto* bar = new QMenuBar(form.get());
        File1 = Named<QMenu>(bar, "File1", "TMenuItem");
        File1->setTitle("File");
        bar->addMenu(File1);
        // Adding an action to a menu does not hand over ownership, so the form is made its parent;
        // that also puts it among the form's children.
        Exit1 = new QAction("Exit", form.get());
        Exit1->setObjectName("Exit1");
        Exit1->setProperty("vclClass", "TMenuItem");
        File1->addAction(Exit1);
        untyped = Named<QPushButton>(form.get(), "btnPlain", nullptr);
    }

    bool Apply(const char* component, TLangProperty property, const char* value) {
        return ApplyLangText(form.get(), TLangText{component, property, value});
    }

    // Owns the whole tree: the raw pointers below are children of this widget and dangle once it
    // is gone.
    std::unique_ptr<QWidget> form;
    QPushButton* btnStart = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* ImagingView1 = nullptr;
    QToolButton* sbAdd = nullptr;
    QGroupBox* gbBlur = nullptr;
    QRadioButton* rbSame = nullptr;
    QLabel* Panel1 = nullptr;
    QComboBox* cmbTIF = nullptr;
    QComboBox* FilterComboBox1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* Exit1 = nullptr;
    QPushButton* untyped = nullptr;
};

// An empty component name stands for the window itself, so its caption becomes the window title.
TEST_F(LangApply, CaptionsAndHintsFollowTheVclClass) {
    const struct {
        const char* component;
        TLangProperty property;
        bool reached;
    } kCases[] = {
        {"", lpCaption, true},
        {"", lpHint, false},
        {"btnStart", lpCaption, true},  // a bitmap button is a button
        {"btnStart", lpHint, true},
        {"Label18", lpCaption, true},
        {"Label18", lpHint, false},  // labels take captions only
        {"ImagingView1", lpCaption, false},
        {"ImagingView1", lpHint, true},
        {"sbAdd", lpCaption, false},
        {"sbAdd", lpHint, true},
        {"gbBlur", lpCaption, true},
        {"gbBlur", lpHint, false},
        {"RBSAME", lpCaption, true},  // a grandchild, any case
        {"Panel1", lpCaption, true},
        {"Panel1", lpHint, true},
        {"File1", lpCaption, true},
        {"Exit1", lpCaption, true},
        {"btnPlain", lpCaption, true},  // no class property: a push button is a TButton
        {"cmbTIF", lpCaption, false},
        {"nosuch", lpCaption, false},
    };
    // The rows share one window and nothing is reset between them, so the checks after the loop
    // see the sum of all the rows.
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.component) + (c.property == lpHint ? ".Hint" : ".Caption"));
        // The byte C4 is Ä in Windows-1252, while the expected strings below are UTF-8, so this
        // covers the conversion too. The escape ends at the n because that is no hex digit; a
        // letter from a to f there would be read as part of it.
        EXPECT_EQ(Apply(c.component, c.property, "\xC4nderung"), c.reached);
    }
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Änderung"));
    EXPECT_EQ(btnStart->text(), QString::fromUtf8("Änderung"));
    EXPECT_EQ(btnStart->toolTip(), QString::fromUtf8("Änderung"));
    EXPECT_EQ(Label18->text(), QString::fromUtf8("Änderung"));
    EXPECT_TRUE(Label18->toolTip().isEmpty());
    // A refused caption must also leave the old text alone, here and for sbAdd.
    EXPECT_EQ(ImagingView1->text(), "view");
    EXPECT_EQ(ImagingView1->toolTip(), QString::fromUtf8("Änderung"));
    EXPECT_EQ(sbAdd->text(), "+");
    EXPECT_EQ(gbBlur->title(), QString::fromUtf8("Änderung"));
    EXPECT_EQ(rbSame->text(), QString::fromUtf8("Änderung"));
    EXPECT_EQ(Panel1->text(), QString::fromUtf8("Änderung"));
    EXPECT_EQ(File1->title(), QString::fromUtf8("Änderung"));
    EXPECT_EQ(Exit1->text(), QString::fromUtf8("Änderung"));
}

TEST_F(LangApply, TagTextsShowAsPlainText) {
    Apply("Label18", lpCaption, "<Dateiname>");
    EXPECT_EQ(Label18->text(), "<Dateiname>");
    // text() gives back the stored string whatever the format, so the format needs its own check.
    EXPECT_NE(Label18->textFormat(), Qt::RichText);
}

TEST_F(LangApply, EntryListsReplaceEntriesAndKeepTheIndexSilently) {
    // Connected before the first row, so it counts over all of them. Refilling a combo box
    // normally emits this signal, and slots would take that for a choice by the user.
    QSignalSpy changed(cmbTIF, &QComboBox::currentIndexChanged);
    // Each row starts from the list the one before it left: the blank value still counts as
    // applied and finds a, b and c in place. In the last row only the first of two semicolons
    // separates, giving two entries; index 2 is then out of range and becomes -1.
    const struct {
        const char* value;
        QStringList entries;
        int index;
    } kCases[] = {
        {"a;b;c", {"a", "b", "c"}, 2},
        {"   ", {"a", "b", "c"}, 2},  // blanks: unchanged
        {"x;;y", {"x", ";y"}, -1},    // the saved index is past the new list
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_TRUE(Apply("cmbTIF", lpItems, c.value));
        QStringList entries;
        for (int i = 0; i < cmbTIF->count(); ++i) entries << cmbTIF->itemText(i);
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(cmbTIF->currentIndex(), c.index);
    }
    EXPECT_EQ(changed.count(), 0);

    EXPECT_FALSE(Apply("FilterComboBox1", lpItems, "a;b"));
    EXPECT_EQ(FilterComboBox1->itemText(0), "All files (*.*)");
    EXPECT_FALSE(Apply("btnStart", lpItems, "a;b"));
}

TEST_F(LangApply, ApplyLanguageReadsTheSectionFromTheFile) {
    const testkit::TempFolder folder("ui-lang");
    const std::string dir = folder.path().string();
    ASSERT_FALSE(dir.empty());
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // ScanFolder runs.
    std::ofstream(dir + "/test.lng", std::ios::binary)
        << "[fMain]\r\nCaption=\"Hauptfenster\"\r\nbtnStart.Caption=\"Los\"\r\n"
           "Label18.Hint=\"nie\"\r\ncmbTIF.Items=\"eins;zwei;drei\"\r\nWidth=5\r\n";
    TLangs langs;
    langs.ScanFolder(dir);
    // Case does not matter for either name: Test finds test.lng and FMAIN finds [fMain].
    ApplyLanguage(langs, "Test", "FMAIN", form.get());
    EXPECT_EQ(langs.Language, "Test");
    EXPECT_EQ(form->windowTitle(), "Hauptfenster");
    EXPECT_EQ(btnStart->text(), "Los");
    EXPECT_TRUE(Label18->toolTip().isEmpty());
    // This key follows the refused Label18.Hint in the file, so a refused key does not end the
    // section.
    EXPECT_EQ(cmbTIF->itemText(0), "eins");
    EXPECT_EQ(cmbTIF->currentIndex(), 2);

    // Choosing Original does not bring back earlier captions: the window and the current language
    // both stay as they were.
    ApplyLanguage(langs, "Original", "fMain", form.get());
    EXPECT_EQ(form->windowTitle(), "Hauptfenster");
    EXPECT_EQ(langs.Language, "Test");
}

TEST_F(LangApply, BuiltInGermanReachesTheMainWindowControls) {
    const testkit::TempFolder folder("ui-lang");
    const std::string dir = folder.path().string();
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/german.lng", std::ios::binary) << GermanLanguageFile();
    TLangs langs;
    langs.ScanFolder(dir);
    ApplyLanguage(langs, "german", "fMain", form.get());
    EXPECT_EQ(File1->title(), "Datei");
    EXPECT_EQ(Exit1->text(), "Beenden");
    EXPECT_EQ(sbAdd->toolTip(), QString::fromUtf8("Aktion hinzufügen"));
    EXPECT_EQ(cmbTIF->count(), 8);
    // The list grows from three entries to eight, so index 2 is still valid and is kept.
    EXPECT_EQ(cmbTIF->currentIndex(), 2);
    // The blanks at both ends belong to the value and must not be trimmed.
    EXPECT_EQ(gbBlur->title(), " Einstellungen: Weichzeichnen ");
}

}  // namespace
}  // namespace trovane
