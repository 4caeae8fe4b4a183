#pragma once
// The advanced settings window (TfAdditional).

#include <QColor>
#include <QDialog>
#include <QSpinBox>
#include <QString>

#include <array>
#include <functional>
#include <string>

#include "app/ui/numeric_edit.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace trovane {

class TMainSettings;

// The advanced settings window: sixteen option pages chosen in a tree. It keeps no copy of
// the settings: the main window's settings exchange goes through ReadSettings/ShowSettings.
// The controls are public members named as the language files name them. The rename mask,
// the counter and the rename switch go into Settings at once.
//
// Colour shapes: GIFColor()/SetGIFColor() and PNGColor()/SetPNGColor() give the fill colour
// of pnlGIFColor and pnlPNGColor.
class TfAdditional : public QDialog {
    Q_OBJECT
public:
    explicit TfAdditional(QWidget* parent = nullptr);

    // OK runs these (the main window's save_to_settings, then load_from_settings(2)).
    std::function<void()> OnSaveToSettings;
    std::function<void()> OnLoadFromSettings;
    // How a conversion error of the mask refresh (an empty counter) is reported; a message
    // box unless replaced.
    static std::function<void(const QString&)> ReportError;

    // The fields this window shows, from its controls. A combo without a selection and a
    // radio group without a checked button leave their fields as they are; a number that is
    // not whole throws EConvertError, the fields before it being set already.
    void ReadSettings(TMainSettings& s) const;
    // The same fields into the controls. The handlers of some controls copy them into
    // Settings as they change, so the values are taken from a copy made first. An option
    // outside its known values checks no button; an index outside a combo selects nothing.
    void ShowSettings(const TMainSettings& s);
    // The colour choice alone: ColorsOption 1 (the source's), 2 (optimum) or 3 (defined, with
    // ColorRes 0..8 of cmbColorRes; -1 keeps the selection).
    void ShowColorChoice(int ColorsOption, int ColorRes);

    QColor GIFColor() const;
    void SetGIFColor(const QColor& Color);
    QColor PNGColor() const;
    void SetPNGColor(const QColor& Color);

    // The sixteen option pages in tree order.
    static constexpr int kPageCount = 16;
    const std::array<QGroupBox*, kPageCount>& Pages() const { return m_pages; }
    // After a language was applied: each tree node takes its page's trimmed caption, the
    // first six tag menu items the captions of Label2, Label4, Label5, Label6, Label8,
    // Label10; the pages widen when a caption needs it.
    void ApplyLanguageCaptions();
    // The six rename tag texts (FilenameTag, ExtTag, PageTag, DateTag, TimeTag, PageWord)
    // from Label15, Label14, Label13, Label12, Label11, Label16.
    void CopyTagTexts();
    // The group box now shown.
    QGroupBox* VisiblePage() const;
    // Selects the tree node Index (0..15), which shows its page.
    void SelectPage(int Index);

    QTreeWidget* trvAditional = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    QGroupBox* gbJPG = nullptr;
    QLabel* lbJPGQuality = nullptr;
    QLineEdit* eJPGQuality = nullptr;
    TUpDown* udJPGQuality = nullptr;
    QLabel* lbJPGPercent = nullptr;
    QCheckBox* cbJPGProgress = nullptr;
    QLabel* lbJPGColor = nullptr;
    QComboBox* cmbJPGColor = nullptr;

    QGroupBox* gbGIF = nullptr;
    QCheckBox* cbGIFTrans = nullptr;
    QRadioButton* rbGIFAuto = nullptr;
    QRadioButton* rbGIFColor = nullptr;
    QPushButton* btnGIFColor = nullptr;
    QFrame* pnlGIFColor = nullptr;
    QCheckBox* cbGIFInter = nullptr;

    QGroupBox* gbPNG = nullptr;
    QCheckBox* cbPNGTrans = nullptr;
    QRadioButton* rbPNGAuto = nullptr;
    QRadioButton* rbPNGColor = nullptr;
    QPushButton* btnPNGColor = nullptr;
    QFrame* pnlPNGColor = nullptr;
    QCheckBox* cbPNGInter = nullptr;
    QLabel* lbPNGLevel = nullptr;
    QLineEdit* ePNGLevel = nullptr;
    TUpDown* udPNGLevel = nullptr;

    QGroupBox* gbBMP = nullptr;
    QCheckBox* cbBMPCompressed = nullptr;

    QGroupBox* gbTIF = nullptr;
    QLabel* lbCompressionType = nullptr;
    QComboBox* cmbTIFCompressioin = nullptr;

    QGroupBox* gbPCX = nullptr;
    QCheckBox* cbPCXCompressed = nullptr;

    QGroupBox* gbTGA = nullptr;
    QCheckBox* cbTGACompressed = nullptr;

    QGroupBox* gbJP2 = nullptr;
    QLabel* lbJP2Quality = nullptr;
    QLineEdit* eJP2Quality = nullptr;
    TUpDown* udJP2Quality = nullptr;
    QLabel* lbJP2Percent = nullptr;

