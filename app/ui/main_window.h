#pragma once
// The main window (TfMain).

#include <QMainWindow>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "app/conversion_run.h"

class QAction;
class QActionGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;
class QWidget;

namespace trovane {

class TMainFileList;
class TMainActionList;
class TNumericEdit;
class TfAdditional;

// What a common file dialog of the main window remembers between its shows; the language
// and the settings set its title, filter and start folder.
class TFileDialogSpec : public QObject {
    Q_OBJECT
public:
    TFileDialogSpec(QObject* parent, const char* name, const char* vcl_class, bool save);
    QString Title;
    QString Filter;      // "Text files (*.txt)|*.txt"
    QString DefaultExt;  // without the dot
    QString InitialDir;
    // Shows the dialog; "" when the user cancelled.
    QString Execute(QWidget* parent);
    // A seam for tests: when set, Execute returns its answer and shows nothing.
    std::function<QString()> Answer;

private:
    bool m_save;
};

// The main window: file list, output options, the action chain, and the frame around them
// (creation, first show and close, the settings exchange and the language).
class TfMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfMain(QWidget* parent = nullptr);
    ~TfMain() override;

    // The controls of this window and of the advanced settings window into Settings; a
    // numeric text that is not a whole number throws EConvertError.
    void save_to_settings();
    // Mode 1 also restores the window position, the dialog folders and the action list.
    void load_from_settings(int Mode);
    // Captions the language files cannot reach.
    void actions_lang();

    // The run's inputs: full source paths in list order, and the queued actions (empty for
    // the placeholder).
    std::vector<std::string> SourceFiles() const;
    std::vector<command> ActionCommands() const;

    TMainFileList* FileList() const { return m_file_list; }
    TMainActionList* ActionList() const { return m_action_list; }
    void SetStatusText(int Panel, const QString& Text);
    QString StatusText(int Panel) const;
    // Caption of one of this window's labels (hidden message labels included); "" when none.
    QString LabelCaption(const char* Name) const;
    TFileDialogSpec* OpenListDialog() const { return OpenDialog3; }
    TFileDialogSpec* SaveListDialog() const { return SaveDialog3; }

    const std::string& ExeDir() const { return m_exe_dir; }
    const std::string& DataDir() const { return m_data_dir; }
    const std::string& IniFileName() const { return m_ini_file_name; }
    const std::string& HelpFileName() const { return m_help_file_name; }
    const std::string& LanguageName() const { return m_language_name; }
    bool LanguageFound() const { return m_language_found; }

    // The action editors' guard while an editor is filled from a command.
    bool Updating = false;

    // How the window reports a failure that it survives (a settings file it cannot write);
    // a message box unless replaced.
    static std::function<void(const QString&)> ReportError;

public slots:
    void English1Click();
    void cmbFormatsChange();
    void cmbColorsChange();
    void cmbTIFChange();
    void cmbPDFChange();
    void cmbJPGChange();
    void cmbJP2Change();
    void eJPGQualityChange();
    void eJPGQualityExit();
    void eJP2QualityChange();
    void eJP2QualityExit();
    void rbSameClick();
    void rbFolderClick();
    void edFolderChange();
    void btnBrowseClick();
    void Saveparametersas1Click();
    void Loadparameters1Click();
    void Advancedsettings1Click();
    void btnAdvancedClick();
    void btnStartClick();
    void Startconversion1Click();
    void Helptopics1Click();
    void About1Click();
    void Trovanewebpage1Click();
    void Exit1Click();
    void btnExitClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void create_widgets();
    void create_menus();
    void create_layout();
    void connect_signals();
    void quality_apply(TNumericEdit* quality_edit, QComboBox* preset, int& quality,
                       QLineEdit* TfAdditional::*adv);
    void rebuild_action_list();
    // Moves the window, at the size its layout gives it, to Wanted or as near to it as keeps
    // it on the screen.
    void keep_on_desktop(QPoint Wanted);

    std::string m_exe_dir;
    std::string m_data_dir;
    std::string m_ini_file_name;
    std::string m_help_file_name;
    std::string m_language_name;
    bool m_language_found = false;
    bool m_first_show_done = false;
    bool m_closed = false;

    TMainFileList* m_file_list = nullptr;
    TMainActionList* m_action_list = nullptr;
    QWidget* m_file_list_panel = nullptr;
    QWidget* m_action_list_panel = nullptr;

    QGroupBox* GroupBox2 = nullptr;
    QLabel* lbOutputFormat = nullptr;
    QComboBox* cmbFormats = nullptr;
    QWidget* pnlJPG = nullptr;
    QComboBox* cmbJPG = nullptr;
    QLineEdit* eJPGQuality = nullptr;
    QSpinBox* udJPGQuality = nullptr;
    QWidget* pnlJP2 = nullptr;
    QComboBox* cmbJP2 = nullptr;
    QLineEdit* eJP2Quality = nullptr;
    QSpinBox* udJP2Quality = nullptr;
    TNumericEdit* m_jpg_quality = nullptr;
    TNumericEdit* m_jp2_quality = nullptr;
    QWidget* pnlTIF = nullptr;
    QComboBox* cmbTIF = nullptr;
    QWidget* pnlPDF = nullptr;
    QComboBox* cmbPDF = nullptr;
    QWidget* pnlColors = nullptr;
    QComboBox* cmbColors = nullptr;
    QLabel* Label1 = nullptr;  // "Destination folder:"
    QLabel* Label2 = nullptr;  // "Actions:"
    QLabel* Label4 = nullptr;  // "Quality:"
    QRadioButton* rbSame = nullptr;
    QRadioButton* rbFolder = nullptr;
    QLineEdit* edFolder = nullptr;
    QToolButton* btnBrowse = nullptr;
    QToolButton* sb1 = nullptr;
    QToolButton* sb2 = nullptr;
    QPushButton* btnAdvanced = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnExit = nullptr;
    QLabel* m_status[3] = {nullptr, nullptr, nullptr};

    TFileDialogSpec* OpenDialog1 = nullptr;
    TFileDialogSpec* SaveDialog1 = nullptr;
    TFileDialogSpec* OpenDialog3 = nullptr;
    TFileDialogSpec* SaveDialog3 = nullptr;

    QMenu* File1 = nullptr;
    QMenu* Options1 = nullptr;
    QMenu* Editingactions1 = nullptr;
    QMenu* Languages1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* Addfolder1 = nullptr;
    QAction* O1 = nullptr;
    QAction* Saveistoffileas1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* Loadparameters1 = nullptr;
    QAction* Saveparametersas1 = nullptr;
    QAction* Advancedsettings1 = nullptr;
    QAction* Startconversion1 = nullptr;
    QAction* English1 = nullptr;
    QAction* About1 = nullptr;
    QAction* Helptopics1 = nullptr;
    QAction* Trovanewebpage1 = nullptr;
};

}  // namespace trovane
