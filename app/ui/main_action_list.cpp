#include "app/ui/main_action_list.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

#include "app/actions.h"
#include "app/qt_color.h"
#include "app/ui/forms.h"
#include "app/ui/numeric_edit.h"
#include "app/ui/ui_helpers.h"
#include "app/ui/view_window.h"
#include "platform/rtl.h"

namespace trovane {
namespace {

// Blanks between caption and command in a list row. Both counts must stay at three or more,
// because extract_com and extract_name split a row at its first run of three blanks.
constexpr int kAddedBlanks = 44;
constexpr int kRewrittenBlanks = 43;
constexpr int kThumbnailSize = 60;
// Each thumbnail has an empty text and carries the full path of its frame file under this role.
constexpr int kPathRole = Qt::UserRole;
// The placeholder's text when the window has no lbNone label to take it from.
constexpr const char* kNoneDefault = "(none)";
// Two double-quote characters: a border action without a frame file.
constexpr const char* kNoFrame = "\"\"";

// The window's side of each action; the keyword and the command a new entry starts with are
// in kActionSpecs, row for row.
struct ActionInfo {
    const char* add_item;   // the add menu's item
    const char* main_item;  // the main menu's twin
    // The menu items' first text. List rows copy the text of the menu item, not this one, so they
    // follow a change of language.
    const char* caption;
};

// The row number is the link between the tables: row i here, in kActionSpecs and in add_handlers
// of connect_signals must be the same action. Row 0, for example, is Rotate in the menus and is
// wired to Rotate1Click. A new action has to go into the same place in all of them.
constexpr ActionInfo kActions[kActionKindCount] = {
    {"Rotate1", "Rotate2", "Rotate"},       {"Mirror1", "Mirror2", "Mirror"},
    {"Resize1", "Resize2", "Resize"},       {"Brightness1", "Brightness2", "Brightness"},
    {"Contrast1", "Contrast2", "Contrast"}, {"Blur1", "Blur2", "Blur"},
    {"Sharpen1", "Sharpen2", "Sharpen"},    {"Textwatermark1", "Textwatermark2", "Text watermark"},
    {"Border1", "Border2", "Border"},
};
// This catches a row missing from one table. It does not see two rows in a different order.
static_assert(kActionKindCount == kActionSpecCount);

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string ss(const QString& s) { return s.toStdString(); }
std::string num(int v) { return platform::IntToStr(v); }

// A colour as the three decimal values of its low, middle and high byte ("8;0;0" for the
// window-text system colour 0x80000008).
std::string color_params(TColor c) {
    return num(RedOf(c)) + ";" + num(GreenOf(c)) + ";" + num(BlueOf(c));
}

// Red, green and blue parameters, each taken to a byte as the colour macro does.
TColor color_of(const std::string& r, const std::string& g, const std::string& b) {
    // The parameters are the decimal texts that color_params writes, so "255;0;0" comes back as
    // pure red.
    return MakeColor(platform::StrToInt(r), platform::StrToInt(g), platform::StrToInt(b));
}

// A system colour (high byte 0x80) stands for the palette colour it names; only the
// window-text colour is used here.
QColor qcolor_of(TColor c) {
    if ((c & 0xFF000000u) == 0x80000000u)
        return QApplication::palette().color(QPalette::WindowText);
    return ToQColor(c);
}

// Sets the editor's guard for one fill and clears it on every way out, an error included.
class UpdatingGuard {
public:
    explicit UpdatingGuard(bool& flag) : m_flag(flag) { m_flag = true; }
    // The flag is cleared, not put back to its earlier value, so guards on the same flag must not
    // be nested: the end of the inner one would let changes through while the outer fill is still
    // going on.
    ~UpdatingGuard() { m_flag = false; }
    UpdatingGuard(const UpdatingGuard&) = delete;
    UpdatingGuard& operator=(const UpdatingGuard&) = delete;

private:
    // A reference to the caller's flag, which must outlive the guard.
    bool& m_flag;
};

TUpDown* make_updown(QWidget* parent, const char* name, int min, int max, int position) {
    auto* u = make_control<TUpDown>(parent, name, "TUpDown");
    u->setRange(min, max);
    u->setValue(position);
    return u;
}

QLineEdit* make_edit(QWidget* parent, const char* name, const char* text) {
    auto* e = make_control<QLineEdit>(parent, name, "TEdit");
    e->setText(QLatin1String(text));
    return e;
}

// An edit and its arrows, found by their names, as one number field.
QHBoxLayout* number_field(QWidget* box, const char* edit, const char* arrows) {
    return NumberField(box->findChild<QWidget*>(QLatin1String(edit)),
                       box->findChild<TUpDown*>(QLatin1String(arrows)));
}

QLabel* make_label(QWidget* parent, const char* name, const char* text) {
    auto* l = make_control<QLabel>(parent, name, "TLabel");
    l->setText(QString::fromUtf8(text));
    return l;
}

}  // namespace

TMainActionList::TMainActionList(QWidget* parent) : QWidget(parent) {
    // File names are appended to this folder without a separator, so it must end in a slash.
    BordersFolder = platform::ProgramFolder() + "Borders/";
    // The order of these steps matters. The layouts place the widgets made first, the signals are
    // connected after the starting values are set so that no handler runs for them, and the
    // placeholder comes last because showing it measures the finished editors.
    create_widgets();
    create_layout();
    connect_signals();
    show_placeholder();
}

TMainActionList::~TMainActionList() = default;

// ---- items ----

std::string TMainActionList::extract_com(const std::string& Item) {
    // The first run of three blanks is the gap after the caption, so blanks inside the command
    // itself, as in a watermark text, are kept. "Rotate", 44 blanks and "rotate(45;0)" give
    // "rotate(45;0)". A row without a gap is taken as a command as a whole.
    const std::size_t p = Item.find("   ");
    if (p == std::string::npos) return platform::Trim(Item);
    return platform::Trim(Item.substr(p));
}

// The counterpart of extract_com: the caption before the gap, or an empty string when the row has
// no gap. A row that starts with the gap, as one added without a menu item does, has an empty name
// too.
std::string TMainActionList::extract_name(const std::string& Item) {
    const std::size_t p = Item.find("   ");
    if (p == std::string::npos) return "";
    return platform::Trim(Item.substr(0, p + 1));
}

TActionKind TMainActionList::ActionOfCommand(const std::string& Command) {
    // A malformed command still names its action by the text before "(": its editor opens
    // with the defaults.
    const TActionSpec* spec = FindActionSpec(CommandKeyword(Command));
    // The distance of the found row from the start of kActionSpecs is the action's number, so the
    // values of TActionKind must follow the rows of that table. An unknown keyword gives None.
    return spec == nullptr ? TActionKind::None : static_cast<TActionKind>(spec - kActionSpecs);
}

// The command a new row starts with. None has no row in kActionSpecs and must be turned away
// before the table is indexed.
std::string TMainActionList::AddedCommand(TActionKind Kind) {
    if (Kind == TActionKind::None) return "";
    return std::string(kActionSpecs[static_cast<int>(Kind)].DefaultCommand);
}

// The text is looked up at each call, so it follows the label when the label is translated. Until
// this widget sits in a window with an lbNone label, the built-in text is used.
QString TMainActionList::none_caption() const {
    if (QWidget* w = window())
        if (auto* l = w->findChild<QLabel*>(QStringLiteral("lbNone"))) return l->text();
    return QLatin1String(kNoneDefault);
}

int TMainActionList::Count() const { return ListBox1->count(); }

// An index out of range gives an empty string, not an error.
std::string TMainActionList::ItemText(int Index) const {
    if (Index < 0 || Index >= ListBox1->count()) return "";
    return ss(ListBox1->item(Index)->text());
}

// Qt keeps the current row and the selection apart, so a row can be current without being
// selected. Only a row that is both counts here; otherwise the result is -1, which the editing
// methods take as nothing to do.
int TMainActionList::SelectedIndex() const {
    const int row = ListBox1->currentRow();
    if (row < 0 || row >= ListBox1->count() || !ListBox1->item(row)->isSelected()) return -1;
    return row;
}

// Selects without telling anyone: with the list's signals blocked, ListBox1Click does not run. A
// caller that wants the editor to follow the new row must call it or show the editor itself. An
// index out of range clears the selection.
void TMainActionList::SelectIndex(int Index) {
    const QSignalBlocker block(ListBox1);
    if (Index < 0 || Index >= ListBox1->count()) {
        ListBox1->setCurrentRow(-1);
        ListBox1->clearSelection();
        return;
    }
    ListBox1->setCurrentRow(Index);
    ListBox1->item(Index)->setSelected(true);
}

// The flag decides and not the text, since the placeholder's text changes with the language.
bool TMainActionList::IsPlaceholder() const { return m_placeholder; }

// The commands in list order, which is the order the user sees. The placeholder row gives an empty
// result.
std::vector<std::string> TMainActionList::Commands() const {
    std::vector<std::string> r;
    if (IsPlaceholder()) return r;
    for (int i = 0; i < ListBox1->count(); ++i) r.push_back(extract_com(ItemText(i)));
    return r;
}

// Built like Commands, so entry i of both results belongs to the same row as long as the list has
// not changed between the two calls.
std::vector<std::string> TMainActionList::Names() const {
    std::vector<std::string> r;
    if (IsPlaceholder()) return r;
    for (int i = 0; i < ListBox1->count(); ++i) r.push_back(extract_name(ItemText(i)));
    return r;
}

// Replaces what the vector held; with the placeholder shown the vector becomes empty.
void TMainActionList::SaveToSettings(std::vector<std::string>& Actions) const {
    Actions = Commands();
}

// Starts from an empty list, so loading replaces the rows that were there. If the settings give no
// actions, the placeholder set here simply stays.
void TMainActionList::LoadFromSettings(const std::vector<std::string>& Actions) {
    all_gb_invisible();
    show_placeholder();
    for (const std::string& a : ActionsFromSettings(Actions))
        AddAction(menu_item(ActionOfCommand(a)), a);
    // Each AddAction leaves its own row selected, so the last one is selected after the loop. The
    // first row is chosen instead, and its editor is opened by hand because SelectIndex raises no
    // signal.
    if (!IsPlaceholder() && ListBox1->count() > 0) {
        SelectIndex(0);
        ListBox1Click();
    }
}

void TMainActionList::actions_lang() {
    const QString none = none_caption();
    gbNoActioins->setTitle(" " + none + " ");
    // The editors' shared size follows their new texts now, so the window takes its final
    // width before anything places it.
    share_editor_size();
    if (m_placeholder) {
        ListBox1->item(0)->setText(none);
        return;
    }
    for (int i = 0; i < ListBox1->count(); ++i) {
        const std::string com = extract_com(ItemText(i));
        const TActionKind kind = ActionOfCommand(com);
        if (kind == TActionKind::None) continue;
        ListBox1->item(i)->setText(menu_item(kind)->text() + QString(kAddedBlanks, ' ') + qs(com));
    }
}

QAction* TMainActionList::MenuItem(TActionKind Kind) const {
    if (Kind == TActionKind::None) return nullptr;
    return menu_item(Kind);
}

// Appends a row and selects it, but opens no editor: add_action and LoadFromSettings do that
// afterwards. The first real row takes the place of the placeholder and enables the list and the
// remove button again.
void TMainActionList::AddAction(QAction* MenuItem, const std::string& Command) {
    ListBox1->setEnabled(true);
    sbRemove->setEnabled(true);
    // The old state is kept because the flag is cleared before the test below needs it.
    const bool was_placeholder = m_placeholder;
    m_placeholder = false;
    const QString caption = MenuItem ? MenuItem->text() : QString();
    {
        // Clearing and filling must not run ListBox1Click on a list that is half changed.
        const QSignalBlocker block(ListBox1);
        // The placeholder item goes, whatever language it was captioned in.
        if (was_placeholder ||
            (ListBox1->count() == 1 && ListBox1->item(0)->text() == none_caption()))
            ListBox1->clear();
        ListBox1->addItem(caption + QString(kAddedBlanks, ' ') + qs(Command));
    }
    SelectIndex(ListBox1->count() - 1);
    ListBox1->setFocus();
    // Waiting events are handled here, so other handlers can run before this returns. By now the
    // row is in place and selected, and LoadFromSettings comes through here once for each action
    // it adds.
    QCoreApplication::processEvents();
}

// The way back from every editor to the list. The caption is taken from the row itself, so only
// the command changes: "Blur", 43 blanks and "blur(30)" replace a row that held "blur(25)".
void TMainActionList::rewrite_selected(const std::string& Command) {
    const int i = SelectedIndex();
    if (i < 0) return;
    const std::string name = extract_name(ItemText(i));
    ListBox1->item(i)->setText(qs(name + std::string(kRewrittenBlanks, ' ') + Command));
    SelectIndex(i);
}

// Parses the selected row for the update methods. False means that no row is selected. A true
// result says nothing about the command being complete, so callers also compare the count with the
// number they need and fall back to defaults.
bool TMainActionList::selected_params(int& count, std::array<std::string, 20>& params) const {
    const int i = SelectedIndex();
    if (i < 0) return false;
    Script_com cmd;
    ParseCommand(extract_com(ItemText(i)), cmd);
    count = cmd.Count;
    // All of the parser's parameters are copied, so its list must not be longer than the 20 places
    // of the target.
    std::copy(cmd.Params.begin(), cmd.Params.end(), params.begin());
    return true;
}

// ---- editors shown ----

void TMainActionList::all_gb_invisible() {
    share_editor_size();
    for (QGroupBox* g : editors()) g->hide();
}

std::array<QGroupBox*, 10> TMainActionList::editors() const {
    return {gbRotate,   gbMirror,  gbResize,     gbBlur,       gbBrightness,
            gbContrast, gbSharpen, gbTWatermark, gbNoActioins, gbBorder};
}

void TMainActionList::share_editor_size() {
    // The resize modes read whole (the German ones are long).
    int longest = 0;
    for (int i = 0; i < cmbResize->count(); ++i)
        longest = std::max<int>(longest, static_cast<int>(cmbResize->itemText(i).size()));
    cmbResize->setMinimumContentsLength(longest);
    // Every editor takes the size of the largest, whatever language its texts are in: the
    // one shown sits at one place with one size, and the lists beside it do not move.
    QSize largest;
    for (QGroupBox* g : editors()) {
        g->setMinimumSize(0, 0);
        largest = largest.expandedTo(g->sizeHint());
    }
    for (QGroupBox* g : editors()) g->setMinimumSize(largest);
}

// Brings the list into its empty state. The flag, the disabled list and the disabled button belong
// together; AddAction undoes all three.
void TMainActionList::show_placeholder() {
    {
        const QSignalBlocker block(ListBox1);
        ListBox1->clear();
        ListBox1->addItem(none_caption());
    }
    ListBox1->setEnabled(false);
    sbRemove->setEnabled(false);
    m_placeholder = true;
    all_gb_invisible();
    gbNoActioins->show();
}

// Only shows a box. The editors share one layout cell, so callers hide the others with
// all_gb_invisible first.
void TMainActionList::show_editor(TActionKind kind) {
    switch (kind) {
    case TActionKind::Rotate: gbRotate->show(); break;
    case TActionKind::Mirror: gbMirror->show(); break;
    case TActionKind::Resize: gbResize->show(); break;
    case TActionKind::Brightness: gbBrightness->show(); break;
    case TActionKind::Contrast: gbContrast->show(); break;
    case TActionKind::Blur: gbBlur->show(); break;
    case TActionKind::Sharpen: gbSharpen->show(); break;
    case TActionKind::TextWatermark: gbTWatermark->show(); break;
    case TActionKind::Border: gbBorder->show(); break;
    case TActionKind::None: break;
    }
}

// Fills the editor from the selected row, so the row has to be selected before this is called.
void TMainActionList::update_editor(TActionKind kind) {
    switch (kind) {
    case TActionKind::Rotate: rotate_update(); break;
    case TActionKind::Mirror: mirror_update(); break;
    case TActionKind::Resize: resize_update(); break;
    case TActionKind::Brightness: brightness_update(); break;
    case TActionKind::Contrast: contrast_update(); break;
    case TActionKind::Blur: blur_update(); break;
    case TActionKind::Sharpen: sharpen_update(); break;
    case TActionKind::TextWatermark: text_watermark_update(); break;
    case TActionKind::Border: border_update(); break;
    case TActionKind::None: break;
    }
}

// Opens the editor of the selected row. With no selection or an unknown command, the editor on
// show stays as it is.
void TMainActionList::ListBox1Click() {
    const int i = SelectedIndex();
    if (i < 0) return;
    // The action is the command's keyword alone: a watermark text or frame path that holds
    // another keyword must not open that editor.
    const TActionKind kind = ActionOfCommand(extract_com(ItemText(i)));
    if (kind == TActionKind::None) return;
    all_gb_invisible();
    show_editor(kind);
    // The frames are read from disk the first time a border is opened. This has to come before
    // update_editor, because border_update looks for the command's frame among the thumbnails.
    if (kind == TActionKind::Border && ImagingBorders->count() == 0) load_borders();
    update_editor(kind);
}

// ---- adding ----

void TMainActionList::add_action(TActionKind kind) {
    AddAction(menu_item(kind), AddedCommand(kind));
    all_gb_invisible();
    // The border editor is shown before its frames are read: load_borders handles events after
    // each file, so the thumbnails appear one by one. The other editors are filled first and shown
    // after.
    if (kind == TActionKind::Border) {
        show_editor(kind);
        if (ImagingBorders->count() == 0) load_borders();
        border_update();
        return;
    }
    update_editor(kind);
    show_editor(kind);
}

void TMainActionList::Rotate1Click() { add_action(TActionKind::Rotate); }
void TMainActionList::Mirror1Click() { add_action(TActionKind::Mirror); }
void TMainActionList::Resize1Click() { add_action(TActionKind::Resize); }
void TMainActionList::Brightness1Click() { add_action(TActionKind::Brightness); }
void TMainActionList::Contrast1Click() { add_action(TActionKind::Contrast); }
void TMainActionList::Blur1Click() { add_action(TActionKind::Blur); }
void TMainActionList::Sharpen1Click() { add_action(TActionKind::Sharpen); }
void TMainActionList::Textwatermark1Click() { add_action(TActionKind::TextWatermark); }
void TMainActionList::Border1Click() { add_action(TActionKind::Border); }

void TMainActionList::Addnewaction1Click() { sbAddClick(); }

// The menu opens at the lower left corner of the button. popup returns at once, and the chosen
// item arrives later through its triggered signal.
void TMainActionList::sbAddClick() {
    PopupMenu1->popup(sbAdd->mapToGlobal(QPoint(0, sbAdd->height())));
}

// ---- removing and moving ----

void TMainActionList::sbRemoveClick() {
    // The index is kept from before the removal, to choose the row that is selected afterwards.
    int i = SelectedIndex();
    if (i < 0 || IsPlaceholder()) return;
    {
        const QSignalBlocker block(ListBox1);
        // takeItem hands the item over to the caller, so it must be deleted here.
        delete ListBox1->takeItem(i);
    }
    ListBox1->setFocus();
    // The next row has moved up into the free place and is selected. If the last row went, the one
    // before it is taken: with three rows and row 2 removed, i drops from 2 to 1.
    if (i >= ListBox1->count()) i = ListBox1->count() - 1;
    if (ListBox1->count() > 0) {
        SelectIndex(i);
        // SelectIndex raised no signal, so the editor is switched to the new row here.
        ListBox1Click();
        return;
    }
    show_placeholder();
}

void TMainActionList::Remove2Click() { sbRemoveClick(); }

void TMainActionList::Removeaction1Click() {
    sbRemoveClick();
    ListBox1->setFocus();
}

// Each removal selects a neighbour, which the next one then removes; the last brings the
// placeholder back.
void TMainActionList::Removeallactions1Click() {
    if (SelectedIndex() < 0 || IsPlaceholder()) return;
    // The count is taken once. The last removal leaves the placeholder row in the list, so a loop
    // that waited for a count of zero would never end.
    const int n = ListBox1->count();
    for (int k = 0; k < n; ++k) sbRemoveClick();
}

// Exchanges the texts of two neighbouring rows and lets the selection go along. The open editor
// needs no new fill, because the selected command is still the same one. With three rows, row 0
// with step -1 gives -1 and row 2 with step 1 gives 3, so both are ignored.
void TMainActionList::move_selected(int step) {
    const int i = SelectedIndex();
    if (i < 0 || IsPlaceholder()) return;
    const int j = i + step;
    if (j < 0 || j >= ListBox1->count()) return;
    const QString a = ListBox1->item(i)->text();
    ListBox1->item(i)->setText(ListBox1->item(j)->text());
    ListBox1->item(j)->setText(a);
    SelectIndex(j);
    ListBox1->setFocus();
}

void TMainActionList::MoveactionUp1Click() { move_selected(-1); }
void TMainActionList::MoveactionDown1Click() { move_selected(1); }
void TMainActionList::Moveup1Click() { MoveactionUp1Click(); }
void TMainActionList::Movedown1Click() { MoveactionDown1Click(); }

// ---- rotate, mirror, resize ----

void TMainActionList::rotate_update() {
    // Filling the controls raises the same signals as typing. Without the guard, the first control
    // set would write a command made of new and old values into the row.
    const UpdatingGuard guard(Updating);
    int count = 0;
    std::array<std::string, 20> p;
    if (selected_params(count, p) && count == 2) {
        cmbAngle->setEditText(qs(p[0]));
        m_angle->Refresh();
        if (p[1] == "0")
            rbClockwise->setChecked(true);
        else
            rbCntClockwise->setChecked(true);
    } else {
        cmbAngle->setEditText(QStringLiteral("0"));
        m_angle->Refresh();
        rbClockwise->setChecked(true);
    }
}

// Rebuilds the whole command from the controls: 45 with the clockwise button on gives
// "rotate(45;0)". The parameters must stand in the order rotate_update reads them.
void TMainActionList::rotate_change() {
    if (Updating || SelectedIndex() < 0) return;
    rewrite_selected("rotate(" + platform::Trim(ss(cmbAngle->currentText())) + ";" +
                     (rbClockwise->isChecked() ? "0)" : "1)"));
}

void TMainActionList::rbClockwiseClick() { rotate_change(); }
void TMainActionList::rbCntClockwiseClick() { rotate_change(); }

// One parameter other than "0" means horizontal. Everything else, a malformed command included,
// shows vertical.
void TMainActionList::mirror_update() {
    const UpdatingGuard guard(Updating);
    int count = 0;
    std::array<std::string, 20> p;
    if (selected_params(count, p) && count == 1 && p[0] != "0")
        rbHorizontal->setChecked(true);
    else
        rbVertical->setChecked(true);
}

void TMainActionList::mirror_change() {
    if (Updating || SelectedIndex() < 0) return;
    rewrite_selected(rbVertical->isChecked() ? "mirror(0)" : "mirror(1)");
}

void TMainActionList::rbVerticalClick() { mirror_change(); }
void TMainActionList::rbHorizontalClick() { mirror_change(); }

// Reads "resize(width;height;unit;mode)". The third and fourth parameters are positions in the
// drop-down lists: "resize(50;50;1;1)" shows 50 by 50 percents with the height as the leading
// side. Without four parameters, 100 by 100 pixels and the first mode are shown.
void TMainActionList::resize_update() {
    const UpdatingGuard guard(Updating);
    int count = 0;
    std::array<std::string, 20> p;
    if (selected_params(count, p) && count == 4) {
        edResizeWidth->setText(qs(p[0]));
        edResizeHeight->setText(qs(p[1]));
        cmbResizeWidth->setCurrentIndex(platform::StrToInt(p[2]));
        // The command has a single unit for both sides, so the two boxes must show the same entry.
        cmbResizeHeight->setCurrentIndex(cmbResizeWidth->currentIndex());
        cmbResize->setCurrentIndex(platform::StrToInt(p[3]));
    } else {
        edResizeWidth->setText(QStringLiteral("100"));
        edResizeHeight->setText(QStringLiteral("100"));
        cmbResizeWidth->setCurrentIndex(0);
        cmbResizeHeight->setCurrentIndex(0);
        cmbResize->setCurrentIndex(0);
    }
}

// Only the unit of the width is written, which is enough because the two unit boxes are kept
// equal.
void TMainActionList::resize_change() {
    if (Updating || SelectedIndex() < 0) return;
    rewrite_selected("resize(" + platform::Trim(ss(edResizeWidth->text())) + ";" +
                     ss(edResizeHeight->text()) + ";" + num(cmbResizeWidth->currentIndex()) + ";" +
                     num(cmbResize->currentIndex()) + ")");
}

void TMainActionList::cmbResizeWidthChange() {
    {
        // With its signals on, the other box would run its own handler and the command would be
        // written twice for one choice.
        const QSignalBlocker block(cmbResizeHeight);
        cmbResizeHeight->setCurrentIndex(cmbResizeWidth->currentIndex());
    }
    resize_change();
}

void TMainActionList::cmbResizeHeightChange() {
    {
        // Blocked for the same reason as in cmbResizeWidthChange, with the boxes exchanged.
        const QSignalBlocker block(cmbResizeWidth);
        cmbResizeWidth->setCurrentIndex(cmbResizeHeight->currentIndex());
    }
    resize_change();
}

void TMainActionList::cmbResizeChange() { resize_change(); }

// ---- single-value editors ----

void TMainActionList::single_value_update(TNumericEdit* n, const char* default_text) {
    const UpdatingGuard guard(Updating);
    int count = 0;
    std::array<std::string, 20> p;
    if (selected_params(count, p) && count == 1)
        n->Edit()->setText(qs(p[0]));
    else
        n->Edit()->setText(QLatin1String(default_text));
}

// The keyword must be the one ActionOfCommand finds for the action, or the row could not be opened
// again. With "blur" and the text "30" the row gets "blur(30)".
void TMainActionList::single_value_change(TNumericEdit* n, const char* keyword) {
    if (Updating || SelectedIndex() < 0) return;
    rewrite_selected(std::string(keyword) + "(" + platform::Trim(ss(n->Edit()->text())) + ")");
}

void TMainActionList::brightness_update() { single_value_update(m_brightness, "0"); }
void TMainActionList::brightness_change() { single_value_change(m_brightness, "brightness"); }
void TMainActionList::contrast_update() { single_value_update(m_contrast, "0"); }
void TMainActionList::contrast_change() { single_value_change(m_contrast, "contrast"); }
void TMainActionList::blur_update() { single_value_update(m_blur, "25"); }
void TMainActionList::blur_change() { single_value_change(m_blur, "blur"); }
void TMainActionList::sharpen_update() { single_value_update(m_sharpen, "25"); }
void TMainActionList::sharpen_change() { single_value_change(m_sharpen, "sharpen"); }

// ---- text watermark ----

void TMainActionList::text_watermark_update() {
    const UpdatingGuard guard(Updating);
    int count = 0;
    std::array<std::string, 20> p;
    if (selected_params(count, p) && count == 13) {
        edTWatermark->setText(qs(p[0]));
        edTWatermarkX->setText(qs(p[1]));
        edTWatermarkY->setText(qs(p[2]));
        edTWatermarkOpacity->setText(qs(p[3]));
        // The font is put together in a copy and stored at the end, so m_font changes as a whole.
        TWatermarkFont f = m_font;
        f.Name = p[4];
        f.Size = platform::StrToInt(p[5]);
        f.Color = color_of(p[6], p[7], p[8]);
        // The flags give the item's style exactly: one font serves every watermark item, so a
        // style left on by an earlier item must not pass to this one.
        f.Bold = p[9] == "1";
        f.Italic = p[10] == "1";
        f.Underline = p[11] == "1";
        f.StrikeOut = p[12] == "1";
        m_font = f;
    } else {
        // A command that is not a full watermark keeps the font as it is.
        edTWatermark->setText(QStringLiteral("copyright"));
        edTWatermarkX->setText(QStringLiteral("50"));
        edTWatermarkY->setText(QStringLiteral("50"));
        edTWatermarkOpacity->setText(QStringLiteral("100"));
    }
}

void TMainActionList::text_watermark_change() {
    if (Updating || SelectedIndex() < 0) return;
    // A style that is off is written as "2"; the reading side takes only "1" as on.
    const auto flag = [](bool on) { return on ? std::string("1") : std::string("2"); };
    const auto trimmed = [](const QLineEdit* e) { return platform::Trim(ss(e->text())); };
    rewrite_selected("text_watermark(" + trimmed(edTWatermark) + ";" + trimmed(edTWatermarkX) +
                     ";" + trimmed(edTWatermarkY) + ";" + trimmed(edTWatermarkOpacity) + ";" +
                     m_font.Name + ";" + num(m_font.Size) + ";" + color_params(m_font.Color) + ";" +
                     flag(m_font.Bold) + ";" + flag(m_font.Italic) + ";" + flag(m_font.Underline) +
                     ";" + flag(m_font.StrikeOut) + ")");
}

void TMainActionList::edTWatermarkChange() { text_watermark_change(); }

void TMainActionList::btnTWatermarkFontClick() {
    TWatermarkFont f = m_font;
    bool ok = false;
    if (ChooseFont) {
        ok = ChooseFont(f);
    } else {
        QFont q(qs(f.Name));
        q.setPointSize(std::max(1, f.Size));
        q.setBold(f.Bold);
        q.setItalic(f.Italic);
        q.setUnderline(f.Underline);
        q.setStrikeOut(f.StrikeOut);
        // Made when shown, as the other standard dialogs are: it takes its title and its list
        // of writing systems from the translation installed by then.
        QFontDialog FontDialog1(q, this);
        FontDialog1.setObjectName(QStringLiteral("FontDialog1"));
        if (FontDialog1.exec() == QDialog::Accepted) {
            ok = true;
            const QFont s = FontDialog1.selectedFont();
            f.Name = ss(s.family());
            f.Size =
                s.pointSize() > 0 ? s.pointSize() : std::max(1, (s.pixelSize() * 72 + 48) / 96);
            f.Bold = s.bold();
            f.Italic = s.italic();
            f.Underline = s.underline();
            f.StrikeOut = s.strikeOut();
            // The font dialog has no colour of its own: the text colour is asked next.
            QColorDialog ColorDialog3(qcolor_of(f.Color), this);
            ColorDialog3.setObjectName(QStringLiteral("ColorDialog3"));
            if (ColorDialog3.exec() == QDialog::Accepted)
                f.Color = FromQColor(ColorDialog3.selectedColor());
        }
    }
    if (!ok) return;
    m_font = f;
    text_watermark_change();
}

// ---- border ----

void TMainActionList::load_borders() {
    QDir dir(qs(BordersFolder));
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral("*.gif")}, QDir::Files | QDir::Hidden | QDir::System,
                          QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& e : entries) {
        // The path is built the same way each time, as border_update compares it as text with the
        // path in the command.
        const std::string path = BordersFolder + ss(e.fileName());
        QImage img(qs(path));
        // A file that cannot be read as an image keeps this white square and can still be
        // selected.
        QPixmap thumb(kThumbnailSize, kThumbnailSize);
        thumb.fill(Qt::white);
        if (!img.isNull()) {
            thumb = QPixmap::fromImage(img.scaled(kThumbnailSize, kThumbnailSize,
                                                  Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
        auto* item = new QListWidgetItem(QIcon(thumb), QString());
        item->setData(kPathRole, qs(path));
        item->setSizeHint(QSize(kThumbnailSize + 8, kThumbnailSize + 8));
        {
            // No border_change may run while the list is being filled.
            const QSignalBlocker block(ImagingBorders);
            ImagingBorders->addItem(item);
        }
        // Lets the window draw the new thumbnail and stay responsive while many files are read.
        // Other handlers may therefore see a list that is only partly filled.
        QCoreApplication::processEvents();
    }
    ImagingBorders->update();
}

// Entry i is the path of thumbnail i, so a position found here can go straight to SelectBorder.
std::vector<std::string> TMainActionList::BorderPaths() const {
    std::vector<std::string> r;
    for (int i = 0; i < ImagingBorders->count(); ++i)
        r.push_back(ss(ImagingBorders->item(i)->data(kPathRole).toString()));
    return r;
}

// As in SelectedIndex, the current thumbnail counts only when it is also selected.
int TMainActionList::SelectedBorder() const {
    const int row = ImagingBorders->currentRow();
    if (row < 0 || row >= ImagingBorders->count() || !ImagingBorders->item(row)->isSelected())
        return -1;
    return row;
}

// Unlike SelectIndex, this leaves the signals on, so a new selection runs border_change. A caller
// that only fills the editor must have Updating set, as border_update does.
void TMainActionList::SelectBorder(int Index) {
    if (Index < 0 || Index >= ImagingBorders->count()) {
        ImagingBorders->setCurrentRow(-1);
        ImagingBorders->clearSelection();
        return;
    }
    ImagingBorders->setCurrentRow(Index);
}

void TMainActionList::paint_border_color() {
    QPalette pal = shBorderColor->palette();
    // The square is painted with the Window colour of its palette, which works because
    // create_widgets turns on its automatic background.
    pal.setColor(QPalette::Window, qcolor_of(m_border_color));
    shBorderColor->setPalette(pal);
    shBorderColor->update();
}

// Reads "border(frame;red;green;blue)". A command without four parameters shows a white border
// colour.
void TMainActionList::border_update() {
    const UpdatingGuard guard(Updating);
    int count = 0;
    std::array<std::string, 20> p;
    const bool full = selected_params(count, p) && count == 4;
    // The first frame is the starting choice; the search below moves the selection when the
    // command's path is in the list.
    SelectBorder(ImagingBorders->count() > 0 ? 0 : -1);
    if (full) {
        // Paths are compared in lower case, so a command that spells the file name in other
        // letters still finds its thumbnail.
        const std::string wanted = platform::LowerCase(platform::Trim(p[0]));
        if (!wanted.empty()) {
            const std::vector<std::string> paths = BorderPaths();
            for (std::size_t i = 0; i < paths.size(); ++i)
                if (platform::LowerCase(paths[i]) == wanted) {
                    SelectBorder(static_cast<int>(i));
                    break;
                }
        }
        m_border_color = color_of(p[1], p[2], p[3]);
    } else {
        m_border_color = 0x00FFFFFF;
    }
    paint_border_color();
    ImagingBorders->update();
}

// Writes the selected frame's path and the colour. White with a frame gives
// "border(Borders/a.gif;255;255;255)" for a file of that path, and with no thumbnail selected two
// quote characters stand in the place of the path.
void TMainActionList::border_change() {
    if (Updating || SelectedIndex() < 0) return;
    const int b = SelectedBorder();
    const std::string frame =
        b < 0 ? std::string(kNoFrame) : ss(ImagingBorders->item(b)->data(kPathRole).toString());
    rewrite_selected("border(" + frame + ";" + color_params(m_border_color) + ")");
}

void TMainActionList::ImagingBordersImageSelect() { border_change(); }

// Shows the frame at full view and changes no command. ShowBorder, when set, is used instead of
// the view window; with neither of them nothing happens.
void TMainActionList::ImagingBordersDblClick() {
    const int b = SelectedBorder();
    if (b < 0) return;
    const std::string path = ss(ImagingBorders->item(b)->data(kPathRole).toString());
    if (ShowBorder) {
        ShowBorder(path);
        return;
    }
    if (!fView) return;
    fView->FileName = path;
    // exec is modal, so the file name has to be set before it.
    fView->exec();
}

void TMainActionList::shBorderColorMouseUp() {
    TColor c = m_border_color;
    bool ok = false;
    if (ChooseColor) {
        ok = ChooseColor(c);
    } else {
        QColorDialog ColorDialog3(qcolor_of(c), this);
        ColorDialog3.setObjectName(QStringLiteral("ColorDialog3"));
        if (ColorDialog3.exec() == QDialog::Accepted) {
            ok = true;
            c = FromQColor(ColorDialog3.selectedColor());
        }
    }
    if (!ok) return;
    m_border_color = c;
    paint_border_color();
    border_change();
}

// ---- events ----

bool TMainActionList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched == ListBox1) {
        auto* k = static_cast<QKeyEvent*>(event);
        // Only Delete without a modifier is taken. Ctrl+Delete and Ctrl+Shift+Delete belong to the
        // menu actions that remove one row or all rows.
        if (k->key() == Qt::Key_Delete && k->modifiers() == Qt::NoModifier) {
            sbRemoveClick();
            // The key has done its work and must not reach the list as well. The mouse release
            // below, in contrast, is passed on.
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonRelease && watched == shBorderColor) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) shBorderColorMouseUp();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- construction ----

void TMainActionList::create_single_value_editor(QGroupBox*& box, const char* box_name,
                                                 const char* title, const char* prefix, int min,
                                                 int max, int position, int tick,
                                                 const char* strength_label) {
    box = make_control<QGroupBox>(this, box_name, "TGroupBox");
    box->setTitle(QLatin1String(title));
    const std::string p(prefix);
    auto* trb = make_control<QSlider>(box, ("trb" + p).c_str(), "TTrackBar");
    trb->setOrientation(Qt::Horizontal);
    trb->setRange(min, max);
    trb->setPageStep(5);
    trb->setSingleStep(1);
    trb->setTickInterval(tick);
    trb->setTickPosition(QSlider::TicksBelow);
    trb->setValue(position);
    auto* ed = make_edit(box, ("ed" + p).c_str(), num(position).c_str());
    auto* ud = make_updown(box, ("ud" + p).c_str(), min, max, position);

    auto* grid = new QGridLayout(box);
    int row = 0;
    if (min == 0) {
        grid->addWidget(make_label(box, strength_label, "Strength"), row++, 0, 1, 3);
        grid->addWidget(trb, row++, 0, 1, 3);
        grid->addWidget(make_label(box, ("lb" + p + "Min").c_str(), "0%"), row, 0);
        grid->addWidget(make_label(box, ("lb" + p + "Max").c_str(), "100%"), row++, 2,
                        Qt::AlignRight);
    } else {
        grid->addWidget(trb, row++, 0, 1, 3);
        grid->addWidget(make_label(box, ("lb" + p + "Min").c_str(), "-100%"), row, 0);
        grid->addWidget(make_label(box, ("lb" + p + "Zero").c_str(), "0"), row, 1,
                        Qt::AlignHCenter);
        grid->addWidget(make_label(box, ("lb" + p + "Max").c_str(), "100%"), row++, 2,
                        Qt::AlignRight);
    }
    auto* value_row = new QHBoxLayout;
    value_row->addLayout(NumberField(ed, ud));
    value_row->addWidget(make_label(box, ("lb" + p + "Percent").c_str(), "%"));
    value_row->addStretch(1);
    grid->addLayout(value_row, row++, 0, 1, 3);
    grid->setRowStretch(row, 1);
}

void TMainActionList::create_widgets() {
    ListBox1 = make_control<QListWidget>(this, "ListBox1", "TListBox");
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    ListBox1->installEventFilter(this);

    sbAdd = make_control<QToolButton>(this, "sbAdd", "TSpeedButton");
    sbAdd->setText(QStringLiteral("+"));
    sbAdd->setToolTip(QStringLiteral("Add action"));
    sbRemove = make_control<QToolButton>(this, "sbRemove", "TSpeedButton");
    sbRemove->setText(QStringLiteral("-"));
    sbRemove->setToolTip(QStringLiteral("Remove action"));

    PopupMenu1 = make_control<QMenu>(this, "PopupMenu1", "TPopupMenu");
    for (int i = 0; i < kActionKindCount; ++i) {
        auto* a = make_control<QAction>(this, kActions[i].add_item, "TMenuItem");
        a->setText(QLatin1String(kActions[i].caption));
        PopupMenu1->addAction(a);
        m_add_items[static_cast<std::size_t>(i)] = a;
    }
    PopupMenu2 = make_control<QMenu>(this, "PopupMenu2", "TPopupMenu");
    Moveup1 = make_control<QAction>(this, "Moveup1", "TMenuItem");
    Moveup1->setText(QStringLiteral("Move Up"));
    Movedown1 = make_control<QAction>(this, "Movedown1", "TMenuItem");
    Movedown1->setText(QStringLiteral("Move Down"));
    Remove2 = make_control<QAction>(this, "Remove2", "TMenuItem");
    Remove2->setText(QStringLiteral("Remove"));
    PopupMenu2->addAction(Moveup1);
    PopupMenu2->addAction(Movedown1);
    PopupMenu2->addAction(Remove2);

    // The main menu's items; FillActionsMenu puts them into the window's "Actions" menu.
    Addnewaction1 = make_control<QMenu>(this, "Addnewaction1", "TMenuItem");
    Addnewaction1->setTitle(QStringLiteral("Add new action..."));
    for (int i = 0; i < kActionKindCount; ++i) {
        auto* a = make_control<QAction>(this, kActions[i].main_item, "TMenuItem");
        a->setText(QLatin1String(kActions[i].caption));
        Addnewaction1->addAction(a);
        m_main_items[static_cast<std::size_t>(i)] = a;
    }
    Removeaction1 = make_control<QAction>(this, "Removeaction1", "TMenuItem");
    Removeaction1->setText(QStringLiteral("Remove action"));
    Removeaction1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    Removeallactions1 = make_control<QAction>(this, "Removeallactions1", "TMenuItem");
    Removeallactions1->setText(QStringLiteral("Remove all actions"));
    Removeallactions1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete));
    MoveactionUp1 = make_control<QAction>(this, "MoveactionUp1", "TMenuItem");
    MoveactionUp1->setText(QStringLiteral("Move action Up"));
    MoveactionUp1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    MoveactionDown1 = make_control<QAction>(this, "MoveactionDown1", "TMenuItem");
    MoveactionDown1->setText(QStringLiteral("Move action Down"));
    MoveactionDown1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));

    gbNoActioins = make_control<QGroupBox>(this, "gbNoActioins", "TGroupBox");
    gbNoActioins->setTitle(" " + QLatin1String(kNoneDefault) + " ");
    lbNoActions = make_label(gbNoActioins, "lbNoActions", "(no actions added)");
    lbNoActions->setAlignment(Qt::AlignCenter);

    // Rotate.
    gbRotate = make_control<QGroupBox>(this, "gbRotate", "TGroupBox");
    gbRotate->setTitle(QStringLiteral(" Rotate settings "));
    cmbAngle = make_control<QComboBox>(gbRotate, "cmbAngle", "TComboBox");
    cmbAngle->setEditable(true);
    cmbAngle->setInsertPolicy(QComboBox::NoInsert);
    cmbAngle->addItems({"45", "90", "180", "270"});
    cmbAngle->setEditText(QStringLiteral("0"));
    udRotate = make_updown(gbRotate, "udRotate", 0, 360, 0);
    rbClockwise = make_control<QRadioButton>(gbRotate, "rbClockwise", "TRadioButton");
    rbClockwise->setText(QStringLiteral("Clockwise"));
    rbClockwise->setChecked(true);
    rbCntClockwise = make_control<QRadioButton>(gbRotate, "rbCntClockwise", "TRadioButton");
    rbCntClockwise->setText(QStringLiteral("Counter clockwise"));

    // Mirror.
    gbMirror = make_control<QGroupBox>(this, "gbMirror", "TGroupBox");
    gbMirror->setTitle(QStringLiteral(" Mirror settings "));
    rbVertical = make_control<QRadioButton>(gbMirror, "rbVertical", "TRadioButton");
    rbVertical->setText(QStringLiteral("Vertical"));
    rbVertical->setChecked(true);
    rbHorizontal = make_control<QRadioButton>(gbMirror, "rbHorizontal", "TRadioButton");
    rbHorizontal->setText(QStringLiteral("Horizontal"));

    // Resize.
    gbResize = make_control<QGroupBox>(this, "gbResize", "TGroupBox");
    gbResize->setTitle(QStringLiteral(" Resize settings "));
    edResizeWidth = make_edit(gbResize, "edResizeWidth", "100");
    udResizeWidth = make_updown(gbResize, "udResizeWidth", 0, 32667, 100);
    cmbResizeWidth = make_control<QComboBox>(gbResize, "cmbResizeWidth", "TComboBox");
    cmbResizeWidth->addItems({"pixels", "percents"});
    edResizeHeight = make_edit(gbResize, "edResizeHeight", "100");
    udResizeHeight = make_updown(gbResize, "udResizeHeight", 0, 32667, 100);
    cmbResizeHeight = make_control<QComboBox>(gbResize, "cmbResizeHeight", "TComboBox");
    cmbResizeHeight->addItems({"pixels", "percents"});
    cmbResize = make_control<QComboBox>(gbResize, "cmbResize", "TComboBox");
    // The long translated modes must not widen the window: the popup shows them whole.
    cmbResize->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmbResize->setMinimumContentsLength(16);
    cmbResize->addItems({"Use height and width", "Use height (keep aspect)",
                         "Use width (keep aspect)", "Use height and width (keep aspect)"});

    // The strength labels keep the form's generic names: the language files reach them so.
    create_single_value_editor(gbBlur, "gbBlur", " Blur settings ", "Blur", 0, 100, 25, 5,
                               "Label6");
    create_single_value_editor(gbSharpen, "gbSharpen", " Sharpen settings ", "Sharpen", 0, 100, 25,
                               5, "Label18");
    create_single_value_editor(gbBrightness, "gbBrightness", " Brightness settings ", "Brightness",
                               -100, 100, 0, 10);
    create_single_value_editor(gbContrast, "gbContrast", " Contrast settings ", "Contrast", -100,
                               100, 0, 10);

    // Text watermark.
    gbTWatermark = make_control<QGroupBox>(this, "gbTWatermark", "TGroupBox");
    gbTWatermark->setTitle(QStringLiteral(" Text watermark "));
    edTWatermark = make_edit(gbTWatermark, "edTWatermark", "copyright");
    btnTWatermarkFont = make_control<QPushButton>(gbTWatermark, "btnTWatermarkFont", "TButton");
    btnTWatermarkFont->setText(QStringLiteral("Font..."));
    btnTWatermarkFont->setToolTip(QStringLiteral("Choose font"));
    edTWatermarkX = make_edit(gbTWatermark, "edTWatermarkX", "50");
    udTWatermarkX = make_updown(gbTWatermark, "udTWatermarkX", 0, 100, 50);
    edTWatermarkY = make_edit(gbTWatermark, "edTWatermarkY", "50");
    udTWatermarkY = make_updown(gbTWatermark, "udTWatermarkY", 0, 100, 50);
    edTWatermarkOpacity = make_edit(gbTWatermark, "edTWatermarkOpacity", "100");
    udTWatermarkOpacity = make_updown(gbTWatermark, "udTWatermarkOpacity", 0, 32667, 100);

    // Border.
    gbBorder = make_control<QGroupBox>(this, "gbBorder", "TGroupBox");
    gbBorder->setTitle(QStringLiteral(" Border "));
    ImagingBorders = make_control<QListWidget>(gbBorder, "ImagingBorders", "TImagingThumbnails");
    ImagingBorders->setViewMode(QListView::IconMode);
    ImagingBorders->setFlow(QListView::LeftToRight);
    ImagingBorders->setWrapping(false);
    ImagingBorders->setMovement(QListView::Static);
    ImagingBorders->setIconSize(QSize(kThumbnailSize, kThumbnailSize));
    ImagingBorders->setSelectionMode(QAbstractItemView::SingleSelection);
    ImagingBorders->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ImagingBorders->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ImagingBorders->setFixedHeight(kThumbnailSize + 36);
    ImagingBorders->setStyleSheet(
        QStringLiteral("QListWidget::item:selected { border: 3px solid red; }"));
    ImagingBorders->setToolTip(QStringLiteral("Double click to view border"));
    shBorderColor = make_control<QFrame>(gbBorder, "shBorderColor", "TShape");
    shBorderColor->setFrameShape(QFrame::Box);
    shBorderColor->setAutoFillBackground(true);
    shBorderColor->setFixedSize(40, 20);
    shBorderColor->setToolTip(QStringLiteral("Click to change color"));
    shBorderColor->installEventFilter(this);
    paint_border_color();

    const auto find_edit = [this](const char* name) {
        return findChild<QLineEdit*>(QLatin1String(name));
    };
    const auto find_updown = [this](const char* name) {
        return findChild<QSpinBox*>(QLatin1String(name));
    };
    const auto find_trackbar = [this](const char* name) {
        return findChild<QSlider*>(QLatin1String(name));
    };
    const auto numeric = [this](QLineEdit* e, QSpinBox* ud, QSlider* trb, int min, int max,
                                const char* refill) {
        return new TNumericEdit(this, e, ud, trb, min, max, QLatin1String(refill));
    };
    m_angle = numeric(cmbAngle->lineEdit(), udRotate, nullptr, 0, 360, "0");
    m_resize_width = numeric(edResizeWidth, udResizeWidth, nullptr, 0, 32667, "100");
    m_resize_height = numeric(edResizeHeight, udResizeHeight, nullptr, 0, 32667, "100");
    const auto single = [&](const char* ed, const char* ud, const char* trb, int min, int max,
                            const char* refill) {
        return numeric(find_edit(ed), find_updown(ud), find_trackbar(trb), min, max, refill);
    };
    m_blur = single("edBlur", "udBlur", "trbBlur", 0, 100, "25");
    m_sharpen = single("edSharpen", "udSharpen", "trbSharpen", 0, 100, "0");
    m_brightness = single("edBrightness", "udBrightness", "trbBrightness", -100, 100, "0");
    m_contrast = single("edContrast", "udContrast", "trbContrast", -100, 100, "0");
    m_wm_x = numeric(edTWatermarkX, udTWatermarkX, nullptr, 0, 100, "50");
    m_wm_y = numeric(edTWatermarkY, udTWatermarkY, nullptr, 0, 100, "50");
    m_wm_opacity = numeric(edTWatermarkOpacity, udTWatermarkOpacity, nullptr, 0, 32667, "100");
}

