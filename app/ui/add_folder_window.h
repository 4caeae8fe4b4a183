#pragma once
// The add-folder window (TfAdd_folder): a folder, a file mask and the sub-folder switch fill the
// file list.

#include <QDialog>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace trovane {

// The folder picker: remembers its folder between shows.
class TFolderBrowseDlg : public QObject {
    Q_OBJECT
public:
    TFolderBrowseDlg(QObject* parent, const char* name);
    QString Folder;  // start folder, and the chosen one after a confirmed Execute
    QString Title;
    // Shows the picker; true when the user confirmed a folder.
    bool Execute(QWidget* parent);
};

// The add-folder window: adds every file of a folder of one type, optionally with its
// sub-folders (depth first), to the main file list.
//
// The main window wires it up after creating it:
//   OnStart    : called once before the files go in (switches the list's sorting off);
//   OnAddFile  : adds one full path to the list and shows the list's new count in the main
//                status bar.
// Edit1 (the folder text), FolderBrowseDlg1->Folder (the picker's start folder) and
// FilterComboBox1 are public for the main window's settings exchange and language.
class TfAdd_folder : public QDialog {
    Q_OBJECT
public:
    explicit TfAdd_folder(QWidget* parent = nullptr);

    std::function<void()> OnStart;
    std::function<void(const std::string& Path)> OnAddFile;

    // The file-name pattern of the chosen type, "*.JPG"; empty means every file.
    std::string Mask;

    // Adds one folder's files matching Mask, then (with CheckBox1 checked) walks each of its
    // sub-folders. Links to folders are never entered and a folder is never walked twice, so
    // a link back up the tree makes no cycle. A folder that cannot be read is passed over.
    // Answers the number of files added by this call and the calls below it.
    int Dir_files(const std::string& Folder);

    // The combo's first entry becomes Label3's caption; the selected index stays.
    void ApplyAllFilesCaption();
    // The pattern of the selected file type ("*.*" for the first entry).
    std::string SelectedMask() const;

    QLabel* Label2 = nullptr;  // "Folder name"
    QLineEdit* Edit1 = nullptr;
    QToolButton* btnBrowse = nullptr;
    TFolderBrowseDlg* FolderBrowseDlg1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;  // "Include sub-folders"
    QLabel* Label1 = nullptr;        // "File type"
    QComboBox* FilterComboBox1 = nullptr;
    QPushButton* Button1 = nullptr;  // "OK"
    QPushButton* Button2 = nullptr;  // "Cancel"
    QLabel* Label3 = nullptr;        // hidden: "All files (*.*)"

public slots:
    void Button1Click();
    void Button2Click();
    void btnBrowseClick();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void create_widgets();
    void create_layout();
    void connect_signals();
    int walk(const std::string& Folder, std::set<std::pair<std::uint64_t, std::uint64_t>>& Seen);
};

}  // namespace trovane
