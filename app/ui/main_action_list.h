#pragma once
// The main window's action list and its action editors (TMainActionList).

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "picture/types.h"

class QAction;
class QComboBox;
class QEvent;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QToolButton;

namespace trovane {

class TNumericEdit;

// The nine actions in the order of the add menu.
enum class TActionKind : int {
    None = -1,
    Rotate = 0,
    Mirror,
    Resize,
    Brightness,
    Contrast,
    Blur,
    Sharpen,
    TextWatermark,
    Border,
};
inline constexpr int kActionKindCount = 9;

// The chain of actions of the main window: the list ListBox1 (popup PopupMenu2), the add
// button sbAdd with the add menu PopupMenu1, the remove button sbRemove, and beside the list
// the editor of the selected action (one group box per action, all at one place) or the
// "no actions" box gbNoActioins. Each list item is the action's menu caption, a run of
// blanks and the command ("Rotate" + 44 blanks + "rotate(0;0)"); the editors rewrite the
// command of the selected item as their controls change.
class TMainActionList : public QWidget {
    Q_OBJECT
public:
    explicit TMainActionList(QWidget* parent = nullptr);
    ~TMainActionList() override;

    // The command part of an item: from the first run of three blanks to the end, trimmed;
    // the whole item, trimmed, when it has no such run.
    static std::string extract_com(const std::string& Item);
    // The caption part: up to the first run of three blanks, trimmed; "" without such a run.
    static std::string extract_name(const std::string& Item);
    // The action a command stands for, from its keyword (the text before "(", any case);
    // None for anything else. A watermark text or frame path that holds another keyword does
    // not change the action.
    static TActionKind ActionOfCommand(const std::string& Command);
    // The command a new action starts with ("rotate(0;0)" ...).
    static std::string AddedCommand(TActionKind Kind);

    // Appends MenuItem's caption + 44 blanks + Command and selects it (leaves the placeholder
    // state first).
    void AddAction(QAction* MenuItem, const std::string& Command);
    // Every item's command in list order; empty in the placeholder state.
    std::vector<std::string> Commands() const;
    // Every item's caption part in list order; empty in the placeholder state.
    std::vector<std::string> Names() const;
    // The settings' action list: Commands().
    void SaveToSettings(std::vector<std::string>& Actions) const;
    // Rebuilds the list from the settings' action list: entries "error" and entries that
    // name no action are skipped, each other entry is added once with its action's caption
    // and its text (case kept) as the command. With anything added, item 0 is selected and
    // its editor shown; otherwise the placeholder state.
    void LoadFromSettings(const std::vector<std::string>& Actions);
    // After a language change: the "no actions" box title and the placeholder item take the
    // lbNone caption, and every item takes its action's current menu caption.
    void actions_lang();

    // The placeholder state: the only item is the lbNone caption and the list is disabled.
    bool IsPlaceholder() const;
    int Count() const;
    std::string ItemText(int Index) const;
    int SelectedIndex() const;
    // Selects Index without running ListBox1Click.
    void SelectIndex(int Index);

    // Adds the main menu's action items to Actions1 (owned by this panel): "Add new
    // action..." with the nine actions as sub-items, then remove, remove all, move up and
    // move down with their shortcuts.
    void FillActionsMenu(QMenu* Actions1);
    // The add menu's item of an action (Rotate1 ... Border1).
    QAction* MenuItem(TActionKind Kind) const;

    // The editors' guard while an editor is filled from a command.
    bool Updating = false;

    // The border frames' folder ("Borders/" beside the program), with the trailing '/'.
    std::string BordersFolder;
    // Paths of the frame thumbnails in view order; the selected one (-1 for none).
    std::vector<std::string> BorderPaths() const;
    int SelectedBorder() const;
    void SelectBorder(int Index);
    // The border colour (shBorderColor's fill) and the watermark font.
    TColor BorderColor() const { return m_border_color; }
    struct TWatermarkFont {
        std::string Name = "MS Sans Serif";
        int Size = 8;               // points
        TColor Color = 0x80000008;  // the window-text system colour
        bool Bold = false;
        bool Italic = false;
        bool Underline = false;
        bool StrikeOut = false;
    };
    const TWatermarkFont& WatermarkFont() const { return m_font; }

    // Seams for the modal steps, set by tests; when empty the real dialogs are shown.
    // The watermark font and its colour; false when cancelled.
    std::function<bool(TWatermarkFont& Font)> ChooseFont;
    // The border colour; false when cancelled.
    std::function<bool(TColor& Color)> ChooseColor;
    // Shows a frame file in the view window.
    std::function<void(const std::string& FileName)> ShowBorder;

    QListWidget* ListBox() const { return ListBox1; }
    QToolButton* AddButton() const { return sbAdd; }
    QToolButton* RemoveButton() const { return sbRemove; }
    QMenu* AddMenu() const { return PopupMenu1; }
    QMenu* ListMenu() const { return PopupMenu2; }

public slots:
    void ListBox1Click();
    void all_gb_invisible();

    void Rotate1Click();
    void Mirror1Click();
    void Resize1Click();
    void Brightness1Click();
    void Contrast1Click();
    void Blur1Click();
    void Sharpen1Click();
    void Textwatermark1Click();
    void Border1Click();
    void Addnewaction1Click();
    void sbAddClick();
    void sbRemoveClick();
    void Remove2Click();
    void Removeaction1Click();
    void Removeallactions1Click();
    void MoveactionUp1Click();
    void MoveactionDown1Click();
    void Moveup1Click();
    void Movedown1Click();

