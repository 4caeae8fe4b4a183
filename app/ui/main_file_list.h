#pragma once
// The main window's list of source files (TMainFileList).

#include <QGroupBox>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QEvent;
class QLabel;
class QMenu;
class QMimeData;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace trovane {

class TFileDialogSpec;

// The list of source files of the main window ("Step 1 - Add files to the File list"): the
// group box GroupBox1 with the buttons btnAddFiles and btnRemoveFiles, the list ListView1
// (columns name, folder, type) and its popup menu PopupMenu3. A conversion reads the list
// from the top. Each row keeps the path it was added under, so a file is read back under its
// own name whatever the case of its extension.
class TMainFileList : public QGroupBox {
    Q_OBJECT
public:
    explicit TMainFileList(QWidget* parent = nullptr);
    ~TMainFileList() override;

    // One row for a full path, appended at the end; "" gives an empty row.
    void AddToFileList(const std::string& FileName);
    // The full path of row Index (from 0); "error" outside 0 .. count - 1.
    std::string NameFromFileList(int Index) const;
    // Every ordinary file of Folder (no hidden ones, ascending by name) and, with Recurse 1,
    // of its sub-folders depth first. Failures end the folder's part silently.
    void Dir_files(const std::string& Folder, int Recurse);
    // Dropped names in the order given: a folder adds its files and those of its sub-folders,
    // anything else is added as it is.
    void DropFiles(const std::vector<std::string>& Names);
    // The files the add-files dialog reported, the focused one first: entries 2 to n are
    // added in their order and entry 1 last.
    void AddChosenFiles(const std::vector<std::string>& Files);

    // The run's list: every row's full path, top to bottom.
    std::vector<std::string> SourcePaths() const;
    int Count() const;
    void Clear();

    // A list-of-files text file: one full path per line, CR LF. Loading empties the list
    // first; each line is trimmed of blanks and control characters. Failures throw the
    // platform's file exceptions (EFOpenError, EFCreateError, EReadError, EWriteError).
    void LoadListFile(const std::string& FileName);
    // An empty list writes no file.
    void SaveListFile(const std::string& FileName) const;

    // Makes Window accept dropped files and folders and hands every drop to DropFiles (an
    // event filter on Window; its own drag handlers are not needed).
    void InstallDropTarget(QWidget* Window);
    // Paths of the local files a drag carries, in the order given; empty when none.
    static std::vector<std::string> DroppedNames(const QMimeData* Data);

    // Column titles (the language's Label3, Label20, Label22).
    void SetColumnTitles(const QString& Name, const QString& Folder, const QString& Type);
    // Start folder of the add-files dialog (the settings' SourceFolder).
    void SetAddFilesFolder(const std::string& Folder);
    // The open and save dialogs of list files (OpenDialog3, SaveDialog3); without them plain
    // file dialogs are used.
    void SetListDialogs(TFileDialogSpec* OpenDialog, TFileDialogSpec* SaveDialog);

    // Sort state: the column of the last sort (0 name, 1 folder, 2 type) and each column's
    // direction (+1 ascending, -1 descending); every direction flips before it is used.
    int SortColumn() const { return m_sort_column; }
    int SortDirection(int Column) const;
    void ResetSortDirections();
    // The list's hint "Double click for image preview" shows.
    bool HintShown() const { return m_show_hint; }

    QTreeWidget* ListView() const { return ListView1; }
    QPushButton* AddFilesButton() const { return btnAddFiles; }
    QPushButton* RemoveFilesButton() const { return btnRemoveFiles; }
    QMenu* PopupMenu() const { return PopupMenu3; }

    // Seams for the modal steps, set by tests; when empty the real windows are shown.
    // Files chosen to add, in the dialog's report order; empty when cancelled.
    std::function<std::vector<std::string>()> ChooseFilesToAdd;
    // A list file to open (Save false) or save (Save true); "" when cancelled.
    std::function<std::string(bool Save)> ChooseListFile;
    std::function<void(const std::string& FileName)> ShowPreview;
    std::function<void()> ShowAddFolder;

signals:
    // Status panel 0 should read "  " + Count + " " + the "file(s) added" caption.
    void StatusCountChanged(int Count);

public slots:
    void btnAddFilesClick();
    void Addfolder1Click();
    void btnRemoveFilesClick();
    void Selectall1Click();
    void ListView1ColumnClick(int Column);
    void SortbyName1Click();
    void SortbyFolder1Click();
    void SortbyType1Click();
    void MovefileUp1Click();
    void MovefileDown1Click();
    void ListView1DblClick();
    void O1Click();
    void Saveistoffileas1Click();
    // Emits StatusCountChanged with the current count.
    void RefreshStatusCount();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void create_widgets();
    void create_layout();
    void connect_signals();
    int current_row() const;
    void move_current(int step);
    bool handle_list_key(QEvent* event);
    std::vector<std::string> run_add_files_dialog();
    std::string run_list_dialog(bool save);

    int m_sort_column = 0;
    std::array<int, 3> m_sort_directions{-1, -1, -1};
    bool m_show_hint = false;
    std::string m_add_files_folder;
    QPointer<QWidget> m_drop_window;
    TFileDialogSpec* m_open_list_dialog = nullptr;
    TFileDialogSpec* m_save_list_dialog = nullptr;

    QPushButton* btnAddFiles = nullptr;
    QPushButton* btnRemoveFiles = nullptr;
    QLabel* lbFilelist = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QMenu* PopupMenu3 = nullptr;
    QAction* Addfiles1 = nullptr;
    QAction* Addfolder2 = nullptr;
    QAction* Selectall1 = nullptr;
    QAction* Removefile1 = nullptr;
    QAction* Imagepreview1 = nullptr;
    QAction* SortbyName1 = nullptr;
    QAction* SortbyFolder1 = nullptr;
    QAction* SortbyType1 = nullptr;
    QAction* MovefileUp1 = nullptr;
    QAction* MovefileDown1 = nullptr;
};

}  // namespace trovane