    QGroupBox* gbPDF = nullptr;
    QLabel* lbCompressionType1 = nullptr;
    QComboBox* cmbPDFCompressioin = nullptr;

    QGroupBox* gbMultipageSettings = nullptr;
    QRadioButton* cbConvertOneToOne = nullptr;
    QRadioButton* cbSaveAllToOne = nullptr;
    QRadioButton* cbSaveSeparately = nullptr;

    QGroupBox* gbOutputColor = nullptr;
    QRadioButton* rbUseOptimum = nullptr;
    QRadioButton* rbUseDefined = nullptr;
    QRadioButton* rbUseOrifinal = nullptr;
    QComboBox* cmbColorRes = nullptr;

    QGroupBox* gbOutputDpi = nullptr;
    QRadioButton* rbUseDefinedDpi = nullptr;
    QRadioButton* rbUseOriginalDpi = nullptr;
    QLabel* lbXdpi = nullptr;
    QLineEdit* eXdpi = nullptr;
    TUpDown* udXdpi = nullptr;
    QLabel* lbDpi = nullptr;
    QLabel* lbYdpi = nullptr;
    QLineEdit* eYdpi = nullptr;
    TUpDown* udYdpi = nullptr;
    QLabel* lbDpi1 = nullptr;

    QGroupBox* gbAlphaChannel = nullptr;
    QCheckBox* cbCopyAlpha = nullptr;
    QGroupBox* gbIPTC = nullptr;
    QCheckBox* cbCopyIPTC = nullptr;
    QGroupBox* gbEXIF = nullptr;
    QCheckBox* cbCopyEXIF = nullptr;

    QGroupBox* gbModifyFileName = nullptr;
    QCheckBox* cbModify = nullptr;
    QLabel* lbMask = nullptr;
    QLineEdit* eMask = nullptr;
    QToolButton* sbAdd = nullptr;
    QLabel* lbCounter = nullptr;
    QLineEdit* eCounter = nullptr;
    TUpDown* udCounter = nullptr;
    QLabel* lbExample = nullptr;
    QLabel* Panel1 = nullptr;  // the example's source name
    QLabel* lbArrow = nullptr;
    QLabel* Panel2 = nullptr;  // the example's output name

    QMenu* pmRenameTags = nullptr;
    QAction* Originfilename1 = nullptr;
    QAction* extention1 = nullptr;
    QAction* Number1 = nullptr;
    QAction* Multypagenumber1 = nullptr;
    QMenu* Date1 = nullptr;
    std::array<QAction*, 8> pmDateItems{};  // pmDateItem1 .. pmDateItem8
    QMenu* ime1 = nullptr;
    std::array<QAction*, 4> pmTimeItems{};  // pmTimeItem1 .. pmTimeItem4

    // Hidden labels: the tag menu's captions and the rename tag texts.
    QLabel* Label2 = nullptr;   // "Original filename"
    QLabel* Label4 = nullptr;   // "Original extention"
    QLabel* Label5 = nullptr;   // "Number"
    QLabel* Label6 = nullptr;   // "Multipage number"
    QLabel* Label8 = nullptr;   // "Date"
    QLabel* Label10 = nullptr;  // "Time"
    QLabel* Label11 = nullptr;  // "<TIME:"
    QLabel* Label12 = nullptr;  // "<DATE:"
    QLabel* Label13 = nullptr;  // "<PAGE:"
    QLabel* Label14 = nullptr;  // "<EXT>"
    QLabel* Label15 = nullptr;  // "<filename>"
    QLabel* Label16 = nullptr;  // "page"

public slots:
    void trvAditionalChange();
    void btnOKClick();
    void btnCancelClick();
    void rbUseOptimumClick();
    void rbUseDefinedClick();
    void rbUseOrifinalClick();
    void cbGIFTransClick();
    void cbPNGTransClick();
    void btnGIFColorClick();
    void btnPNGColorClick();
    void cbModifyClick();
    void eMaskChange();
    void sbAddClick();
    // Inserts Text into the mask at the caret (only while the window is visible).
    void InsertIntoERenameMask(const QString& Text);
    void Originfilename1Click();
    void extention1Click();
    void Number1Click();
    void Multypagenumber1Click();
    void pmDateItem1Click(QAction* Item);
    void pmTimeItem1Click(QAction* Item);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void create_widgets();
    void create_pages();
    // One step a page, where the page has its own layout.
    void create_jpg_page();
    void create_gif_page();
    void create_png_page();
    void create_jp2_page();
    void create_multipage_page();
    void create_color_page();
    void create_dpi_page();
    void create_rename_page();
    void create_menu();
    void create_layout();
    // Every page at the size of the largest (at least 360 x 250) and the window around them.
    void fit_pages();
    void connect_signals();
    void FormShow();
    void colour_choice_changed();
    void connect_numeric(QLineEdit* Edit, TUpDown* UpDown);
    bool pick_colour(QFrame* Shape);

    std::array<QGroupBox*, kPageCount> m_pages{};
    QWidget* m_page_area = nullptr;
};

}  // namespace trovane