    void rotate_update();
    void rotate_change();
    void mirror_update();
    void mirror_change();
    void resize_update();
    void resize_change();
    void brightness_update();
    void brightness_change();
    void contrast_update();
    void contrast_change();
    void blur_update();
    void blur_change();
    void sharpen_update();
    void sharpen_change();
    void text_watermark_update();
    void text_watermark_change();
    void border_update();
    void border_change();

    void cmbResizeWidthChange();
    void cmbResizeHeightChange();
    void cmbResizeChange();
    void rbVerticalClick();
    void rbHorizontalClick();
    void rbClockwiseClick();
    void rbCntClockwiseClick();
    void edTWatermarkChange();
    void btnTWatermarkFontClick();
    void ImagingBordersImageSelect();
    void ImagingBordersDblClick();
    void shBorderColorMouseUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void create_widgets();
    void create_layout();
    void connect_signals();
    void create_single_value_editor(QGroupBox*& box, const char* box_name, const char* title,
                                    const char* prefix, int min, int max, int position, int tick,
                                    const char* strength_label = nullptr);
    void single_value_update(TNumericEdit* n, const char* default_text);
    void single_value_change(TNumericEdit* n, const char* keyword);
    void add_action(TActionKind kind);
    void show_editor(TActionKind kind);
    void update_editor(TActionKind kind);
    void show_placeholder();
    std::array<QGroupBox*, 10> editors() const;
    // Every editor at the size of the largest.
    void share_editor_size();
    // The selected item's command, parsed; false without a selected item.
    bool selected_params(int& count, std::array<std::string, 20>& params) const;
    // The selected item := its caption part + 43 blanks + Command.
    void rewrite_selected(const std::string& Command);
    void load_borders();
    void paint_border_color();
    void move_selected(int step);
    QString none_caption() const;
    QAction* menu_item(TActionKind kind) const { return m_add_items[static_cast<int>(kind)]; }

    TColor m_border_color = 0x00FFFFFF;
    TWatermarkFont m_font;
    // The list shows only the lbNone caption and is disabled.
    bool m_placeholder = false;

    QListWidget* ListBox1 = nullptr;
    QToolButton* sbAdd = nullptr;
    QToolButton* sbRemove = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QMenu* PopupMenu2 = nullptr;
    std::array<QAction*, kActionKindCount> m_add_items{};   // Rotate1 ... Border1
    std::array<QAction*, kActionKindCount> m_main_items{};  // Rotate2 ... Border2
    QAction* Moveup1 = nullptr;
    QAction* Movedown1 = nullptr;
    QAction* Remove2 = nullptr;
    QMenu* Addnewaction1 = nullptr;
    QAction* Removeaction1 = nullptr;
    QAction* Removeallactions1 = nullptr;
    QAction* MoveactionUp1 = nullptr;
    QAction* MoveactionDown1 = nullptr;

    QGroupBox* gbNoActioins = nullptr;
    QLabel* lbNoActions = nullptr;

    QGroupBox* gbRotate = nullptr;
    QComboBox* cmbAngle = nullptr;
    QSpinBox* udRotate = nullptr;
    QRadioButton* rbClockwise = nullptr;
    QRadioButton* rbCntClockwise = nullptr;

    QGroupBox* gbMirror = nullptr;
    QRadioButton* rbVertical = nullptr;
    QRadioButton* rbHorizontal = nullptr;

    QGroupBox* gbResize = nullptr;
    QLineEdit* edResizeWidth = nullptr;
    QSpinBox* udResizeWidth = nullptr;
    QComboBox* cmbResizeWidth = nullptr;
    QLineEdit* edResizeHeight = nullptr;
    QSpinBox* udResizeHeight = nullptr;
    QComboBox* cmbResizeHeight = nullptr;
    QComboBox* cmbResize = nullptr;

    QGroupBox* gbBlur = nullptr;
    QGroupBox* gbSharpen = nullptr;
    QGroupBox* gbBrightness = nullptr;
    QGroupBox* gbContrast = nullptr;

    QGroupBox* gbTWatermark = nullptr;
    QLineEdit* edTWatermark = nullptr;
    QPushButton* btnTWatermarkFont = nullptr;
    QLineEdit* edTWatermarkX = nullptr;
    QSpinBox* udTWatermarkX = nullptr;
    QLineEdit* edTWatermarkY = nullptr;
    QSpinBox* udTWatermarkY = nullptr;
    QLineEdit* edTWatermarkOpacity = nullptr;
    QSpinBox* udTWatermarkOpacity = nullptr;

    QGroupBox* gbBorder = nullptr;
    QListWidget* ImagingBorders = nullptr;
    QFrame* shBorderColor = nullptr;

    TNumericEdit* m_angle = nullptr;
    TNumericEdit* m_resize_width = nullptr;
    TNumericEdit* m_resize_height = nullptr;
    TNumericEdit* m_blur = nullptr;
    TNumericEdit* m_sharpen = nullptr;
    TNumericEdit* m_brightness = nullptr;
    TNumericEdit* m_contrast = nullptr;
    TNumericEdit* m_wm_x = nullptr;
    TNumericEdit* m_wm_y = nullptr;
    TNumericEdit* m_wm_opacity = nullptr;
};

}  // namespace trovane