void TMainActionList::create_layout() {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* left = new QVBoxLayout;
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(sbAdd);
    buttons->addWidget(sbRemove);
    buttons->addStretch(1);
    left->addLayout(buttons);
    // Room for a German caption ("Text-Wasserzeichen") beside the widest editor.
    ListBox1->setMinimumWidth(150);
    left->addWidget(ListBox1, 1);
    outer->addLayout(left, 1);

    // Every editor sits in the same cell; at most one is visible.
    auto* editors = new QGridLayout;
    for (QGroupBox* g : {gbRotate, gbMirror, gbResize, gbBlur, gbBrightness, gbContrast, gbSharpen,
                         gbTWatermark, gbNoActioins, gbBorder})
        editors->addWidget(g, 0, 0);
    outer->addLayout(editors, 1);

    auto* none = new QVBoxLayout(gbNoActioins);
    none->addWidget(lbNoActions, 1);

    auto* rot = new QGridLayout(gbRotate);
    rot->addWidget(make_label(gbRotate, "lbAngle", "Angle"), 0, 0, 1, 3);
    rot->addLayout(number_field(gbRotate, "cmbAngle", "udRotate"), 1, 0);
    rot->addWidget(make_label(gbRotate, "lbDegrees", "degrees"), 1, 1);
    rot->addWidget(make_label(gbRotate, "lbDirection", "Direction"), 2, 0, 1, 2);
    rot->addWidget(rbClockwise, 3, 0, 1, 2);
    rot->addWidget(rbCntClockwise, 4, 0, 1, 2);
    rot->setRowStretch(5, 1);
    rot->setColumnStretch(2, 1);

    auto* mir = new QVBoxLayout(gbMirror);
    mir->addWidget(rbVertical);
    mir->addWidget(rbHorizontal);
    mir->addStretch(1);

    auto* res = new QGridLayout(gbResize);
    res->addWidget(make_label(gbResize, "lbNewDim", "New size"), 0, 0, 1, 3);
    res->addWidget(make_label(gbResize, "lbResizeWidth", "Width"), 1, 0);
    res->addLayout(number_field(gbResize, "edResizeWidth", "udResizeWidth"), 1, 1);
    res->addWidget(cmbResizeWidth, 1, 2);
    res->addWidget(make_label(gbResize, "lbResizeHeight", "Height"), 2, 0);
    res->addLayout(number_field(gbResize, "edResizeHeight", "udResizeHeight"), 2, 1);
    res->addWidget(cmbResizeHeight, 2, 2);
    res->addWidget(cmbResize, 3, 0, 1, 3);
    res->setColumnStretch(2, 1);
    res->setRowStretch(4, 1);

    auto* wm = new QGridLayout(gbTWatermark);
    wm->addWidget(make_label(gbTWatermark, "lbTWatermarkText", "Text"), 0, 0);
    wm->addWidget(edTWatermark, 0, 1, 1, 3);
    wm->addWidget(btnTWatermarkFont, 0, 4);
    wm->addWidget(make_label(gbTWatermark, "lbTWatermarkPosition", "Position"), 1, 0);
    wm->addWidget(make_label(gbTWatermark, "lbTWatermarkX", "X ="), 2, 0);
    wm->addLayout(number_field(gbTWatermark, "edTWatermarkX", "udTWatermarkX"), 2, 1);
    wm->addWidget(make_label(gbTWatermark, "lbTWatermarkXPercent", "%"), 2, 2);
    wm->addWidget(make_label(gbTWatermark, "lbTWatermarkY", "Y ="), 3, 0);
    wm->addLayout(number_field(gbTWatermark, "edTWatermarkY", "udTWatermarkY"), 3, 1);
    wm->addWidget(make_label(gbTWatermark, "lbTWatermarkYPercent", "%"), 3, 2);
    wm->addWidget(make_label(gbTWatermark, "lbTWatermarkOpacity", "Opacity"), 4, 0);
    wm->addLayout(number_field(gbTWatermark, "edTWatermarkOpacity", "udTWatermarkOpacity"), 4, 1);
    wm->addWidget(make_label(gbTWatermark, "lbTWatermarkOpacityPercent", "%"), 4, 2);
    // The number fields keep their width; the text edit and the rest of the row take the room.
    wm->setColumnStretch(3, 1);
    wm->setRowStretch(5, 1);

    auto* bor = new QVBoxLayout(gbBorder);
    bor->addWidget(ImagingBorders);
    auto* color_row = new QHBoxLayout;
    color_row->addWidget(make_label(gbBorder, "Label23", "Border color"));
    color_row->addWidget(shBorderColor);
    color_row->addStretch(1);
    bor->addLayout(color_row);
    bor->addStretch(1);
}

