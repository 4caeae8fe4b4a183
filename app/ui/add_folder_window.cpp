/*
 * Asks for a folder, a file type and a sub-folder switch and reports the path of each matching
 * file through a callback. Button1Click takes the selected pattern into Mask, hides the dialog and
 * calls Dir_files, which starts walk with an empty set of visited folders; walk reports one
 * folder's files and then calls itself for the sub-folders. Paths leave only through OnAddFile, so
 * it must be set before OK is pressed. Pending events are processed during the walk, which means
 * that other handlers can run between two files. A folder that cannot be read costs its own part
 * of the result and does not stop the rest.
 */
#include "app/ui/add_folder_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "app/main_settings.h"
#include "app/ui/ui_helpers.h"
#include "platform/files.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// The file types offered: caption and pattern, as the filter list "caption|pattern|...".
constexpr const char* kFilter =
    "All files (*.*)|*.*|BMP|*.BMP|JPG|*.JPG|GIF|*.GIF|PNG|*.PNG|TIF|*.TIF|ICO|*.ICO|JP2|*.JP2|"
    "PPM|*.PPM|PGM|*.PGM|PBM|*.PBM|PCX|*.PCX|TGA|*.TGA|EMF|*.EMF|WMF|*.WMF|WBMP|*.WBMP";

// The cast to unsigned char is needed: bytes of non-ASCII names are negative where char is signed,
// and tolower is undefined for those.
char fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// A file-search pattern with * and ?, compared without regard to case. "*.*" matches every
// name, also one without a dot, as the platform's file search does.
bool matches(const std::string& pattern, const std::string& name) {
    if (pattern == "*.*" || pattern == "*") return true;
    // Matches with a single point to fall back to: star is the last * met, resume the place in the
    // name up to which it has swallowed characters. On a mismatch the star takes one character
    // more and the rest of the pattern is tried again. With "*.JPG" and "a.b.jpg" the first dot
    // fits, J fails on b, and the retries go on until the second dot, from where the rest fits.
    std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up here, so a pattern rest other than stars means no match: "a?" does not
    // fit "a".
    return p == pattern.size();
}

// At most one of the two flags is set. A link to a folder and a dangling link have neither, so
// walk passes them over.
struct Entry {
    std::string name;
    bool folder;  // a real folder, not a link to one
    bool file;    // a file, or a link to a file
};

// One folder's entries sorted by name; a folder that cannot be listed throws.
std::vector<Entry> list_folder(const std::string& dir) {
    namespace fs = std::filesystem;
    std::vector<Entry> out;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(dir))) {
        std::error_code ec;
        // This asks about the entry itself, not the target of a link. An entry whose state cannot
        // be read is left out and the listing goes on.
        const fs::file_status own = e.symlink_status(ec);
        if (ec) continue;
        Entry entry{e.path().filename().string(), false, false};
        if (fs::is_symlink(own)) {
            // A link counts by what it points at; a link to a folder is never walked into
            // and a dangling one is not a file anyone can read.
            const fs::file_status target = e.status(ec);
            entry.file = !ec && fs::exists(target) && !fs::is_directory(target);
        } else {
            entry.folder = fs::is_directory(own);
            entry.file = !entry.folder;
        }
        out.push_back(std::move(entry));
    }
    // The file system gives the entries in no fixed order. The comparison goes by bytes, so "B"
    // comes before "a".
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

}  // namespace

TFolderBrowseDlg::TFolderBrowseDlg(QObject* parent, const char* name) : QObject(parent) {
    setObjectName(QString::fromLatin1(name));
    setProperty(kVclClassProperty, QStringLiteral("TFolderBrowseDlg"));
}

bool TFolderBrowseDlg::Execute(QWidget* parent) {
    const QString chosen = QFileDialog::getExistingDirectory(parent, Title, Folder);
    // An empty string means that the picker was cancelled. Folder then keeps its value, and the
    // next show starts from the same place.
    if (chosen.isEmpty()) return false;
    Folder = chosen;
    return true;
}

TfAdd_folder::TfAdd_folder(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName("fAdd_folder");
    setWindowTitle("Add folder to File list");
    setModal(true);
    create_widgets();
    create_layout();
    connect_signals();
}

void TfAdd_folder::create_widgets() {
    Label2 = make_control<QLabel>(this, "Label2", "TLabel");
    Label2->setText("Folder name");
    Edit1 = make_control<QLineEdit>(this, "Edit1", "TEdit");
    Edit1->setMinimumWidth(300);
    btnBrowse = make_control<QToolButton>(this, "btnBrowse", "TBitBtn");
    btnBrowse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    btnBrowse->setToolTip("Browse for folder...");
    FolderBrowseDlg1 = new TFolderBrowseDlg(this, "FolderBrowseDlg1");
    CheckBox1 = make_control<QCheckBox>(this, "CheckBox1", "TCheckBox");
    CheckBox1->setText("Include sub-folders");
    Label1 = make_control<QLabel>(this, "Label1", "TLabel");
    Label1->setText("File type");
    FilterComboBox1 = make_control<QComboBox>(this, "FilterComboBox1", "TFilterComboBox");
    const QStringList parts = QString::fromLatin1(kFilter).split('|');
    // The caption becomes the entry's text and the pattern its data, from where SelectedMask reads
    // it. A new caption therefore leaves the pattern alone.
    for (int i = 0; i + 1 < parts.size(); i += 2) FilterComboBox1->addItem(parts[i], parts[i + 1]);
    FilterComboBox1->setCurrentIndex(0);
    Button1 = make_control<QPushButton>(this, "Button1", "TButton");
    Button1->setText("OK");
    Button1->setDefault(true);
    Button2 = make_control<QPushButton>(this, "Button2", "TButton");
    Button2->setText("Cancel");
    Label3 = make_control<QLabel>(this, "Label3", "TLabel");
    Label3->setText("All files (*.*)");
    // Stays hidden: the label only holds the text that ApplyAllFilesCaption copies into the first
    // combo entry.
    Label3->hide();
}

