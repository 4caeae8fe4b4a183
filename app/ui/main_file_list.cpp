/*
 * Runs the "File list" box: a three-column tree widget whose rows are themselves the list, with no
 * second copy kept beside them. Files come in through the add dialog, a folder walk, a drop or a
 * saved list file, and every path ends in AddToFileList, which appends a row holding the shown
 * texts plus the exact path bytes. Removing, sorting and moving then work on those rows, so
 * whoever reads the paths gets them in the order shown. Long steps pump the event queue, so code
 * here must expect the rows to change between two such calls. AddToFileList, Dir_files and
 * LoadListFile do not announce the new count; the caller follows them with RefreshStatusCount.
 */
#include "app/ui/main_file_list.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "app/imaging_io_new.h"
#include "app/main_settings.h"
#include "app/ui/add_folder_window.h"
#include "app/ui/forms.h"
#include "app/ui/main_window.h"
#include "app/ui/picture_image.h"
#include "app/ui/ui_helpers.h"
#include "app/ui/view_window.h"
#include "picture/bitmap.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/rtl.h"
#include "platform/stream.h"

namespace trovane {

using platform::ExtractFileExt;
using platform::ExtractFileName;
using platform::ExtractFilePath;
using platform::Trim;

namespace {

// Data role in column 0 that holds the row's full path as raw bytes. The visible texts cannot
// stand in for it: the type is upper-cased, and a name that is not valid UTF-8 is shown with
// replacement characters.
constexpr int kPathRole = Qt::UserRole;
constexpr const char* kListHint = "Double click for image preview";
// The folder listing's table holds the path components of the folder and its sub-folders;
// only that many entries are visited.
constexpr std::size_t kMaxFolderEntries = 10000;
constexpr int kPreviewSide = 200;
// The columns name, folder and type, in pixels.
constexpr int kColumnWidths[3] = {100, 160, 47};

// The add-files dialog's filter: the title as the user sees it and its patterns.
const struct {
    const char* title;
    const char* patterns;
} kAddFilesFilters[] = {
    {"TIFF Bitmap (TIF;TIFF;FAX;G3N;G3F)", "*.tif;*.tiff;*.fax;*.g3n;*.g3f"},
    {"CompuServe Bitmap (GIF)", "*.gif"},
    {"JPEG Bitmap (JPG;JPEG;JPE)", "*.jpg;*.jpeg;*.jpe"},
    {"PaintBrush (PCX)", "*.pcx"},
    {"Windows Bitmap (BMP;DIB;RLE)", "*.bmp;*.dib;*.rle"},
    {"Windows Icon (ICO)", "*.ico"},
    {"Windows Cursor (CUR)", "*.cur"},
    {"Portable Network Graphics (PNG)", "*.png"},
    {"Windows Metafile (WMF)", "*.wmf"},
    {"Enhanced Windows Metafile (EMF)", "*.emf"},
    {"Targa Bitmap (TGA;TARGA;VDA;ICB;VST;PIX)", "*.tga;*.targa;*.vda;*.icb;*.vst;*.pix"},
    {"Portable Pixmap, GrayMap, BitMap (PXM;PPM;PGM;PBM)", "*.pxm;*.ppm;*.pgm;*.pbm"},
    {"Wireless Bitmap (WBMP)", "*.wbmp"},
    {"JPEG2000 (JP2)", "*.jp2"},
    {"JPEG2000 Code Stream (J2K;JPC;J2C)", "*.j2k;*.jpc;*.j2c"},
    {"Multipage PCX (DCX)", "*.dcx"},
    {"Camera RAW (CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR)",
     "*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr"},
    {"????? ??? Windows (AVI)", "*.avi"},
};
constexpr const char* kAllPicturesTitle = "??? ???????";

// Builds one dialog filter: "JPEG Bitmap (JPG;JPEG;JPE)" with "*.jpg;*.jpeg;*.jpe" becomes "JPEG
// Bitmap (JPG;JPEG;JPE) (*.jpg *.jpeg *.jpe)". The pattern group has to stay last, since a title
// may contain brackets of its own.
QString qt_filter(const QString& title, QString patterns) {
    // Qt separates the patterns of one filter by blanks.
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    return title + QStringLiteral(" (") + patterns + QLatin1Char(')');
}

// Collects the patterns of the whole table, without repeats, while building the single filters,
// then puts the combined filter in front. The first filter is the one the dialog starts with, so
// every supported type is visible at once.
QStringList add_files_filters() {
    QStringList all;
    QStringList filters;
    for (const auto& f : kAddFilesFilters) {
        for (const QString& p : QString::fromLatin1(f.patterns).split(QLatin1Char(';')))
            if (!all.contains(p)) all << p;
        filters << qt_filter(QString::fromLatin1(f.title), QString::fromLatin1(f.patterns));
    }
    filters.prepend(qt_filter(QString::fromLatin1(kAllPicturesTitle), all.join(QLatin1Char(';'))));
    return filters;
}

// Bytes to text for labels and for the start folders of dialogs. The conversion loses bytes that
// are not UTF-8, which is why the rows keep the original path separately.
QString to_display(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Paths from Qt back to the bytes the file system knows them by.
std::string to_path(const QString& s) { return QFile::encodeName(s).toStdString(); }

std::string item_path(const QTreeWidgetItem* item) {
    const QByteArray b = item->data(0, kPathRole).toByteArray();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// Ordinal comparison with only the letters a to z folded to A to Z.
int compare_folded(const QString& a, const QString& b) {
    // Only the common length is compared here. Folding goes to upper case, so "_" (95) sorts after
    // every letter (65 to 90): "ab" comes before "a_". Letters outside a to z are compared by
    // their code unit, so their two cases stay different.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t ca = a[i].unicode();
        char16_t cb = b[i].unicode();
        if (ca >= u'a' && ca <= u'z') ca = static_cast<char16_t>(ca - 32);
        if (cb >= u'a' && cb <= u'z') cb = static_cast<char16_t>(cb - 32);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // With an equal beginning the shorter text comes first: "img" before "img1".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Folder listings in ascending order: letters compared without case, ties by bytes.
bool name_less(const std::string& a, const std::string& b) {
    // The byte comparison decides between names such as "A.png" and "a.png", so the sorted result
    // does not depend on the order in which the file system returns them.
    const int c = platform::CompareText(a, b);
    return c != 0 ? c < 0 : a < b;
}

// "/home" and "a" give "/home/a", "/" and "a" give "/a" without a doubled slash, and an empty
// folder leaves the name as it is.
std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + '/' + name;
}

// Holds bare names, not paths; dir_files joins them to the folder.
struct FolderListing {
    std::vector<std::string> files;    // ordinary files, links to them included
    std::vector<std::string> folders;  // sub-folders, links to them included
};

// Hidden entries (a leading dot) are left out, as are devices, pipes and broken links:
// reading a pipe would stall the conversion.
bool list_folder(const std::string& folder, FolderListing& out) {
    std::vector<platform::TFolderEntry> entries;
    if (!platform::ListFolder(folder, entries)) return false;
    for (platform::TFolderEntry& e : entries) {
        if (e.name.empty() || e.name[0] == '.') continue;
        if (e.kind == platform::TEntryKind::File)
            out.files.push_back(std::move(e.name));
        else if (e.kind == platform::TEntryKind::Folder)
            out.folders.push_back(std::move(e.name));
    }
    std::sort(out.files.begin(), out.files.end(), name_less);
    std::sort(out.folders.begin(), out.folders.end(), name_less);
    return true;
}

// The listing's table starts with the folder's path components, the root first.
std::size_t path_components(const std::string& folder) {
    // Starts at 1 for the root and adds one at the first character of each name, so repeated or
    // trailing slashes add nothing: "/home/user/pics" gives 4, "/a//b/" gives 3.
    std::size_t n = 1;
    bool in_name = false;
    for (char c : folder) {
        if (c == '/') {
            in_name = false;
        } else if (!in_name) {
            in_name = true;
            ++n;
        }
    }
    return n;
}

using FolderIds = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// Each folder is entered once per pass, so links back up the tree end the descent.
void dir_files(TMainFileList& list, const std::string& folder, int recurse, FolderIds& visited) {
    // A folder that cannot be read (unreadable, vanished) ends its own part of the work;
    // the files added so far stay.
    platform::IgnoreFailure([&] {
        QCoreApplication::processEvents();
        const std::optional<platform::TFolderId> id = platform::FolderIdOf(folder);
        // Ends the call when the folder has no identity to check or was already entered in this
        // pass. The identity is compared, not the path, so a folder reached a second time through
        // a link does not add its files again.
        if (!id || !visited.insert(*id).second) return;
        FolderListing listing;
        if (!list_folder(folder, listing)) return;
        // A folder's own files are listed before those of its sub-folders.
        for (const std::string& name : listing.files) {
            list.AddToFileList(join_path(folder, name));
            // Lets the window repaint while a large folder is read. The user may change the list
            // in the meantime; that does no harm to the walk, as it appends rows and holds no row
            // number.
            QCoreApplication::processEvents();
        }
        // Exactly 1 asks for the sub-folders; any other value stops after this folder's files.
        if (recurse != 1) return;
        const std::size_t components = path_components(folder);
        // The limit applies to each folder by itself, not to the whole walk. For "/home/user/pics"
        // there are 4 components, so up to 9996 direct sub-folders are visited; the subtraction is
        // guarded because the values are unsigned.
        const std::size_t room =
            components < kMaxFolderEntries ? kMaxFolderEntries - components : 0;
        std::vector<std::string> table;
        for (std::size_t i = 0; i < listing.folders.size() && i < room; ++i) {
            table.push_back(join_path(folder, listing.folders[i]));
            QCoreApplication::processEvents();
        }
        // Every recursive call has its own failure guard, so a sub-folder that fails does not keep
        // its siblings from being visited. The set of visited folders is shared by all of them.
        for (const std::string& sub : table) dir_files(list, sub, 1, visited);
    });
}

// The picture open dialog: a non-native file dialog with a thumbnail of the focused file,
// read by our own reader so that every format we convert also previews.
class TOpenImagingDialog : public QFileDialog {
public:
    TOpenImagingDialog(QWidget* parent, const QString& folder) : QFileDialog(parent) {
        setObjectName(QStringLiteral("OpenImagingDialog1"));
        setProperty(kVclClassProperty, QStringLiteral("TOpenImagingDialog"));
        // Qt's own dialog is required here: the preview label below is inserted into its grid
        // layout, which a native dialog would not show.
        setOption(QFileDialog::DontUseNativeDialog);
        setOption(QFileDialog::HideNameFilterDetails);
        setFileMode(QFileDialog::ExistingFiles);
        setAcceptMode(QFileDialog::AcceptOpen);
        setNameFilters(add_files_filters());
        if (!folder.isEmpty()) setDirectory(folder);

        m_preview = new QLabel(this);
        m_preview->setObjectName(QStringLiteral("ImagePreview"));
        m_preview->setFixedSize(kPreviewSide + 8, kPreviewSide + 8);
        m_preview->setAlignment(Qt::AlignCenter);
        m_preview->setFrameShape(QFrame::StyledPanel);
        // Columns count from 0, so columnCount() is the first free one; the label goes there and
        // spans all rows. The cast guards against a dialog layout that is not a grid.
        if (auto* grid = qobject_cast<QGridLayout*>(layout()))
            grid->addWidget(m_preview, 0, grid->columnCount(), grid->rowCount(), 1);

        m_bitmap.SetLocation(pxTempFile);
        // The reader decodes into m_bitmap from now on, and show_preview takes the thumbnail from
        // there.
        m_io.SetAttachedPxBitmap(&m_bitmap);
        connect(this, &QFileDialog::currentChanged, this, &TOpenImagingDialog::show_preview);
    }

    // The chosen files in the form the add step takes them: the focused file first, the
    // others after it (the focused one is added last). Qt's dialog reports no focused file
    // (its current file is merely the last name typed or clicked), so its last file stands
    // in that place: the list then gets the files in the order the dialog returns them.
    std::vector<std::string> ReportedFiles() const {
        // With the dialog returning a, b, c this gives c, a, b. AddChosenFiles then adds the
        // entries from the second on and the first one last, so the rows read a, b, c again.
        std::vector<std::string> files;
        for (const QString& f : selectedFiles()) files.push_back(to_path(f));
        // The size check also protects std::prev, which must not be used on an empty vector.
        if (files.size() > 1) std::rotate(files.begin(), std::prev(files.end()), files.end());
        return files;
    }

private:
    void show_preview(const QString& path) {
        // Cleared before anything can fail, so the picture of the file focused earlier never stays
        // beside a new name.
        m_preview->clear();
        const QFileInfo info(path);
        // Folders are reported as the current entry too; they have no preview.
        if (!info.isFile()) return;
        // A file the preview cannot read shows no preview; choosing it is still allowed.
        platform::IgnoreFailure([&] {
            // One reader serves all files the user clicks through, so the page fields are set back
            // before each load.
            m_io.PageIndex = 0;
            m_io.PageCount = 0;
            m_io.LoadFromFile_new(to_path(path));
            if (!m_io.ReadFailed)
                m_preview->setPixmap(QPixmap::fromImage(PictureThumbnail(m_bitmap, kPreviewSide)));
        });
    }

    QLabel* m_preview = nullptr;
    // Must stay declared before m_io: members are destroyed in reverse order, so the reader that
    // is attached to this bitmap goes first.
    TPxBitmap m_bitmap;
    TImagingIO_new m_io;
};

// The hourglass for the length of a scope, also when the scope ends by an exception.
class TBusyCursor {
public:
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. Copying is
    // deleted below because a copy would restore once more than was set.
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

[[noreturn]] void throw_file_error(bool create, const std::string& name) {
    // errno is read before anything else can overwrite it. For the same reason callers must come
    // here straight after the failed open, with no other call in between.
    const std::string reason = std::strerror(errno);
    if (create) throw platform::EFCreateError("Cannot create file \"" + name + "\". " + reason);
    throw platform::EFOpenError("Cannot open file \"" + name + "\". " + reason);
}

}  // namespace

TMainFileList::TMainFileList(QWidget* parent) : QGroupBox(parent) {
    setObjectName(QStringLiteral("GroupBox1"));
    setProperty(kVclClassProperty, QStringLiteral("TGroupBox"));
    setTitle(QStringLiteral("Step 1 - Add files to the File list"));
    // The order matters: the layout places the widgets made first, and the connections use both
    // the widgets and the popup's items.
    create_widgets();
    create_layout();
    connect_signals();
}

TMainFileList::~TMainFileList() {
    // The window is watched but not owned, so it is only detached here.
    if (m_drop_window) m_drop_window->removeEventFilter(this);
}

void TMainFileList::create_widgets() {
    btnAddFiles = make_control<QPushButton>(this, "btnAddFiles", "TButton");
    btnAddFiles->setText(QStringLiteral("Add files..."));
    btnAddFiles->setToolTip(QStringLiteral("Add files to list of files"));
    btnRemoveFiles = make_control<QPushButton>(this, "btnRemoveFiles", "TButton");
    btnRemoveFiles->setText(QStringLiteral("Remove"));
    btnRemoveFiles->setToolTip(QStringLiteral("Remove file(s) from list of files"));

    lbFilelist = make_control<QLabel>(this, "lbFilelist", "TLabel");
    lbFilelist->setText(QStringLiteral("File list"));

    ListView1 = make_control<QTreeWidget>(this, "ListView1", "TListView");
    ListView1->setColumnCount(3);
    ListView1->setHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Folder"), QStringLiteral("Type")});
    for (int i = 0; i < 3; ++i) ListView1->setColumnWidth(i, kColumnWidths[i]);
    // Never narrower than its columns, its frame and a vertical scroll bar: "Type" and every
    // type show whole however long the list grows, and no sideways scroll bar shows.
    ListView1->setMinimumWidth(kColumnWidths[0] + kColumnWidths[1] + kColumnWidths[2] +
                               2 * ListView1->frameWidth() +
                               ListView1->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    ListView1->setRootIsDecorated(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setItemsExpandable(false);
    // Several rows may be selected. Removing takes all of them, while moving and previewing use
    // the topmost one, see current_row.
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setAllColumnsShowFocus(true);
    // The widget must not sort by itself: added rows have to stay at the end, and moved rows where
    // the user put them. Clicks on the header still arrive and are handled by
    // ListView1ColumnClick.
    ListView1->setSortingEnabled(false);
    ListView1->header()->setSectionsClickable(true);
    ListView1->header()->setSortIndicatorShown(false);
    // Makes the widget emit customContextMenuRequested, which connect_signals uses to open
    // PopupMenu3.
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The text is always set; eventFilter decides through m_show_hint whether it may appear.
    ListView1->setToolTip(QString::fromLatin1(kListHint));
    // Drops over the list go to the window, which adds them.
    ListView1->setAcceptDrops(false);
    ListView1->viewport()->setAcceptDrops(false);
    // The selection stays as visible when the list loses the focus.
    QPalette pal = ListView1->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight,
                 pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    ListView1->setPalette(pal);

    PopupMenu3 = make_control<QMenu>(this, "PopupMenu3", "TPopupMenu");
    // Creates one popup entry and appends it, so the calls below also fix the order of the menu.
    // An empty key sequence, as for the sort entries, means no shortcut.
    const auto item = [this](const char* name, const char* caption, const QKeySequence& keys) {
        auto* a = make_control<QAction>(PopupMenu3, name, "TMenuItem");
        a->setText(QString::fromLatin1(caption));
        a->setShortcut(keys);
        // The list handles these keys itself while it has the focus, before the main menu's
        // shortcuts of the same keys; the popup only shows them.
        a->setShortcutContext(Qt::WidgetShortcut);
        PopupMenu3->addAction(a);
        return a;
    };
    Addfiles1 = item("Addfiles1", "Add files...", QKeySequence(Qt::CTRL | Qt::Key_O));
    Addfolder2 = item("Addfolder2", "Add folder...", QKeySequence(Qt::CTRL | Qt::Key_D));
    Selectall1 = item("Selectall1", "Select all", QKeySequence(Qt::CTRL | Qt::Key_A));
    Removefile1 = item("Removefile1", "Remove", QKeySequence(Qt::Key_Delete));
    Imagepreview1 = item("Imagepreview1", "Image preview...", QKeySequence(Qt::Key_Return));
    PopupMenu3->addSeparator();
    SortbyName1 = item("SortbyName1", "Sort by Name", QKeySequence());
    SortbyFolder1 = item("SortbyFolder1", "Sort by Folder", QKeySequence());
    SortbyType1 = item("SortbyType1", "Sort by Type", QKeySequence());
    PopupMenu3->addSeparator();
    MovefileUp1 = item("MovefileUp1", "Move Up", QKeySequence(Qt::CTRL | Qt::Key_Up));
    MovefileDown1 = item("MovefileDown1", "Move Down", QKeySequence(Qt::CTRL | Qt::Key_Down));
}

void TMainFileList::create_layout() {
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnAddFiles);
    buttons->addWidget(btnRemoveFiles);
    buttons->addStretch(1);
    auto* box = new QVBoxLayout(this);
    box->addLayout(buttons);
    box->addWidget(lbFilelist);
    box->addWidget(ListView1, 1);
}

void TMainFileList::connect_signals() {
    // Buttons, popup entries and keys share the same slots, so a change in one of these slots
    // applies to each way of starting it.
    connect(btnAddFiles, &QPushButton::clicked, this, &TMainFileList::btnAddFilesClick);
    connect(btnRemoveFiles, &QPushButton::clicked, this, &TMainFileList::btnRemoveFilesClick);
    connect(Addfiles1, &QAction::triggered, this, &TMainFileList::btnAddFilesClick);
    connect(Addfolder2, &QAction::triggered, this, &TMainFileList::Addfolder1Click);
    connect(Selectall1, &QAction::triggered, this, &TMainFileList::Selectall1Click);
    connect(Removefile1, &QAction::triggered, this, &TMainFileList::btnRemoveFilesClick);
    connect(Imagepreview1, &QAction::triggered, this, &TMainFileList::ListView1DblClick);
    connect(SortbyName1, &QAction::triggered, this, &TMainFileList::SortbyName1Click);
    connect(SortbyFolder1, &QAction::triggered, this, &TMainFileList::SortbyFolder1Click);
    connect(SortbyType1, &QAction::triggered, this, &TMainFileList::SortbyType1Click);
    connect(MovefileUp1, &QAction::triggered, this, &TMainFileList::MovefileUp1Click);
    connect(MovefileDown1, &QAction::triggered, this, &TMainFileList::MovefileDown1Click);
    connect(ListView1->header(), &QHeaderView::sectionClicked, this,
            &TMainFileList::ListView1ColumnClick);
    // For a scroll area such as this list the position is relative to the viewport, not to the
    // outer widget; mapping from the outer widget would shift the menu by the frame and header.
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu3->popup(ListView1->viewport()->mapToGlobal(pos));
    });
    // Both objects need the filter: key events go to the list, while mouse events arrive at its
    // viewport.
    ListView1->installEventFilter(this);
    ListView1->viewport()->installEventFilter(this);
}

void TMainFileList::AddToFileList(const std::string& FileName) {
    // "/pics/photo.jpg" shows the name "photo" and the type "JPG"; ext includes its dot, so
    // cutting its 4 characters from the 9 of "photo.jpg" leaves 5. Nothing checks that the file
    // exists or is already listed, so the same path added twice makes two rows.
    const std::string file = ExtractFileName(FileName);
    const std::string ext = ExtractFileExt(file);
    auto* item = new QTreeWidgetItem;
    item->setText(0, to_display(file.substr(0, file.size() - ext.size())));
    item->setText(1, to_display(ExtractFilePath(FileName)));
    // The empty case is separate because substr(1) throws on an empty string.
    item->setText(2, ext.empty() ? QString() : to_display(ext.substr(1)).toUpper());
    // Stored with its explicit length, byte for byte, so that item_path returns exactly the name
    // given here.
    item->setData(0, kPathRole,
                  QByteArray(FileName.data(), static_cast<qsizetype>(FileName.size())));
    ListView1->addTopLevelItem(item);
}

std::string TMainFileList::NameFromFileList(int Index) const {
    // An index outside the list gives the word "error" instead of a path, so callers check the row
    // before they use the result.
    if (Index < 0 || Index >= ListView1->topLevelItemCount()) return "error";
    return item_path(ListView1->topLevelItem(Index));
}

std::vector<std::string> TMainFileList::SourcePaths() const {
    // Returns a copy in the order shown, so later changes to the list do not affect a caller still
    // working through the paths.
    std::vector<std::string> paths;
    const int n = ListView1->topLevelItemCount();
    paths.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) paths.push_back(item_path(ListView1->topLevelItem(i)));
    return paths;
}

int TMainFileList::Count() const { return ListView1->topLevelItemCount(); }

void TMainFileList::Clear() {
    ListView1->clear();
    // An empty list has nothing to preview, so its hint is switched off as well.
    m_show_hint = false;
}

void TMainFileList::Dir_files(const std::string& Folder, int Recurse) {
    // The set lives for one call only: links within the tree cannot repeat a folder, but adding
    // the same folder again later lists its files again.
    FolderIds visited;
    dir_files(*this, Folder, Recurse, visited);
}

void TMainFileList::DropFiles(const std::vector<std::string>& Names) {
    // Folders are always taken with their sub-folders; any other name is added as a file. The
    // count is announced after each name, so it grows visibly during a large drop.
    for (const std::string& name : Names) {
        if (platform::DirectoryExists(name))
            Dir_files(name, 1);
        else
            AddToFileList(name);
        RefreshStatusCount();
        QCoreApplication::processEvents();
    }
    RefreshStatusCount();
}

void TMainFileList::AddChosenFiles(const std::vector<std::string>& Files) {
    if (Files.empty()) return;
    // Expects the order made by ReportedFiles, with the focused file in front: c, a, b becomes the
    // rows a, b, c.
    for (std::size_t i = 1; i < Files.size(); ++i) AddToFileList(Files[i]);
    AddToFileList(Files[0]);
}

std::vector<std::string> TMainFileList::DroppedNames(const QMimeData* Data) {
    // Links that are not local files are left out. An empty result tells eventFilter to leave the
    // drag or drop to the window itself.
    std::vector<std::string> names;
    if (!Data || !Data->hasUrls()) return names;
    for (const QUrl& url : Data->urls())
        if (url.isLocalFile()) names.push_back(to_path(url.toLocalFile()));
    return names;
}

void TMainFileList::InstallDropTarget(QWidget* Window) {
    // Only one window is watched at a time. The former one is released first, and a null Window
    // merely ends the watching.
    if (m_drop_window) m_drop_window->removeEventFilter(this);
    m_drop_window = Window;
    if (!Window) return;
    Window->setAcceptDrops(true);
    Window->installEventFilter(this);
}

void TMainFileList::SetColumnTitles(const QString& Name, const QString& Folder,
                                    const QString& Type) {
    ListView1->setHeaderLabels({Name, Folder, Type});
}

void TMainFileList::SetAddFilesFolder(const std::string& Folder) { m_add_files_folder = Folder; }

void TMainFileList::SetListDialogs(TFileDialogSpec* OpenDialog, TFileDialogSpec* SaveDialog) {
    // Both pointers are kept, not copied, so the specs must outlive their use here. With null,
    // run_list_dialog builds a plain dialog instead.
    m_open_list_dialog = OpenDialog;
    m_save_list_dialog = SaveDialog;
}

int TMainFileList::SortDirection(int Column) const {
    // 1 is ascending and -1 descending; 0 answers a column that does not exist.
    return Column >= 0 && Column < 3 ? m_sort_directions[static_cast<std::size_t>(Column)] : 0;
}

// ListView1ColumnClick flips the sign before it sorts, so starting from -1 makes the first click
// on each column ascending.
void TMainFileList::ResetSortDirections() { m_sort_directions = {-1, -1, -1}; }

void TMainFileList::RefreshStatusCount() { emit StatusCountChanged(Count()); }

std::vector<std::string> TMainFileList::run_add_files_dialog() {
    // A folder set through SetAddFilesFolder or by the last add wins over the one in the settings.
    std::string folder = m_add_files_folder.empty() ? Settings.SourceFolder : m_add_files_folder;
    TOpenImagingDialog dialog(window(), to_display(folder));
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.ReportedFiles();
}

void TMainFileList::btnAddFilesClick() {
    // ChooseFilesToAdd, when set, replaces the dialog. It has to return the files in the same form
    // as ReportedFiles, because AddChosenFiles puts the first entry last.
    const std::vector<std::string> files =
        ChooseFilesToAdd ? ChooseFilesToAdd() : run_add_files_dialog();
    if (files.empty()) {
        RefreshStatusCount();
        return;
    }
    // Remembered in both places so that the next dialog opens where these files were found.
    Settings.SourceFolder = ExtractFilePath(files[0]);
    m_add_files_folder = Settings.SourceFolder;
    // Lets the closed dialog disappear from the screen before the rows are added.
    QCoreApplication::processEvents();
    AddChosenFiles(files);
    if (Count() > 0) m_show_hint = true;
    RefreshStatusCount();
}

void TMainFileList::Addfolder1Click() {
    // The callback takes precedence over the window; with neither set, nothing happens.
    if (ShowAddFolder)
        ShowAddFolder();
    else if (fAdd_folder)
        fAdd_folder->exec();
}

int TMainFileList::current_row() const {
    // Goes by the selection and not by the widget's current item, which may be unselected. With
    // several rows selected the topmost counts; -1 means none.
    const int n = ListView1->topLevelItemCount();
    for (int i = 0; i < n; ++i)
        if (ListView1->topLevelItem(i)->isSelected()) return i;
    return -1;
}

void TMainFileList::btnRemoveFilesClick() {
    if (Count() == 0 || current_row() < 0) return;
    int last_deleted = -1;
    int i = 0;
    // The row count is read anew each turn because rows vanish here and processEvents may change
    // the list. After a deletion the next row moves into place i, so i advances only past rows
    // that are kept.
    while (i < ListView1->topLevelItemCount()) {
        QTreeWidgetItem* item = ListView1->topLevelItem(i);
        if (item->isSelected()) {
            // Deleting a tree item also takes it out of its tree.
            delete item;
            last_deleted = i;
            QCoreApplication::processEvents();
        } else {
            ++i;
        }
    }
    ListView1->setFocus();
    const int n = ListView1->topLevelItemCount();
    // Selects the row that moved into the last gap, or the new last row. From A, B, C, D with B
    // and D selected, B goes at 1 and D at 2; two rows remain, so 2 becomes 1 and C is selected.
    // With nothing left the value is -1 and no row is touched.
    if (last_deleted >= n) last_deleted = n - 1;
    if (last_deleted >= 0) {
        QTreeWidgetItem* item = ListView1->topLevelItem(last_deleted);
        ListView1->clearSelection();
        // NoUpdate moves the focus without changing the selection, which the next line sets.
        ListView1->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        item->setSelected(true);
    }
    RefreshStatusCount();
    if (n == 0) m_show_hint = false;
}

void TMainFileList::Selectall1Click() { ListView1->selectAll(); }

void TMainFileList::ListView1ColumnClick(int Column) {
    if (Column < 0 || Column > 2) return;
    m_sort_column = Column;
    int& direction = m_sort_directions[static_cast<std::size_t>(Column)];
    // Flipped before sorting, so a repeated click on the same column reverses the order. The array
    // keeps a direction for each column separately.
    direction = -direction;
    const int dir = direction;

    // The focused row and the selected rows are noted now, because taking the items out of the
    // tree loses both.
    QTreeWidgetItem* current = ListView1->currentItem();
    std::vector<std::pair<QTreeWidgetItem*, bool>> rows;
    const int n = ListView1->topLevelItemCount();
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        QTreeWidgetItem* it = ListView1->topLevelItem(i);
        rows.emplace_back(it, it->isSelected());
    }
    // From here until addTopLevelItems the tree does not own the items. Nothing in between may
    // return early or process events, or the rows would be lost or missing from view.
    QList<QTreeWidgetItem*> items = ListView1->invisibleRootItem()->takeChildren();
    // Rows with equal texts keep their previous order, so sorting by name and then by type leaves
    // the names sorted within each type. Descending swaps the comparison instead of reversing the
    // result, which keeps ties in order there too.
    std::stable_sort(rows.begin(), rows.end(), [Column, dir](const auto& a, const auto& b) {
        const int c = compare_folded(a.first->text(Column), b.first->text(Column));
        return dir > 0 ? c < 0 : c > 0;
    });
    // The list is reused for the new order; the item pointers themselves are held in rows.
    items.clear();
    for (const auto& r : rows) items.push_back(r.first);
    ListView1->addTopLevelItems(items);
    if (current) ListView1->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    for (const auto& r : rows) r.first->setSelected(r.second);
}

void TMainFileList::SortbyName1Click() { ListView1ColumnClick(0); }
void TMainFileList::SortbyFolder1Click() { ListView1ColumnClick(1); }
void TMainFileList::SortbyType1Click() { ListView1ColumnClick(2); }

// Swaps the contents of two neighbouring rows instead of moving the items, so no item leaves the
// tree and the scroll position is not lost.
void TMainFileList::move_current(int step) {
    const int row = current_row();
    const int target = row + step;
    // Covers an empty selection and both ends: moving row 0 up gives target -1, and moving the
    // last row down gives a target equal to the row count.
    if (row < 0 || target < 0 || target >= ListView1->topLevelItemCount()) return;
    QTreeWidgetItem* from = ListView1->topLevelItem(row);
    QTreeWidgetItem* to = ListView1->topLevelItem(target);
    for (int c = 0; c < 3; ++c) {
        const QString t = from->text(c);
        from->setText(c, to->text(c));
        to->setText(c, t);
    }
    // The path has to travel with the texts; otherwise a row would show one file and stand for
    // another.
    const QVariant path = from->data(0, kPathRole);
    from->setData(0, kPathRole, to->data(0, kPathRole));
    to->setData(0, kPathRole, path);
    // Focus and selection follow the moved file, so repeating the command carries the same file
    // further.
    ListView1->setCurrentItem(to, 0, QItemSelectionModel::NoUpdate);
    to->setSelected(true);
    from->setSelected(false);
    ListView1->scrollToItem(to);
    QCoreApplication::processEvents();
    ListView1->setFocus();
}

void TMainFileList::MovefileUp1Click() { move_current(-1); }
void TMainFileList::MovefileDown1Click() { move_current(1); }

void TMainFileList::ListView1DblClick() {
    if (Count() == 0) return;
    const int row = current_row();
    if (row < 0) return;
    const std::string path = NameFromFileList(row);
    // The callback replaces the view window. For the window itself the name is set before exec,
    // which returns only when it is closed.
    if (ShowPreview) {
        ShowPreview(path);
    } else if (fView) {
        fView->FileName = path;
        fView->exec();
    }
}

std::string TMainFileList::run_list_dialog(bool save) {
    TFileDialogSpec* spec = save ? m_save_list_dialog : m_open_list_dialog;
    // Stays empty when the user cancels; both callers take an empty name as "do nothing".
    QString chosen;
    if (spec) {
        chosen = spec->Execute(window());
    } else {
        const QString filter = QStringLiteral("Text files (*.txt)");
        const QString folder = to_display(Settings.DialogFolder);
        QFileDialog dialog(
            window(),
            save ? QStringLiteral("Save list of files as") : QStringLiteral("Open list of files"),
            folder, filter);
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        // A name typed without a suffix gets ".txt".
        dialog.setDefaultSuffix(QStringLiteral("txt"));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    return to_path(chosen);
}

void TMainFileList::LoadListFile(const std::string& FileName) {
    const std::string name = Trim(FileName);
    std::ifstream in(name, std::ios::binary);
    if (!in) throw_file_error(false, name);
    // The whole file is read before Clear runs, so a file that cannot be opened or read throws
    // while the current rows are still in place.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw platform::EReadError("Cannot read file \"" + name + "\".");
    Clear();
    std::size_t pos = 0;
    // Editors on other systems may start the file with a byte-order mark.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    int lines = 0;
    while (pos < text.size()) {
        // Accepts CR LF, a lone CR and a lone LF. In "a\r\nb" the first line ends at 1, CR and LF
        // move pos to 3, and "b" runs to the end of the text. A line break at the very end adds no
        // extra row.
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        AddToFileList(Trim(text.substr(pos, end - pos)));
        pos = end;
        if (pos < text.size() && text[pos] == '\r') {
            ++pos;
            if (pos < text.size() && text[pos] == '\n') ++pos;
        } else if (pos < text.size()) {
            ++pos;
        }
        // Events are handled every 64 lines, which keeps the window painting without the cost of
        // doing so for each line. The loop reads from its own text, so it does not depend on the
        // rows.
        if (++lines % 64 == 0) QCoreApplication::processEvents();
    }
}

void TMainFileList::SaveListFile(const std::string& FileName) const {
    // An empty list returns before the file is opened, so an existing file keeps its contents.
    if (Count() == 0) return;
    const std::string name = Trim(FileName);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (!out) throw_file_error(true, name);
    // Paths are written as their raw bytes. Binary mode keeps the CR LF as written on every
    // platform, and LoadListFile reads it back.
    for (const std::string& path : SourcePaths()) out << path << "\r\n";
    // Output is buffered, so an error such as a full disk may show only at the flush; the check
    // has to come after it.
    out.flush();
    if (!out) throw platform::EWriteError("Cannot write file \"" + name + "\".");
}

void TMainFileList::O1Click() {
    // The argument tells the callback the purpose: false to open a list, true to save one.
    const std::string name = ChooseListFile ? ChooseListFile(false) : run_list_dialog(false);
    if (name.empty()) return;
    // Stored before loading, so the folder is remembered even when LoadListFile throws.
    Settings.DialogFolder = ExtractFilePath(name);
    {
        // The inner block ends the hourglass before the events below are handled, and also when
        // loading throws.
        TBusyCursor busy;
        QCoreApplication::processEvents();
        LoadListFile(name);
    }
    QCoreApplication::processEvents();
    RefreshStatusCount();
}

void TMainFileList::Saveistoffileas1Click() {
    const std::string name = ChooseListFile ? ChooseListFile(true) : run_list_dialog(true);
    if (name.empty()) return;
    Settings.DialogFolder = ExtractFilePath(name);
    {
        TBusyCursor busy;
        QCoreApplication::processEvents();
        SaveListFile(name);
    }
    // Saving leaves the rows alone, so unlike O1Click there is no new count to announce.
    QCoreApplication::processEvents();
}

bool TMainFileList::handle_list_key(QEvent* event) {
    // The cast is valid because eventFilter calls this for ShortcutOverride and KeyPress, which
    // both carry a QKeyEvent.
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is removed so that Enter and the arrows of the number pad match the same
    // comparisons as the main keys.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    void (TMainFileList::*handler)() = nullptr;
    if (mods == Qt::NoModifier && key->key() == Qt::Key_Delete)
        handler = &TMainFileList::btnRemoveFilesClick;
    else if (mods == Qt::NoModifier &&
             (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter))
        handler = &TMainFileList::ListView1DblClick;
    else if (mods == Qt::ControlModifier && key->key() == Qt::Key_Up)
        handler = &TMainFileList::MovefileUp1Click;
    else if (mods == Qt::ControlModifier && key->key() == Qt::Key_Down)
        handler = &TMainFileList::MovefileDown1Click;
    // Other keys, such as plain arrows, go on to the list's normal handling.
    if (!handler) return false;
    // One key press can arrive here twice, first as an override and then as a press. Returning
    // before the handler in the first case keeps the command from running twice.
    if (event->type() == QEvent::ShortcutOverride) {
        // Claims the key from the window's shortcuts; it then arrives as a key press.
        event->accept();
        return true;
    }
    (this->*handler)();
    return true;
}

bool TMainFileList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListView1 || watched == ListView1->viewport()) {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
            if (watched == ListView1) return handle_list_key(event);
            break;
        case QEvent::MouseButtonDblClick:
            // Returning true ends the event here, so the list does not also act on the double
            // click.
            if (watched == ListView1->viewport()) {
                ListView1DblClick();
                return true;
            }
            break;
        case QEvent::ToolTip:
            // Swallows the tool tip event while the hint is off; otherwise it continues and the
            // text set in create_widgets appears.
            if (!m_show_hint) return true;
            break;
        default: break;
        }
        return QGroupBox::eventFilter(watched, event);
    }
    if (watched == m_drop_window) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // The enter and move events both derive from QDropEvent, so one cast serves the two.
            auto* drag = static_cast<QDropEvent*>(event);
            if (DroppedNames(drag->mimeData()).empty()) return false;
            drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // The names are copied out now because the drag's data is not ours to keep once this
            // event is over. The delayed call owns its copy, and with this list as its context it
            // does not run if the list is destroyed first.
            std::vector<std::string> names = DroppedNames(drop->mimeData());
            if (names.empty()) return false;
            drop->acceptProposedAction();
            // The drag source is released first; a big folder then fills the list while the
            // window keeps repainting.
            QTimer::singleShot(0, this, [this, names = std::move(names)] { DropFiles(names); });
            return true;
        }
        default: break;
        }
    }
    return QGroupBox::eventFilter(watched, event);
}

}  // namespace trovane
