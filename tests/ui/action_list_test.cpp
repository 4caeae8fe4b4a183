/*
 * Drives the list of picture actions as a user would. A menu item appends an action, the editor
 * widgets rewrite the command of the selected item, and selecting an item followed by
 * ListBox1Click reads its command back into its editor. The text of an item is a caption, a run of
 * blanks and the command, while Commands() gives the command alone. Saving and loading pass these
 * same commands through the settings, and an empty list holds one disabled placeholder row instead
 * of an action.
 */
#include "app/ui/main_action_list.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/test_kit.h"
#include "platform/rtl.h"

namespace trovane {
namespace {

using Strings = std::vector<std::string>;

// An item just appended or loaded has 44 blanks before its command, while one rewritten by an
// editor has 43. The comparison therefore also shows whether an editor has touched the item.
std::string added(const std::string& caption, const std::string& command) {
    return caption + std::string(44, ' ') + command;
}
std::string rewritten(const std::string& caption, const std::string& command) {
    return caption + std::string(43, ' ') + command;
}

// A 1 x 1 GIF.
const char kGif[] =
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
    ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";

class ActionListTest : public ::testing::Test {
protected:
    void SetUp() override {
        list = std::make_unique<TMainActionList>();
        // With no such folder there are no frames to find, so the border tests do not depend on
        // the machine. The test of the frames sets a folder of its own.
        list->BordersFolder = "/nonexistent-borders/";
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    }