void TfAdd_folder::create_layout() {
    auto* grid = new QGridLayout;
    grid->addWidget(Label2, 0, 0, 1, 2);
    grid->addWidget(Edit1, 1, 0);
    grid->addWidget(btnBrowse, 1, 1);
    grid->addWidget(CheckBox1, 2, 0, 1, 2);
    grid->addWidget(Label1, 3, 0, 1, 2);
    grid->addWidget(FilterComboBox1, 4, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addSpacing(8);
    top->addLayout(buttons);
    top->setSizeConstraint(QLayout::SetFixedSize);
}

void TfAdd_folder::connect_signals() {
    connect(Button1, &QPushButton::clicked, this, &TfAdd_folder::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TfAdd_folder::Button2Click);
    connect(btnBrowse, &QToolButton::clicked, this, &TfAdd_folder::btnBrowseClick);
}

std::string TfAdd_folder::SelectedMask() const {
    // With nothing selected the data is invalid, and the answer falls back to every file.
    const QVariant data = FilterComboBox1->currentData();
    return data.isValid() ? data.toString().toStdString() : std::string("*.*");
}

void TfAdd_folder::ApplyAllFilesCaption() {
    if (FilterComboBox1->count() > 0) FilterComboBox1->setItemText(0, Label3->text());
}

// Blank text closes the dialog like Cancel, with Rejected. Otherwise the result is Accepted, also
// when the walk fails or adds nothing.
void TfAdd_folder::Button1Click() {
    const std::string folder = platform::Trim(Edit1->text().toStdString());
    if (folder.empty()) {
        close();
        return;
    }
    if (OnStart) OnStart();
    Settings.SourceFolder = folder;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Lets the wait cursor take effect before the walk occupies the thread.
    QCoreApplication::processEvents();
    try {
        // walk reads Mask, so it must be set before Dir_files is called.
        Mask = SelectedMask();
        hide();
        Dir_files(Edit1->text().toStdString());
    } catch (...) {
        // Files already added stay in the list.
    }
    // Reached after a failure too, as the catch above takes everything. Override cursors form a
    // stack, so the one set above needs this one restore.
    QApplication::restoreOverrideCursor();
    QCoreApplication::processEvents();
    done(QDialog::Accepted);
}

void TfAdd_folder::Button2Click() { close(); }

void TfAdd_folder::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) close();
    QDialog::keyReleaseEvent(event);
}

void TfAdd_folder::btnBrowseClick() {
    if (FolderBrowseDlg1->Execute(this)) Edit1->setText(FolderBrowseDlg1->Folder);
}

int TfAdd_folder::Dir_files(const std::string& Folder) {
    // A new set for each call: it stops repeats within one walk, while a later call may add the
    // same folder again.
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    return walk(Folder, seen);
}

int TfAdd_folder::walk(const std::string& Folder,
                       std::set<std::pair<std::uint64_t, std::uint64_t>>& Seen) {
    QCoreApplication::processEvents();
    std::string dir = platform::Trim(Folder);
    // File names are appended to dir directly, so it must end in a slash. Blank text would become
    // "/", the root; Button1Click stops it before it gets here.
    if (dir.empty() || dir.back() != '/') dir += '/';
    // A folder reached twice (a bind mount of a parent) is not walked again.
    const std::optional<platform::TFolderId> id = platform::FolderIdOf(dir);
    // insert tests and marks in one step: second is false when the folder's id was there already.
    // A folder without an id counts as no files.
    if (!id || !Seen.insert(*id).second) return 0;

    std::string mask = platform::Trim(Mask);
    if (mask.empty()) mask = "*.*";

    int added = 0;
    std::vector<Entry> entries;
    try {
        entries = list_folder(dir);
        for (const Entry& e : entries) {
            if (e.file && matches(mask, e.name)) {
                // Files are reported while the loop runs, so a later failure does not take them
                // back.
                if (OnAddFile) OnAddFile(dir + e.name);
                ++added;
            }
            // True at 0 as well, so a folder in which nothing has matched yet lets events through
            // at each entry.
            if (added % 50 == 0) QCoreApplication::processEvents();
        }
    } catch (...) {
        return added;  // this folder ends here; the folders above go on
    }
    // The sub-folders come after all files of this folder and use the listing made above, so the
    // folder is read once.
    if (!CheckBox1->isChecked()) return added;
    for (const Entry& e : entries) {
        if (!e.folder) continue;
        try {
            added += walk(dir + e.name, Seen);
        } catch (...) {
            // A failure below ends that folder's part of the work only.
        }
    }
    return added;
}

}  // namespace trovane