// Called once from the constructor, after the controls have their starting values. A second call
// would connect everything twice, and each click on an add item would then add two rows.
void TMainActionList::connect_signals() {
    // The selection, not the current row: a click moves the current row before it selects.
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, &TMainActionList::ListBox1Click);
    connect(ListBox1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu2->popup(ListBox1->viewport()->mapToGlobal(pos));
    });
    connect(sbAdd, &QToolButton::clicked, this, &TMainActionList::sbAddClick);
    connect(sbRemove, &QToolButton::clicked, this, &TMainActionList::sbRemoveClick);

    using Handler = void (TMainActionList::*)();
    // In the order of kActions, since the loop pairs handler i with item i.
    constexpr Handler add_handlers[kActionKindCount] = {
        &TMainActionList::Rotate1Click,   &TMainActionList::Mirror1Click,
        &TMainActionList::Resize1Click,   &TMainActionList::Brightness1Click,
        &TMainActionList::Contrast1Click, &TMainActionList::Blur1Click,
        &TMainActionList::Sharpen1Click,  &TMainActionList::Textwatermark1Click,
        &TMainActionList::Border1Click,
    };
    for (int i = 0; i < kActionKindCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        connect(m_add_items[k], &QAction::triggered, this, add_handlers[i]);
        // The main menu's twins click the add menu's items.
        connect(m_main_items[k], &QAction::triggered, m_add_items[k], &QAction::trigger);
    }
    connect(Moveup1, &QAction::triggered, this, &TMainActionList::Moveup1Click);
    connect(Movedown1, &QAction::triggered, this, &TMainActionList::Movedown1Click);
    connect(Remove2, &QAction::triggered, this, &TMainActionList::Remove2Click);
    connect(Removeaction1, &QAction::triggered, this, &TMainActionList::Removeaction1Click);
    connect(Removeallactions1, &QAction::triggered, this, &TMainActionList::Removeallactions1Click);
    connect(MoveactionUp1, &QAction::triggered, this, &TMainActionList::MoveactionUp1Click);
    connect(MoveactionDown1, &QAction::triggered, this, &TMainActionList::MoveactionDown1Click);

    // Rotate.
    connect(m_angle, &TNumericEdit::Changed, this, &TMainActionList::rotate_change);
    // The arrows rebuild the command even when the edit's text stays as it was.
    connect(udRotate, &QSpinBox::valueChanged, this, &TMainActionList::rotate_change);
    // One click toggles both buttons, one on and one off. Only the one that goes on rewrites the
    // command, so it is written once.
    connect(rbClockwise, &QRadioButton::toggled, this, [this](bool on) {
        if (on) rbClockwiseClick();
    });
    // This covers the change in the other direction.
    connect(rbCntClockwise, &QRadioButton::toggled, this, [this](bool on) {
        if (on) rbCntClockwiseClick();
    });
    // Mirror.
    connect(rbVertical, &QRadioButton::toggled, this, [this](bool on) {
        if (on) rbVerticalClick();
    });
    // As for the rotate buttons, only the button that goes on counts.
    connect(rbHorizontal, &QRadioButton::toggled, this, [this](bool on) {
        if (on) rbHorizontalClick();
    });
    // Resize.
    connect(m_resize_width, &TNumericEdit::Changed, this, &TMainActionList::resize_change);
    // Width and height share one handler, because the command is always written as a whole.
    connect(m_resize_height, &TNumericEdit::Changed, this, &TMainActionList::resize_change);
    connect(cmbResizeWidth, &QComboBox::currentIndexChanged, this,
            &TMainActionList::cmbResizeWidthChange);
    connect(cmbResizeHeight, &QComboBox::currentIndexChanged, this,
            &TMainActionList::cmbResizeHeightChange);
    connect(cmbResize, &QComboBox::currentIndexChanged, this, &TMainActionList::cmbResizeChange);
    // Single-value editors.
    connect(m_blur, &TNumericEdit::Changed, this, &TMainActionList::blur_change);
    connect(m_sharpen, &TNumericEdit::Changed, this, &TMainActionList::sharpen_change);
    connect(m_brightness, &TNumericEdit::Changed, this, &TMainActionList::brightness_change);
    connect(m_contrast, &TNumericEdit::Changed, this, &TMainActionList::contrast_change);
    // Text watermark.
    connect(edTWatermark, &QLineEdit::textChanged, this, &TMainActionList::edTWatermarkChange);
    connect(btnTWatermarkFont, &QPushButton::clicked, this,
            &TMainActionList::btnTWatermarkFontClick);
    // Any of the three numbers rebuilds the full command with its 13 parameters.
    for (TNumericEdit* n : {m_wm_x, m_wm_y, m_wm_opacity})
        connect(n, &TNumericEdit::Changed, this, &TMainActionList::text_watermark_change);
    // Border.
    connect(ImagingBorders, &QListWidget::itemSelectionChanged, this,
            &TMainActionList::ImagingBordersImageSelect);
    connect(ImagingBorders, &QListWidget::itemDoubleClicked, this,
            &TMainActionList::ImagingBordersDblClick);
}

// Puts the actions made in create_widgets into a menu of the window; a null menu is ignored. The
// menu does not take ownership of them. Qt acts on a shortcut only when its action belongs to a
// widget, so the Ctrl shortcuts depend on this call.
void TMainActionList::FillActionsMenu(QMenu* Actions1) {
    if (!Actions1) return;
    Actions1->addMenu(Addnewaction1);
    Actions1->addSeparator();
    Actions1->addAction(Removeaction1);
    Actions1->addAction(Removeallactions1);
    Actions1->addSeparator();
    Actions1->addAction(MoveactionUp1);
    Actions1->addAction(MoveactionDown1);
}

}  // namespace trovane