    template <class T>
    T* ctl(const char* name) {
        // The widget is looked up by object name and type. A miss is recorded as a failure but
        // null is still returned, since ASSERT_NE needs a void function; a caller that uses the
        // result at once would then crash.
        T* w = list->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* edit(const char* name) { return ctl<QLineEdit>(name); }
    // The focus leaves the edit, as a click elsewhere does.
    static void leave(QLineEdit* e) {
        // The event is sent straight to the edit and handled before the call returns, so the edit
        // need not have had the focus.
        QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(e, &out);
    }
    void add(TActionKind kind) { list->MenuItem(kind)->trigger(); }
    std::string selected() { return list->ItemText(list->SelectedIndex()); }
    // The visible editor's name, "" when none.
    std::string visible_editor() {
        // The names are joined, so two editors visible at once give a string that equals neither
        // name and the comparison fails. Visibility is judged relative to the list, whatever the
        // state of its window.
        std::string r;
        for (const char* n :
             {"gbRotate", "gbMirror", "gbResize", "gbBlur", "gbBrightness", "gbContrast",
              "gbSharpen", "gbTWatermark", "gbNoActioins", "gbBorder"})
            if (ctl<QGroupBox>(n)->isVisibleTo(list.get())) r += n;
        return r;
    }
    void click(int index) {
        // SelectIndex only moves the selection. The command is read into the editor by
        // ListBox1Click, so both calls are needed, in this order.
        list->SelectIndex(index);
        list->ListBox1Click();
    }

    std::unique_ptr<TMainActionList> list;
};

TEST_F(ActionListTest, StartsAsPlaceholder) {
    EXPECT_TRUE(list->IsPlaceholder());
    EXPECT_EQ(list->ItemText(0), "(none)");
    EXPECT_FALSE(list->ListBox()->isEnabled());
    EXPECT_EQ(visible_editor(), "gbNoActioins");
    // The placeholder is a row, so Count() is 1 for it, but it must not come out as a command.
    EXPECT_TRUE(list->Commands().empty());
}

TEST_F(ActionListTest, ChainBuiltThroughEditors) {
    add(TActionKind::Rotate);
    EXPECT_EQ(selected(), added("Rotate", "rotate(0;0)"));
    EXPECT_EQ(visible_editor(), "gbRotate");
    ctl<QRadioButton>("rbCntClockwise")->click();
    EXPECT_EQ(selected(), rewritten("Rotate", "rotate(0;1)"));
    auto* angle = ctl<QComboBox>("cmbAngle");
    angle->lineEdit()->clear();
    // The keys arrive one at a time, so the item passes through 4 and 40 before 400 is cut to the
    // limit of 360. The combo box, the spin box and the item must all end with the corrected
    // value.
    QTest::keyClicks(angle->lineEdit(), "400");
    EXPECT_EQ(angle->currentText(), "360");
    EXPECT_EQ(ctl<QSpinBox>("udRotate")->value(), 360);
    EXPECT_EQ(selected(), rewritten("Rotate", "rotate(360;1)"));
    // The spin box works in the other direction too: its step changes the item as typing does.
    ctl<QSpinBox>("udRotate")->stepDown();
    EXPECT_EQ(selected(), rewritten("Rotate", "rotate(359;1)"));

    add(TActionKind::Resize);
    EXPECT_EQ(visible_editor(), "gbResize");
    edit("edResizeWidth")->setText("50");
    // Both unit boxes share one field of the command. Choosing percents for the width switches the
    // height as well and writes a single 1, in resize(50;100;1;0).
    ctl<QComboBox>("cmbResizeWidth")->setCurrentIndex(1);
    EXPECT_EQ(ctl<QComboBox>("cmbResizeHeight")->currentText(), "percents");
    EXPECT_EQ(selected(), rewritten("Resize", "resize(50;100;1;0)"));

    add(TActionKind::TextWatermark);
    EXPECT_EQ(visible_editor(), "gbTWatermark");
    EXPECT_EQ(edit("edTWatermark")->text(), "copyright");
    EXPECT_EQ(edit("edTWatermarkX")->text(), "50");
    EXPECT_EQ(edit("edTWatermarkY")->text(), "50");
    EXPECT_EQ(edit("edTWatermarkOpacity")->text(), "100");
    EXPECT_EQ(list->WatermarkFont().Name, "MS Sans Serif");
    // The hook answers the font button. Returning true takes the changed font, and a set style is
    // written as 1 and an unset one as 2, so bold and italic give 1;1;2;2.
    list->ChooseFont = [](TMainActionList::TWatermarkFont& f) {
        f.Bold = true;
        f.Italic = true;
        return true;
    };
    ctl<QPushButton>("btnTWatermarkFont")->click();
    const std::string wm = "text_watermark(copyright;50;50;100;MS Sans Serif;8;8;0;0;1;1;2;2)";
    EXPECT_EQ(selected(), rewritten("Text watermark", wm));

    // The caption and the blanks are gone here, and the first two items were not disturbed by work
    // on the later ones.
    EXPECT_EQ(list->Commands(), (Strings{"rotate(359;1)", "resize(50;100;1;0)", wm}));
    EXPECT_EQ(list->Names(), (Strings{"Rotate", "Resize", "Text watermark"}));

    // Each item reads its command back into its editor.
    click(0);
    EXPECT_EQ(visible_editor(), "gbRotate");
    EXPECT_EQ(angle->currentText(), "359");
    EXPECT_TRUE(ctl<QRadioButton>("rbCntClockwise")->isChecked());
    click(1);
    EXPECT_EQ(edit("edResizeWidth")->text(), "50");
    EXPECT_EQ(ctl<QComboBox>("cmbResizeHeight")->currentIndex(), 1);
    // Reading an item back does not rewrite it.
    EXPECT_EQ(list->Commands()[1], "resize(50;100;1;0)");
}

TEST_F(ActionListTest, NumericEditRules) {
    add(TActionKind::Blur);
    // The slider, the edit and the spin box show one value, so a change of the slider must reach
    // the other two and the command.
    ctl<QSlider>("trbBlur")->setValue(40);
    EXPECT_EQ(edit("edBlur")->text(), "40");
    EXPECT_EQ(ctl<QSpinBox>("udBlur")->value(), 40);
    EXPECT_EQ(list->Commands().back(), "blur(40)");
    // An empty edit is tolerated while the user types and gives blur(). The default comes back
    // only when the focus leaves.
    edit("edBlur")->clear();
    EXPECT_EQ(list->Commands().back(), "blur()");
    leave(edit("edBlur"));
    EXPECT_EQ(edit("edBlur")->text(), "25");
    EXPECT_EQ(list->Commands().back(), "blur(25)");

    // A new sharpen action starts at 25, but an emptied edit falls back to 0 here, unlike the 25
    // of blur.
    add(TActionKind::Sharpen);
    edit("edSharpen")->clear();
    leave(edit("edSharpen"));
    EXPECT_EQ(list->Commands().back(), "sharpen(0)");

    // One row of the table: the text put into an edit, what the edit must show afterwards and the
    // command that must result. An empty edit name means the line edit inside cmbAngle.
    struct Case {
        TActionKind kind;
        const char* edit;
        const char* typed;
        const char* shown;
        const char* command;
    };
    // Limits belong to the field: 101 becomes 100 for the watermark's X, while 99999 in its
    // opacity becomes 32667. Text that is no number gives 0.
    const Case cases[] = {
        {TActionKind::Rotate, "", "-5", "0", "rotate(0;0)"},
        {TActionKind::Brightness, "edBrightness", "-150", "-100", "brightness(-100)"},
        {TActionKind::Contrast, "edContrast", "abc", "0", "contrast(0)"},
        {TActionKind::Resize, "edResizeHeight", "40000", "32667", "resize(100;32667;0;0)"},
        {TActionKind::TextWatermark, "edTWatermarkX", "101", "100",
         "text_watermark(copyright;100;50;100;MS Sans Serif;8;8;0;0;2;2;2;2)"},
        {TActionKind::TextWatermark, "edTWatermarkOpacity", "99999", "32667",
         "text_watermark(copyright;50;50;32667;MS Sans Serif;8;8;0;0;2;2;2;2)"},
    };
    for (const Case& c : cases) {
        // A fresh action for each row starts from the defaults and is the last command. The second
        // watermark row therefore has X at 50 again, not the 100 left by the first.
        add(c.kind);
        QLineEdit* e = *c.edit ? edit(c.edit) : ctl<QComboBox>("cmbAngle")->lineEdit();
        // The correction happens inside setText, with no need for the focus to leave.
        e->setText(c.typed);
        EXPECT_EQ(e->text(), c.shown) << c.typed;
        EXPECT_EQ(list->Commands().back(), c.command) << c.typed;
    }
}

TEST_F(ActionListTest, ActionRecognisedFromKeywordOnly) {
    add(TActionKind::Blur);
    add(TActionKind::TextWatermark);
    // The text names two other actions. A search through the whole command, not just its keyword,
    // would open the wrong editor.
    edit("edTWatermark")->setText("no blur or rotate here");
    QListWidget* box = list->ListBox();
    const auto mouse_click = [box](int row) {
        // Item views take mouse events on their viewport, and visualItemRect gives coordinates in
        // that same viewport.
        QTest::mouseClick(box->viewport(), Qt::LeftButton, {},
                          box->visualItemRect(box->item(row)).center());
    };
    mouse_click(0);
    EXPECT_EQ(visible_editor(), "gbBlur");
    mouse_click(1);
    EXPECT_EQ(visible_editor(), "gbTWatermark");
    EXPECT_EQ(edit("edTWatermark")->text(), "no blur or rotate here");

    // Stored commands are recognised the same way, once each, their case kept.
    list->LoadFromSettings({"text_watermark(Blur Me;50;50;100;Arial;8;0;0;0;2;2;2;2)", "error",
                            "sepia(3)", "BLUR(10)"});
    // Four entries give two items. "error" and "sepia(3)" have no known keyword and are dropped,
    // and "Blur" inside the watermark text adds no item of its own.
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(list->ItemText(0),
              added("Text watermark", "text_watermark(Blur Me;50;50;100;Arial;8;0;0;0;2;2;2;2)"));
    // The keyword is matched without regard to case, and the caption comes from the action, not
    // from the stored spelling.
    EXPECT_EQ(list->ItemText(1), added("Blur", "BLUR(10)"));
    // Loading selects the first item and opens its editor without a click.
    EXPECT_EQ(list->SelectedIndex(), 0);
    EXPECT_EQ(visible_editor(), "gbTWatermark");
}

TEST_F(ActionListTest, WatermarkStyleFollowsEachItem) {
    // The two items differ in their text and in the style flags: 1 is on, 2 is off.
    list->LoadFromSettings({"text_watermark(a;50;50;100;Arial;12;1;2;3;1;1;1;1)",
                            "text_watermark(b;50;50;100;Arial;12;1;2;3;2;2;2;2)"});
    EXPECT_TRUE(list->WatermarkFont().Bold);
    click(1);
    EXPECT_FALSE(list->WatermarkFont().Bold);
    // The command is rebuilt from the whole editor state, including the font. If the bold font of
    // the first item had stayed behind, the flags would be written as 1;1;1;1.
    edit("edTWatermarkX")->setText("10");
    EXPECT_EQ(list->Commands()[1], "text_watermark(b;10;50;100;Arial;12;1;2;3;2;2;2;2)");
}

TEST_F(ActionListTest, UpdatingClearedAfterBadNumber) {
    // The third resize field is not a number, so reading the item fails after the width and the
    // height.
    list->LoadFromSettings({"blur(10)", "resize(50;50;x;0)"});
    list->SelectIndex(1);
    EXPECT_THROW(list->ListBox1Click(), platform::EConvertError);
    // The flag must be cleared on the way out of the exception as well, and the next edit must
    // still reach the item. The height of 50 is kept and the bad field is written as 0.
    EXPECT_FALSE(list->Updating);
    edit("edResizeWidth")->setText("70");
    EXPECT_EQ(list->Commands()[1], "resize(70;50;0;0)");
}

TEST_F(ActionListTest, MalformedCommandShowsDefaults) {
    // Without the closing bracket the keyword still picks the editor, but the arguments are not
    // taken: the angle shows 0, not 90. The stored text stays as it was until the user edits it.
    list->LoadFromSettings({"rotate(90;0"});
    EXPECT_EQ(visible_editor(), "gbRotate");
    EXPECT_EQ(ctl<QComboBox>("cmbAngle")->currentText(), "0");
    EXPECT_EQ(list->Commands()[0], "rotate(90;0");
}

TEST_F(ActionListTest, ReorderAndRemove) {
    list->Removeallactions1Click();  // nothing selected: nothing happens
    add(TActionKind::Rotate);
    add(TActionKind::Mirror);
    add(TActionKind::Blur);
    const Strings start{"rotate(0;0)", "mirror(0)", "blur(25)"};

    // Adding an action selects it, so blur, the last item, is the one asked to move down.
    list->MoveactionDown1Click();  // the last item
    EXPECT_EQ(list->Commands(), start);
    list->SelectIndex(0);
    list->MoveactionUp1Click();  // the first item
    EXPECT_EQ(list->Commands(), start);
    list->MoveactionDown1Click();
    EXPECT_EQ(list->Commands(), (Strings{"mirror(0)", "rotate(0;0)", "blur(25)"}));
    // The selection follows the moved item, which lets the menu action below bring the same item
    // back up.
    EXPECT_EQ(list->SelectedIndex(), 1);
    list->ListMenu()->actions()[0]->trigger();  // "Move Up"
    EXPECT_EQ(list->Commands(), start);
    EXPECT_EQ(list->SelectedIndex(), 0);

    // Index 2 no longer exists after the removal, so the selection falls to the new last item, and
    // its editor opens without a click.
    list->SelectIndex(2);
    list->sbRemoveClick();
    EXPECT_EQ(list->Commands(), (Strings{"rotate(0;0)", "mirror(0)"}));
    EXPECT_EQ(list->SelectedIndex(), 1);
    EXPECT_EQ(visible_editor(), "gbMirror");

    list->Removeallactions1Click();
    EXPECT_TRUE(list->IsPlaceholder());
    EXPECT_EQ(list->ItemText(0), "(none)");
    EXPECT_FALSE(list->ListBox()->isEnabled());
    EXPECT_EQ(visible_editor(), "gbNoActioins");
    list->sbRemoveClick();  // placeholder: nothing happens
    EXPECT_EQ(list->Count(), 1);

    add(TActionKind::Sharpen);
    // Two equal actions are allowed. The second one is selected, so the Delete key removes it
    // alone, and the list stays enabled because an item is left.
    add(TActionKind::Sharpen);
    QTest::keyClick(list->ListBox(), Qt::Key_Delete);
    EXPECT_EQ(list->Commands(), Strings{"sharpen(25)"});
    EXPECT_TRUE(list->ListBox()->isEnabled());
}

TEST_F(ActionListTest, SettingsRoundTrip) {
    // The old entry shows that saving replaces the contents of the vector; a placeholder list
    // saves as an empty one.
    std::vector<std::string> actions{"x"};
    list->SaveToSettings(actions);
    EXPECT_TRUE(actions.empty());

    add(TActionKind::Contrast);
    add(TActionKind::Border);
    add(TActionKind::Mirror);
    ctl<QRadioButton>("rbHorizontal")->click();
    list->SaveToSettings(actions);
    const Strings expected{"contrast(0)", "border(\"\";255;255;255)", "mirror(1)"};
    EXPECT_EQ(actions, expected);

    // This second list is never shown: loading must work without a visible window.
    TMainActionList other;
    other.BordersFolder = "/nonexistent-borders/";
    other.LoadFromSettings(actions);
    EXPECT_EQ(other.Commands(), expected);
    EXPECT_EQ(other.ItemText(1), added("Border", "border(\"\";255;255;255)"));
    EXPECT_EQ(other.SelectedIndex(), 0);

    // If none of the loaded commands is known, the list goes back to the placeholder with nothing
    // selected.
    other.LoadFromSettings({"error"});
    EXPECT_TRUE(other.IsPlaceholder());
    EXPECT_EQ(other.SelectedIndex(), -1);
}

TEST_F(ActionListTest, BorderFramesAndColour) {
    const testkit::TempFolder dir("borders");
    ASSERT_FALSE(dir.path().empty());
    const std::string folder = dir.path().string() + "/";
    // All three files get the same GIF bytes, without the final NUL of the array, so only the name
    // can exclude notes.txt. The folder c.gif has a fitting name but is no file.
    for (const char* n : {"b.GIF", "a.gif", "notes.txt"})
        std::ofstream(folder + n, std::ios::binary).write(kGif, sizeof kGif - 1);
    std::filesystem::create_directory(dir / "c.gif");
    list->BordersFolder = folder;

    add(TActionKind::Border);
    EXPECT_EQ(visible_editor(), "gbBorder");
    // The frames are sorted by name, though b.GIF was written first, and the extension counts in
    // either case.
    EXPECT_EQ(list->BorderPaths(), (Strings{folder + "a.gif", folder + "b.GIF"}));
    EXPECT_EQ(list->SelectedBorder(), 0);
    // The first frame is already selected, but the new action names no frame until something in
    // the editor changes. The colour chosen below is such a change.
    EXPECT_EQ(list->Commands().back(), "border(\"\";255;255;255)");

    list->ChooseColor = [](TColor& c) {
        // Red is in the lowest byte, so 0x030201 is written as 1;2;3.
        c = 0x030201;
        return true;
    };
    list->shBorderColorMouseUp();
    EXPECT_EQ(list->Commands().back(), "border(" + folder + "a.gif;1;2;3)");
    list->SelectBorder(1);
    EXPECT_EQ(list->Commands().back(), "border(" + folder + "b.GIF;1;2;3)");
    list->SelectBorder(-1);
    EXPECT_EQ(list->Commands().back(), "border(\"\";1;2;3)");

    std::string shown;
    list->ShowBorder = [&](const std::string& f) { shown = f; };
    list->LoadFromSettings({"border(" + folder + "B.gif;10;20;30)"});
    // The stored name B.gif finds b.GIF without regard to case. The colour 10;20;30 is 0x0A, 0x14
    // and 0x1E, packed with blue on top as 0x1E140A.
    EXPECT_EQ(list->SelectedBorder(), 1);
    EXPECT_EQ(list->BorderColor(), 0x1E140Au);
    list->ImagingBordersDblClick();
    // The viewer gets the name as it is on disk, not as the command spelled it.
    EXPECT_EQ(shown, folder + "b.GIF");
}

TEST(ActionListLanguage, CaptionsFollowLanguage) {
    QWidget window;
    // The hidden label in the parent window supplies the caption of the placeholder, and the group
    // box title repeats it between blanks.
    auto* none = new QLabel("(keine)", &window);
    none->setObjectName("lbNone");
    none->hide();
    auto* list = new TMainActionList(&window);
    list->BordersFolder = "/nonexistent-borders/";
    list->actions_lang();
    EXPECT_EQ(list->ItemText(0), "(keine)");
    EXPECT_EQ(list->findChild<QGroupBox*>("gbNoActioins")->title(), " (keine) ");

    list->MenuItem(TActionKind::Rotate)->trigger();
    // The menu texts serve as captions, so renaming a menu item is how a translation reaches the
    // list.
    list->MenuItem(TActionKind::Rotate)->setText("Drehen");
    list->MenuItem(TActionKind::TextWatermark)->setText("Text");
    list->LoadFromSettings({"rotate(90;1)", "text_watermark(rotate;50;50;100;A;8;0;0;0;2;2;2;2)"});
    list->actions_lang();
    // Only the caption changes with the language. The watermark whose text is "rotate" must still
    // get the watermark caption, not "Drehen".
    EXPECT_EQ(list->ItemText(0), added("Drehen", "rotate(90;1)"));
    EXPECT_EQ(list->ItemText(1),
              added("Text", "text_watermark(rotate;50;50;100;A;8;0;0;0;2;2;2;2)"));

    // A language change of the placeholder caption does not make it an action.
    list->Removeallactions1Click();
    // The row still reads "(keine)" while the label now says something else, so the placeholder
    // cannot be recognised by comparing the two texts.
    none->setText("(nichts)");
    EXPECT_TRUE(list->Commands().empty());
}

}  // namespace
}  // namespace trovane
