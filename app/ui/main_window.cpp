/*
 * Builds the main window of an image converter and keeps its widgets, the shared Settings object
 * and the advanced settings window showing the same values. The constructor creates widgets,
 * menus, layout and connections in that order and then reads the settings and language files,
 * while the first show event applies the language and pushes the settings into the widgets. After
 * that, edits travel from widget to handler to Settings, and save_to_settings gathers the whole
 * state before a run, a saved configuration or the close. Texts needed at run time sit in hidden
 * labels that a language file can overwrite and that are looked up by object name. Other windows
 * are reached through global pointers, which are tested for null before use.
 */
#include "app/ui/main_window.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>

#include "app/data_folder.h"
#include "app/german_lng.h"
#include "app/langs.h"
#include "app/main_settings.h"
#include "app/output_naming.h"
#include "app/ui/about_window.h"
#include "app/ui/add_folder_window.h"
#include "app/ui/additional_window.h"
#include "app/ui/dialog1_window.h"
#include "app/ui/forms.h"
#include "app/ui/lang_apply.h"
#include "app/ui/log_window.h"
#include "app/ui/main_action_list.h"
#include "app/ui/main_file_list.h"
#include "app/ui/numeric_edit.h"
#include "app/ui/ui_helpers.h"
#include "app/ui/view_window.h"
#include "platform/failures.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

constexpr const char* kWebPage = "https://trovane.example.org/";

// The position in this table is the format's number everywhere: it is the row in cmbFormats, the
// value of Settings.DestInd and the case label in cmbFormatsChange. Reordering or inserting an
// entry changes the meaning of stored settings, and the clamps to 0..8 assume exactly nine
// entries.
constexpr const char* kFormats[] = {"JPG", "GIF", "PNG", "BMP", "TIF", "PCX", "TGA", "JP2", "PDF"};
// The width of the first two status panels; a longer text widens its panel.
constexpr int kStatusPanelWidth = 150;
// More than the deepest nesting of layouts in the window (an editor's row in an editor in the
// action list in the output group).
constexpr int kLayoutDepth = 8;

// A stored window place that still shows: inside the available part of the screen nearest to
// it (a position saved on a larger or a removed monitor, or a hand-edited one, would open the
// window where nobody sees it).
QPoint on_desktop(QPoint Wanted, QSize Frame) {
    const QRect wanted(Wanted, Frame);
    const QScreen* best = QGuiApplication::primaryScreen();
    // Starting below zero lets the first screen of the list win with area 0 when the wanted
    // rectangle overlaps none of them. The primary screen stays the choice only if the list is
    // empty. Equal areas keep the earlier screen.
    std::int64_t best_area = -1;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->availableGeometry().intersected(wanted);
        // The product is formed in 64 bits, so a huge size from a damaged setting cannot overflow
        // int.
        const std::int64_t area =
            common.isEmpty() ? 0 : std::int64_t{common.width()} * common.height();
        if (area > best_area) {
            best_area = area;
            best = screen;
        }
    }
    // Without any screen there is nothing to clamp against, so the position goes back unchanged.
    if (best == nullptr) return Wanted;
    const QRect room = best->availableGeometry();
    // A window that fits stays whole on the screen; a larger one keeps its top-left corner in
    // the first quarter of the room, so most of the screen shows it.
    const auto last_start = [](int start, int room_size, int size) {
        // The largest start coordinate allowed on one axis. On a room from 0 to 1920, a window 800
        // wide may start at 1120 at most, so a stored 3000 becomes 1120; a window 2400 wide may
        // start at 480 at most.
        return size <= room_size ? start + room_size - size : start + room_size / 4;
    };
    // The upper limit is applied first and the room's left edge last, so the left edge wins in any
    // conflict and the start of the title bar stays reachable.
    const int x = std::max(
        room.left(), std::min(Wanted.x(), last_start(room.left(), room.width(), Frame.width())));
    const int y = std::max(
        room.top(), std::min(Wanted.y(), last_start(room.top(), room.height(), Frame.height())));
    return {x, y};
}

// One hidden label: its object name, which is the key for the language and for LabelCaption, and
// its English text, which stays in use when no language replaces it.
struct LabelText {
    const char* name;
    const char* caption;
};
constexpr LabelText kHiddenLabels[] = {
    {"Label3", "Name"},
    {"Label20", "Folder"},
    {"Label22", "Type"},
    {"Label24", "  Press F1 for help instructions  "},
    {"Label25", "Open list of files"},
    {"Label26", "Text files"},
    {"Label27", "Save list of files as"},
    {"Label28", "Load configuration from .cfg file"},
    {"Label29", "Configuration file"},
    {"Label30", "Save configuration to .cfg file"},
    {"lbNone", "(none)"},
    {"lbFilesAdded", "file(s) added"},
};

// Selects a row only if it exists; a null box or an index out of range, as a settings file may
// hold, leaves the selection as it was. QComboBox::activated is not emitted for a change made in
// code, so the handlers in connect_signals do not run from here.
void set_index(QComboBox* c, int index) {
    if (c && index >= 0 && index < c->count()) c->setCurrentIndex(index);
}

// An edit of the advanced settings window, when it exists.
QLineEdit* adv_edit(QLineEdit* TfAdditional::*Edit) {
    // The edit is named by a pointer to member and resolved at each call, so a connection can be
    // made before the advanced window exists.
    return fAdditional ? fAdditional->*Edit : nullptr;
}
void set_text(QLineEdit* e, const QString& text) {
    if (e) e->setText(text);
}

QString num(int v) { return QString::number(v); }

}  // namespace

// Messages go through a replaceable function object. The default reads fMain when it is called,
// not when it is set up, and a null parent merely gives a message box without an owner.
std::function<void(const QString&)> TfMain::ReportError = [](const QString& text) {
    QMessageBox::warning(fMain, QApplication::applicationName(), text);
};

// ---- common dialogs ----

TFileDialogSpec::TFileDialogSpec(QObject* parent, const char* name, const char* vcl_class,
                                 bool save)
    : QObject(parent), m_save(save) {
    // Only the description is stored here; Qt's dialog is built anew in each Execute, so a title,
    // filter or folder changed in between takes effect at the next call.
    setObjectName(QLatin1String(name));
    setProperty(kVclClassProperty, QLatin1String(vcl_class));
}

QString TFileDialogSpec::Execute(QWidget* parent) {
    // When Answer is set, its result stands in for the dialog and nothing is shown.
    if (Answer) return Answer();
    // "Title (*.x)|*.x" pairs become Qt's "Title (*.x);;..." list.
    const QStringList parts = Filter.split('|');
    QStringList filters;
    // The even pieces are the titles, which already contain the pattern in brackets; the odd ones
    // are skipped. "Text files (*.txt)|*.txt" gives two pieces and the single filter "Text files
    // (*.txt)". A last piece without a partner is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i];
    QFileDialog dlg(parent, Title, InitialDir, filters.join(";;"));
    dlg.setAcceptMode(m_save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving must accept a name that does not exist yet, while opening accepts existing files
    // only.
    dlg.setFileMode(m_save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dlg.setDefaultSuffix(DefaultExt);
    // An empty string means that the user cancelled; callers test for it before touching the
    // settings.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return dlg.selectedFiles().first();
}

// ---- creation ----

TfMain::TfMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName("fMain");
    setProperty(kVclClassProperty, "TfMain");
    // The order matters: the menus ask the action list to fill one of them, the layout places the
    // finished widgets, the connections need both widgets and menu items, and FormCreate writes
    // into a menu item.
    create_widgets();
    create_menus();
    create_layout();
    connect_signals();
    FormCreate();
}

TfMain::~TfMain() = default;

void TfMain::create_widgets() {
    setWindowTitle(kApplicationTitle);
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) &
                   ~Qt::WindowMaximizeButtonHint);
    setAcceptDrops(true);

    m_file_list = new TMainFileList(this);
    m_file_list->setObjectName("GroupBox1");
    m_file_list->setProperty(kVclClassProperty, "TGroupBox");
    m_file_list_panel = m_file_list;
    m_action_list = new TMainActionList(this);
    m_action_list->BordersFolder = AddBackslash(platform::ProgramFolder()) + "Borders/";
    m_action_list_panel = m_action_list;

    GroupBox2 = make_control<QGroupBox>(this, "GroupBox2", "TGroupBox");
    GroupBox2->setTitle(" Step 2 - Choose output format and actions ");

    lbOutputFormat = make_control<QLabel>(GroupBox2, "lbOutputFormat", "TLabel");
    lbOutputFormat->setText("Output format");
    cmbFormats = make_control<QComboBox>(GroupBox2, "cmbFormats", "TImagingComboBox");
    // Rows are added in table order, which makes the current index usable directly as an index
    // into kFormats.
    for (const char* f : kFormats) cmbFormats->addItem(QLatin1String(f));

    // Builds one quality panel, a preset list beside a number edit with arrows, and hands the
    // widgets back through the reference parameters. The starting values agree with each other: 75
    // is the quality of preset 1. Nothing is connected yet, so setting them runs no handler of
    // this window.
    auto make_quality_panel = [this](const char* panel, const char* combo, const char* edit,
                                     const char* updown, QWidget*& p, QComboBox*& c, QLineEdit*& e,
                                     QSpinBox*& u) {
        p = make_control<QWidget>(GroupBox2, panel, "TPanel");
        c = make_control<QComboBox>(p, combo, "TComboBox");
        c->addItems({"Low quality", "Normal quality", "High quality"});
        c->setCurrentIndex(1);
        e = make_control<QLineEdit>(p, edit, "TEdit");
        e->setText("75");
        // The limits 1 and 100 are stated here alone; connect_signals reads them back from the
        // arrows for the number edits.
        auto* arrows = new TUpDown(p, 1, 100);
        u = arrows;
        u->setObjectName(QLatin1String(updown));
        u->setProperty(kVclClassProperty, "TUpDown");
        u->setValue(75);
        auto* l = new QHBoxLayout(p);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(c, 1);
        l->addLayout(NumberField(e, arrows));
    };
    make_quality_panel("pnlJPG", "cmbJPG", "eJPGQuality", "udJPGQuality", pnlJPG, cmbJPG,
                       eJPGQuality, udJPGQuality);
    make_quality_panel("pnlJP2", "cmbJP2", "eJP2Quality", "udJP2Quality", pnlJP2, cmbJP2,
                       eJP2Quality, udJP2Quality);

    // Builds one panel with a single list. The callers' entry order is part of the stored data,
    // because the row number goes into the settings.
    auto make_combo_panel = [this](const char* panel, const char* combo, const QStringList& items,
                                   QWidget*& p, QComboBox*& c) {
        p = make_control<QWidget>(GroupBox2, panel, "TPanel");
        c = make_control<QComboBox>(p, combo, "TComboBox");
        // Long (translated) entries must not widen the window; the popup shows them whole.
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(16);
        c->addItems(items);
        c->setCurrentIndex(0);
        auto* l = new QHBoxLayout(p);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(c);
    };
    make_combo_panel("pnlTIF", "cmbTIF",
                     {"No compression", "Huffman (black and white)", "PackBits, RLE",
                      "CCITT Group 3, 1D (black and white)", "CCITT Group 3, 2D (black and white)",
                      "CCITT Group 4, 2D (black and white)", "JPEG compression", "LZW compression"},
                     pnlTIF, cmbTIF);
    make_combo_panel("pnlPDF", "cmbPDF",
                     {"No compression", "PackBits, RLE", "CCITT Group 3 (black and white)",
                      "CCITT Group 4 (black and white)", "JPEG compression"},
                     pnlPDF, cmbPDF);
    // The row encodes the colour depth: rows 2 to 9 stand for 1 to 8 bits, so "16 colors" in row 5
    // means 4 bits. cmbColorsChange and load_from_settings both compute with these positions.
    make_combo_panel("pnlColors", "cmbColors",
                     {"Use optimum number of colors", "Use colors of original file", "2 colors",
                      "4 colors", "8 colors", "16 colors", "32 colors", "64 colors", "128 colors",
                      "256 colors", "True color (24 bit)"},
                     pnlColors, cmbColors);

    Label1 = make_control<QLabel>(GroupBox2, "Label1", "TLabel");
    Label1->setText("Destination folder:");
    Label2 = make_control<QLabel>(GroupBox2, "Label2", "TLabel");
    Label2->setText("Actions:");
    Label4 = make_control<QLabel>(GroupBox2, "Label4", "TLabel");
    Label4->setText("Quality:");
    QWidget* gbDestination = GroupBox2;
    // Both radio buttons have the same parent, which is what makes Qt treat them as exclusive.
    rbSame = make_control<QRadioButton>(gbDestination, "rbSame", "TRadioButton");
    rbSame->setText("Same as source folder");
    rbSame->setChecked(true);
    rbFolder = make_control<QRadioButton>(gbDestination, "rbFolder", "TRadioButton");
    rbFolder->setText("Folder");
    edFolder = make_control<QLineEdit>(gbDestination, "edFolder", "TEdit");
    btnBrowse = make_control<QToolButton>(gbDestination, "btnBrowse", "TSpeedButton");
    btnBrowse->setToolTip("Browse for folder...");
    // These two buttons are never shown. They hold the normal and the greyed folder icon, and
    // rbSameClick copies the matching one to btnBrowse.
    sb1 = make_control<QToolButton>(gbDestination, "sb1", "TSpeedButton");
    sb2 = make_control<QToolButton>(gbDestination, "sb2", "TSpeedButton");
    const QIcon folder_icon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    sb1->setIcon(folder_icon);
    sb2->setIcon(QIcon(folder_icon.pixmap(16, 16, QIcon::Disabled)));
    sb1->hide();
    sb2->hide();

    btnAdvanced = make_control<QPushButton>(this, "btnAdvanced", "TBitBtn");
    btnAdvanced->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    btnAdvanced->setToolTip("Show advanced settings...");
    btnStart = make_control<QPushButton>(this, "btnStart", "TButton");
    btnStart->setText("Start...");
    btnStart->setToolTip("Start the conversion");
    btnExit = make_control<QPushButton>(this, "btnExit", "TButton");
    btnExit->setText("Exit");

    // The labels are children of the window so that findChild reaches them by name. They are
    // hidden because they serve as text storage, not as display.
    for (const LabelText& l : kHiddenLabels) {
        auto* label = make_control<QLabel>(this, l.name, "TLabel");
        label->setText(l.caption);
        label->hide();
    }

    QStatusBar* bar = statusBar();
    bar->setObjectName("StatusBar1");
    bar->setProperty(kVclClassProperty, "TStatusBar");
    bar->setSizeGripEnabled(false);
    // A width of 0 marks the panel that takes the remaining room; its text is aligned to the
    // right.
    const int widths[3] = {kStatusPanelWidth, kStatusPanelWidth, 0};
    for (int i = 0; i < 3; ++i) {
        m_status[i] = new QLabel(bar);
        m_status[i]->setObjectName(QString("StatusBar1Panel%1").arg(i));
        if (widths[i] > 0) {
            m_status[i]->setFixedWidth(widths[i]);
            bar->addWidget(m_status[i]);
        } else {
            m_status[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            bar->addWidget(m_status[i], 1);
        }
    }
    m_status[0]->setText("  0 file(s) added");
    m_status[1]->setText("  Output format - BMP");
    m_status[2]->setText("  Press F1 for help instructions  ");

    OpenDialog1 = new TFileDialogSpec(this, "OpenDialog1", "TOpenDialog", false);
    SaveDialog1 = new TFileDialogSpec(this, "SaveDialog1", "TSaveDialog", true);
    OpenDialog3 = new TFileDialogSpec(this, "OpenDialog3", "TOpenDialog", false);
    SaveDialog3 = new TFileDialogSpec(this, "SaveDialog3", "TSaveDialog", true);
    for (TFileDialogSpec* d : {OpenDialog3, SaveDialog3}) {
        d->DefaultExt = "txt";
        d->Filter = "Text files (*.txt)|*.txt";
    }
    for (TFileDialogSpec* d : {OpenDialog1, SaveDialog1}) {
        d->DefaultExt = "cfg";
        d->Filter = "Configuration file (*.cfg)|*.cfg";
    }
    // The file list receives pointers to the two dialog descriptions, so the titles set below and
    // later changes of language are made on the same objects.
    m_file_list->SetListDialogs(OpenDialog3, SaveDialog3);
    m_file_list->InstallDropTarget(this);
    OpenDialog3->Title = "Open list of files";
    SaveDialog3->Title = "Save list of files as";
    OpenDialog1->Title = "Load configuration from .cfg file";
    SaveDialog1->Title = "Save configuration to .cfg file";
}

void TfMain::create_menus() {
    auto menu = [this](const char* name, const char* title) {
        QMenu* m = menuBar()->addMenu(QString::fromLatin1(title));
        m->setObjectName(QLatin1String(name));
        m->setProperty(kVclClassProperty, "TMenuItem");
        // A menu and the action that stands for it in the menu bar are two objects; both get the
        // name, so a lookup finds either.
        m->menuAction()->setObjectName(QLatin1String(name));
        return m;
    };
    auto item = [this](QMenu* m, const char* name, const char* caption,
                       const QKeySequence& key = {}) {
        QAction* a = m->addAction(QString::fromLatin1(caption));
        a->setObjectName(QLatin1String(name));
        a->setProperty(kVclClassProperty, "TMenuItem");
        // The default key sequence is empty, which leaves the item without a shortcut.
        a->setShortcut(key);
        // The window owns its menu items, so the language reaches them by name.
        a->setParent(this);
        return a;
    };
    menuBar()->setObjectName("MainMenu1");
    File1 = menu("File1", "File");
    Open1 = item(File1, "Open1", "Add files...", QKeySequence("Ctrl+O"));
    Addfolder1 = item(File1, "Addfolder1", "Add folder...", QKeySequence("Ctrl+D"));
    File1->addSeparator();
    O1 = item(File1, "O1", "Open list of files...", QKeySequence("Ctrl+Shift+O"));
    Saveistoffileas1 =
        item(File1, "Saveistoffileas1", "Save list of files as...", QKeySequence("Ctrl+Shift+S"));
    File1->addSeparator();
    Exit1 = item(File1, "Exit1", "Exit");

    Options1 = menu("Options1", "Options");
    Loadparameters1 =
        item(Options1, "Loadparameters1", "Load configuration...", QKeySequence(Qt::Key_F2));
    Saveparametersas1 =
        item(Options1, "Saveparametersas1", "Save configuration as...", QKeySequence(Qt::Key_F3));
    Options1->addSeparator();
    Advancedsettings1 =
        item(Options1, "Advancedsettings1", "Advanced settings...", QKeySequence(Qt::Key_F4));
    Options1->addSeparator();
    Startconversion1 =
        item(Options1, "Startconversion1", "Start conversion", QKeySequence(Qt::Key_F5));

    Editingactions1 = menu("Editingactions1", "Actions");
    // The action list fills this menu itself, so it must have been created by create_widgets
    // before.
    m_action_list->FillActionsMenu(Editingactions1);

    Languages1 = menu("Languages1", "Languages");
    English1 = item(Languages1, "English1", "English");
    English1->setCheckable(true);
    // In an exclusive group the checked item cannot be unchecked by choosing it again.
    auto* languages = new QActionGroup(this);
    languages->setExclusive(true);
    languages->addAction(English1);
    // The menu is kept out of the menu bar; FormShow applies the language by calling English1Click
    // directly.
    Languages1->menuAction()->setVisible(false);

    Help1 = menu("Help1", "Help");
    About1 = item(Help1, "About1", "About...");
    Helptopics1 = item(Help1, "Helptopics1", "Help topics...", QKeySequence(Qt::Key_F1));
    Help1->addSeparator();
    Trovanewebpage1 = item(Help1, "Trovanewebpage1", "Trovane web page");
}

void TfMain::create_layout() {
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    auto* halves = new QHBoxLayout;
    halves->addWidget(m_file_list_panel, 1);
    halves->addWidget(GroupBox2, 1);
    // Attaching the row to a layout that is installed on central makes central the parent of its
    // widgets. Lookups by name still work, as findChild searches all levels below the window.
    outer->addLayout(halves, 1);

    auto* step2 = new QVBoxLayout(GroupBox2);
    auto* format_row = new QGridLayout;
    format_row->addWidget(lbOutputFormat, 0, 0);
    format_row->addWidget(Label4, 0, 1);
    format_row->addWidget(cmbFormats, 1, 0);
    // The five quick panels share one place; only one is visible at a time.
    for (QWidget* p : {pnlJPG, pnlJP2, pnlTIF, pnlPDF, pnlColors}) format_row->addWidget(p, 1, 1);
    format_row->setColumnStretch(1, 1);
    step2->addLayout(format_row);

    auto* dest = new QGridLayout;
    dest->addWidget(Label1, 0, 0, 1, 2);
    dest->addWidget(rbSame, 1, 0, 1, 2);
    dest->addWidget(rbFolder, 2, 0, 1, 2);
    dest->addWidget(edFolder, 3, 0);
    dest->addWidget(btnBrowse, 3, 1);
    step2->addLayout(dest);
    step2->addWidget(Label2);
    step2->addWidget(m_action_list_panel, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnAdvanced);
    buttons->addStretch(1);
    buttons->addWidget(btnStart);
    buttons->addWidget(btnExit);
    outer->addLayout(buttons);
    setCentralWidget(central);
    resize(780, 560);
}

void TfMain::connect_signals() {
    // The lists are connected through activated, which follows a choice by the user and not
    // setCurrentIndex. Code that sets a row must therefore call the handler itself where its
    // effect is wanted, as load_from_settings does for the format.
    connect(cmbFormats, &QComboBox::activated, this, &TfMain::cmbFormatsChange);
    connect(cmbColors, &QComboBox::activated, this, &TfMain::cmbColorsChange);
    connect(cmbTIF, &QComboBox::activated, this, &TfMain::cmbTIFChange);
    connect(cmbPDF, &QComboBox::activated, this, &TfMain::cmbPDFChange);
    connect(cmbJPG, &QComboBox::activated, this, &TfMain::cmbJPGChange);
    connect(cmbJP2, &QComboBox::activated, this, &TfMain::cmbJP2Change);
    m_jpg_quality =
        new TNumericEdit(this, eJPGQuality, udJPGQuality, nullptr, udJPGQuality->minimum(),
                         udJPGQuality->maximum(), QStringLiteral("75"));
    m_jp2_quality =
        new TNumericEdit(this, eJP2Quality, udJP2Quality, nullptr, udJP2Quality->minimum(),
                         udJP2Quality->maximum(), QStringLiteral("75"));
    // A changed number runs through quality_apply, which updates the setting, the twin edit in the
    // advanced window and the preset list in one go.
    connect(m_jpg_quality, &TNumericEdit::Changed, this, [this] {
        quality_apply(m_jpg_quality, cmbJPG, Settings.JPGQuality, &TfAdditional::eJPGQuality);
    });
    connect(m_jp2_quality, &TNumericEdit::Changed, this, [this] {
        quality_apply(m_jp2_quality, cmbJP2, Settings.JP2Quality, &TfAdditional::eJP2Quality);
    });
    // clicked is likewise not emitted by setChecked, so loading settings ends with a direct call
    // of rbSameClick.
    connect(rbSame, &QRadioButton::clicked, this, &TfMain::rbSameClick);
    connect(rbFolder, &QRadioButton::clicked, this, &TfMain::rbFolderClick);
    // Unlike the signals above, textChanged also fires for setText in code; load_from_settings
    // blocks it for that reason, and btnBrowseClick relies on it.
    connect(edFolder, &QLineEdit::textChanged, this, &TfMain::edFolderChange);
    connect(btnBrowse, &QToolButton::clicked, this, &TfMain::btnBrowseClick);
    connect(btnAdvanced, &QPushButton::clicked, this, &TfMain::btnAdvancedClick);
    connect(btnStart, &QPushButton::clicked, this, &TfMain::btnStartClick);
    connect(btnExit, &QPushButton::clicked, this, &TfMain::btnExitClick);
    connect(Exit1, &QAction::triggered, this, &TfMain::Exit1Click);
    connect(Loadparameters1, &QAction::triggered, this, &TfMain::Loadparameters1Click);
    connect(Saveparametersas1, &QAction::triggered, this, &TfMain::Saveparametersas1Click);
    connect(Advancedsettings1, &QAction::triggered, this, &TfMain::Advancedsettings1Click);
    connect(Startconversion1, &QAction::triggered, this, &TfMain::Startconversion1Click);
    connect(English1, &QAction::triggered, this, &TfMain::English1Click);
    // The menu item presses the file list's own button, so a disabled button disables the command
    // too.
    connect(Open1, &QAction::triggered, m_file_list->AddFilesButton(), &QPushButton::click);
    connect(Addfolder1, &QAction::triggered, m_file_list, &TMainFileList::Addfolder1Click);
    connect(O1, &QAction::triggered, m_file_list, &TMainFileList::O1Click);
    connect(Saveistoffileas1, &QAction::triggered, m_file_list,
            &TMainFileList::Saveistoffileas1Click);
    // The count and the translated label are joined at each change, giving for example "  3
    // file(s) added" in English.
    connect(m_file_list, &TMainFileList::StatusCountChanged, this, [this](int count) {
        SetStatusText(0, "  " + QString::number(count) + " " + LabelCaption("lbFilesAdded"));
    });
    connect(About1, &QAction::triggered, this, &TfMain::About1Click);
    connect(Helptopics1, &QAction::triggered, this, &TfMain::Helptopics1Click);
    connect(Trovanewebpage1, &QAction::triggered, this, &TfMain::Trovanewebpage1Click);
}

void TfMain::FormCreate() {
    Updating = false;
    // The paths come first because the steps below need them: the settings file and the language
    // files are both looked for in the data folder.
    m_exe_dir = AddBackslash(platform::ProgramFolder());
    m_data_dir = GetDataFolder();
    m_ini_file_name = SettingsFileName(m_data_dir);
    m_help_file_name = m_exe_dir + "trovane.chm";
    // A settings file that cannot be read leaves the defaults; creation goes on.
    platform::IgnoreFailure([this] { ReadSettingsAtStart(Settings, m_ini_file_name); });
    m_language_name = kBuiltInLanguageName;
    try {
        WriteBuiltInLanguageFile(m_data_dir, GermanLanguageFile());
    } catch (const std::exception& e) {
        // Without its language file the program still works, in its form texts.
        ReportError(QString::fromStdString(e.what()));
    }
    // The list is rebuilt from an empty object, with the stored language set before the scan. The
    // scan follows the writing of the built-in file, so that file is already in the folder when it
    // is read.
    Langs = TLangs();
    Langs.Language = Settings.Language;
    try {
        Langs.ScanFolder(m_data_dir);
    } catch (const std::exception& e) {
        // Without the list of languages the program still works, in its form texts.
        ReportError(QString::fromStdString(e.what()));
    }
    // Choosing the language at creation is a convenience: a failure leaves the form texts.
    platform::IgnoreFailure([this] {
        English1->setText(QString::fromStdString(m_language_name));
        m_language_found = false;
        // At most the first ten languages are considered.
        const std::size_t n = std::min<std::size_t>(Langs.Items.size(), 10);
        // Only the listed name is lowered, so m_language_name has to be in lower case to match. If
        // nothing matches, FormShow skips the translation and the English form texts stay.
        for (std::size_t i = 0; i < n; ++i)
            if (platform::LowerCase(Langs.Items[i].Name) == m_language_name)
                m_language_found = true;
    });
}

// ---- first show and close ----

void TfMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Qt sends a show event each time the window becomes visible again. Loading a second time
    // would reset the widgets and the action list to what Settings holds, so it is done once.
    if (!m_first_show_done) {
        m_first_show_done = true;
        FormShow();
    }
}

void TfMain::FormShow() {
    // A language that fails to apply keeps what it applied so far; the settings load anyway.
    if (m_language_found) platform::IgnoreFailure([this] { English1Click(); });
    // The language comes before this, so that the position is clamped at the end of the loading
    // with the translated, possibly wider texts in place.
    load_from_settings(kModeSettingsFile);
}

void TfMain::closeEvent(QCloseEvent* event) {
    // The flag keeps the saving and the deletion of the language file from running again if
    // another close event arrives. The event is accepted in either case, so closing is never
    // refused.
    if (!m_closed) {
        m_closed = true;
        FormClose();
    }
    event->accept();
}

void TfMain::FormClose() {
    // The window disappears first; errors that occur while saving are still shown in message
    // boxes.
    hide();
    // A numeric field the user left empty must not keep the program alive without a window:
    // the options copied before it are kept, the failure is shown and the close goes on.
    try {
        save_to_settings();
    } catch (const std::exception& e) {
        ReportError(QString::fromStdString(e.what()));
    }
    try {
        // The file is written even if gathering the settings failed part way, so whatever was
        // copied until then is kept.
        WriteSettingsAtClose(Settings, m_ini_file_name);
    } catch (const std::exception& e) {
        ReportError(QString::fromStdString(e.what()));
    }
    // The built-in language file is written again at the next start.
    platform::IgnoreFailure([this] { DeleteBuiltInLanguageFile(m_data_dir); });
    QApplication::quit();
}

// Both ways out only ask for a close; the work is done in closeEvent, as it is for the title bar's
// button.
void TfMain::Exit1Click() { close(); }
void TfMain::btnExitClick() { close(); }

// ---- language ----

void TfMain::English1Click() {
    // Override cursors form a stack, so each one set must be taken back once. The local object
    // below does so in its destructor, which also covers an exception from applying a language.
    // The calls to processEvents let the cursor change become visible at once.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    struct CursorBack {
        ~CursorBack() {
            QApplication::restoreOverrideCursor();
            QCoreApplication::processEvents();
        }
    } cursor_back;

    // Each form is paired with the name of its section in the language data. Windows that do not
    // exist are null here and are skipped.
    const std::pair<const char*, QWidget*> forms[] = {{"fMain", this},
                                                      {"fAbout", fAbout},
                                                      {"fDialog1", fDialog1},
                                                      {"fAdditional", fAdditional},
                                                      {"fLog", fLog},
                                                      {"fView", fView},
                                                      {"fAdd_folder", fAdd_folder}};
    for (const auto& [section, form] : forms)
        if (form) ApplyLanguage(Langs, m_language_name, section, form);
    // The standard dialogs follow the language too.
    ApplyQtTranslations(m_language_name);

    // These calls come after the loop, because they work on captions that the language has just
    // replaced.
    if (fAdditional) {
        fAdditional->ApplyLanguageCaptions();
        fAdditional->CopyTagTexts();
    }
    if (fAdd_folder) fAdd_folder->ApplyAllFilesCaption();
    // The column titles, status texts and dialog titles are copies of label texts, so they have to
    // be taken again now that the labels are translated.
    actions_lang();
    // Longer texts widen the window: its right part must not go off the screen.
    keep_on_desktop(pos());
}

void TfMain::keep_on_desktop(QPoint Wanted) {
    // The size a language change asks for is applied when the layout next runs; the place is
    // clamped against the size the window is about to have, not the one it had before.
    // Each nesting level of layouts passes the change up with an event of its own.
    for (int level = 0; level < kLayoutDepth; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Activating the layout makes the window's size final before frameGeometry is read in the next
    // line. The frame includes the title bar, and move places the frame's corner, so both refer to
    // the same rectangle.
    if (QLayout* l = layout()) l->activate();
    move(on_desktop(Wanted, frameGeometry().size()));
}

// Copies the hidden labels' texts to the places that show them. It has to run after ApplyLanguage
// has treated this window, otherwise the old texts are copied again.
void TfMain::actions_lang() {
    m_file_list->SetColumnTitles(LabelCaption("Label3"), LabelCaption("Label20"),
                                 LabelCaption("Label22"));
    if (fLog) fLog->SetResultColumnTitles(LabelCaption("Label3"), LabelCaption("Label20"));
    SetStatusText(
        0, "  " + QString::number(m_file_list->Count()) + " " + LabelCaption("lbFilesAdded"));
    // The extension comes from Settings, which cmbFormatsChange keeps in step with the format
    // list.
    SetStatusText(1, "  " + lbOutputFormat->text().trimmed() + " - " +
                         QString::fromStdString(Settings.DestExt));
    m_action_list->actions_lang();
    SetStatusText(2, LabelCaption("Label24"));
    OpenDialog3->Title = LabelCaption("Label25");
    // The filter keeps the "title|pattern" shape that Execute splits. A translated label
    // containing a "|" would shift the pairs.
    OpenDialog3->Filter = LabelCaption("Label26") + " (*.txt)|*.txt";
    SaveDialog3->Title = LabelCaption("Label27");
    SaveDialog3->Filter = LabelCaption("Label26") + " (*.txt)|*.txt";
    OpenDialog1->Title = LabelCaption("Label28");
    OpenDialog1->Filter = LabelCaption("Label29") + " (*.cfg)|*.cfg";
    SaveDialog1->Title = LabelCaption("Label30");
    SaveDialog1->Filter = LabelCaption("Label29") + " (*.cfg)|*.cfg";
}

QString TfMain::LabelCaption(const char* Name) const {
    // The search is by object name through all levels of the window; an unknown name gives an
    // empty string.
    if (auto* l = findChild<QLabel*>(QLatin1String(Name))) return l->text();
    return {};
}

void TfMain::SetStatusText(int Panel, const QString& Text) {
    // A panel number out of range is ignored, as only 0 to 2 exist.
    if (Panel < 0 || Panel >= 3) return;
    QLabel* label = m_status[Panel];
    label->setText(Text);
    // The first two panels keep their width unless the text needs more ("243 Datei(en)
    // hinzugefügt").
    if (Panel < 2) {
        // With a margin of 0, a text 170 pixels wide needs 178 and the panel grows to that; one of
        // 100 needs 108 and gets the minimum of 150. The width is computed anew for each text, so
        // the panel also shrinks back.
        const int needed = label->fontMetrics().horizontalAdvance(Text) + label->margin() * 2 + 8;
        label->setFixedWidth(std::max(kStatusPanelWidth, needed));
    }
}

QString TfMain::StatusText(int Panel) const {
    return Panel >= 0 && Panel < 3 ? m_status[Panel]->text() : QString();
}

// ---- the run's inputs ----

std::vector<std::string> TfMain::SourceFiles() const { return m_file_list->SourcePaths(); }

std::vector<command> TfMain::ActionCommands() const {
    std::vector<command> out;
    // While the list shows its placeholder there are no real actions, so the result is empty
    // instead of containing the placeholder's text.
    if (m_action_list->IsPlaceholder()) return out;
    const std::vector<std::string> commands = m_action_list->Commands();
    const std::vector<std::string> names = m_action_list->Names();
    // Commands and names are matched by position. The commands decide the length, and a missing
    // name becomes an empty string.
    for (std::size_t i = 0; i < commands.size(); ++i)
        out.push_back(command{commands[i], i < names.size() ? names[i] : std::string()});
    return out;
}

// ---- settings exchange ----

void TfMain::save_to_settings() {
    TMainSettings& s = Settings;
    s.Language = Langs.Language;
    s.WindowLeft = x();
    s.WindowTop = y();
    s.DestPath = edFolder->text().toStdString();
    s.SameAsSource = rbSame->isChecked();
    // Called for its side effects: it stores the format's extension and number and, for JPG and
    // JP2, refreshes the quality from its edit.
    cmbFormatsChange();
    s.DestInd = cmbFormats->currentIndex();

    // This must precede the flags below, since they are derived from the options it reads. Without
    // the advanced window the options already in Settings are used.
    if (fAdditional) fAdditional->ReadSettings(s);

    s.OverwriteMode = 2;
    // Each group of flags spells out one option number: MultipageOption 2 sets MultipageAllToOne
    // and clears the other two. A number outside the group clears all of its flags.
    s.MultipageOneToOne = s.MultipageOption == 1;
    s.MultipageAllToOne = s.MultipageOption == 2;
    s.MultipageSeparately = s.MultipageOption == 3;
    s.ColorsOriginal = s.ColorsOption == 1;
    s.ColorsOptimum = s.ColorsOption == 2;
    s.ColorsDefined = s.ColorsOption == 3;
    s.DPIOriginal = s.DPIOption == 1;
    s.DPIDefined = s.DPIOption == 2;

    // The stored list is replaced, not extended, so saving repeatedly does not duplicate actions.
    s.Actions.clear();
    for (const command& c : ActionCommands()) s.Actions.push_back(c.Com);
}

// Pushes Settings into the widgets. In kModeSettingsFile it also restores the folders, the action
// list and the window position; any other mode leaves these as the user has them.
void TfMain::load_from_settings(int Mode) {
    TMainSettings& s = Settings;
    // The format change below copies the quality edits into the settings; the values read
    // from the file must win, so they are taken first.
    const int jpg_quality = s.JPGQuality;
    const int jp2_quality = s.JP2Quality;

    if (Mode == kModeSettingsFile) {
        const QString dialog_folder = QString::fromStdString(s.DialogFolder);
        for (TFileDialogSpec* d : {OpenDialog1, SaveDialog1, OpenDialog3, SaveDialog3})
            d->InitialDir = dialog_folder;
        m_file_list->SetAddFilesFolder(s.SourceFolder);
        if (fAdd_folder) {
            fAdd_folder->Edit1->setText(QString::fromStdString(s.SourceFolder));
            fAdd_folder->FolderBrowseDlg1->Folder = QString::fromStdString(s.SourceFolder);
        }
    }
    {
        // Unblocked, the new text would call edFolderChange, which stores the state of rbSame.
        // That button still shows the old choice here, so the loaded SameAsSource would be lost
        // before the next lines use it.
        const QSignalBlocker block(edFolder);
        edFolder->setText(QString::fromStdString(s.DestPath));
    }
    // Both calls are needed. Qt does not let the checked button of an exclusive pair be unchecked
    // directly, so the switch happens through whichever call passes true, and that unchecks the
    // other button.
    rbSame->setChecked(s.SameAsSource);
    rbFolder->setChecked(!s.SameAsSource);
    // A number outside the table is pulled to its nearest end, for example 12 to 8, which is PDF.
    cmbFormats->setCurrentIndex(std::clamp(s.DestInd, 0, 8));
    cmbFormatsChange();

    // Undoes what the format change has just copied from the edits, which still hold the previous
    // values.
    s.JPGQuality = jpg_quality;
    s.JP2Quality = jp2_quality;
    // The mask, counter and modify handlers copy both edits into the settings, so each edit
    // would overwrite the other's value read from the file: both are taken first.
    const int start_number = s.StartNumber;
    std::string mask = s.Mask;
    // Only a mask that consists of the tag alone is brought to the spelling of FilenameTag,
    // whatever its case. A mask with further text, such as "<filename>_1", stays as it is.
    if (platform::LowerCase(mask) == "<filename>") mask = FilenameTag;
    s.Mask = mask;
    if (fAdditional) fAdditional->ShowSettings(s);
    s.Mask = mask;
    s.StartNumber = start_number;

    eJPGQuality->setText(num(s.JPGQuality));
    // A stored compression that the list does not have leaves the current row selected.
    set_index(cmbTIF, s.TIFCompression);
    set_index(cmbPDF, s.PDFCompression);
    eJP2Quality->setText(num(s.JP2Quality));
    // Options and rows run crosswise: option 1, the original colours, is row 1, while option 2,
    // the optimum, is row 0.
    if (s.ColorsOption == 1)
        cmbColors->setCurrentIndex(1);
    else if (s.ColorsOption == 2)
        cmbColors->setCurrentIndex(0);
    // The inverse of cmbColorsChange: 4 bits with one sample give row 5, "16 colors", and three
    // samples give row 10, true colour. Combinations without a row leave the list unchanged.
    if (s.SamplesPerPixel == 1 && s.ColorsOption == 3 && s.BitsPerSample >= 1 &&
        s.BitsPerSample <= 8)
        cmbColors->setCurrentIndex(s.BitsPerSample + 1);
    else if (s.SamplesPerPixel == 3 && s.ColorsOption == 3)
        cmbColors->setCurrentIndex(10);

    // Brings the folder edit and the browse icon in line with the radio buttons and stores the
    // same destination back.
    rbSameClick();

    if (Mode == kModeSettingsFile) {
        rebuild_action_list();
        // Last, when every text and editor has given the window its size.
        keep_on_desktop(QPoint(s.WindowLeft, s.WindowTop));
    }
}

// The stored commands come back as they were written: lower-casing them would turn a
// watermark text into small letters and break a frame path on a case-sensitive file system.
// The keyword alone is compared without regard to case.
void TfMain::rebuild_action_list() { m_action_list->LoadFromSettings(Settings.Actions); }

// ---- output format and its quick options ----

void TfMain::cmbFormatsChange() {
    // All panels share one cell of the grid, so every one is hidden before the matching one is
    // shown; otherwise two would lie on top of each other.
    for (QWidget* p : {pnlJPG, pnlJP2, pnlTIF, pnlPDF, pnlColors}) p->hide();
    // An empty selection has index -1 and is treated as the first format, which keeps the table
    // access below in range.
    const int i = std::clamp(cmbFormats->currentIndex(), 0, 8);
    // The quality caption belongs to JPG and JP2 only, rows 0 and 7.
    Label4->setVisible(i == 0 || i == 7);
    switch (i) {
    case 0:
        pnlJPG->show();
        // The edit's number is applied again on showing the panel, so the setting and the preset
        // list match what is visible.
        eJPGQualityChange();
        break;
    case 4: pnlTIF->show(); break;
    case 7:
        pnlJP2->show();
        eJP2QualityChange();
        break;
    case 8: pnlPDF->show(); break;
    default: pnlColors->show(); break;
    }
    Settings.DestExt = kFormats[i];
    Settings.DestInd = i;
    SetStatusText(1, "  " + lbOutputFormat->text().trimmed() + " - " + QLatin1String(kFormats[i]));
}

void TfMain::cmbColorsChange() {
    TMainSettings& s = Settings;
    const int i = cmbColors->currentIndex();
    // Stays -1 for the optimum and original choices, which have no colour depth to pass on.
    int color_res = -1;
    if (i == 0) {
        s.ColorsOption = 2;
    } else if (i == 1) {
        s.ColorsOption = 1;
    } else if (i >= 2 && i <= 9) {
        s.ColorsOption = 3;
        // Row 5, "16 colors", gives 4 bits here and choice 3 for the advanced window, whose
        // numbering starts at the two-colour entry; true colour follows the eight palette depths
        // as 8.
        s.BitsPerSample = i - 1;
        s.SamplesPerPixel = 1;
        color_res = i - 2;
    } else if (i == 10) {
        s.ColorsOption = 3;
        s.BitsPerSample = 8;
        s.SamplesPerPixel = 3;
        color_res = 8;
    } else {
        // With no valid row nothing is stored and the advanced window is not touched.
        return;
    }
    if (fAdditional) fAdditional->ShowColorChoice(s.ColorsOption, color_res);
}

void TfMain::cmbTIFChange() {
    Settings.TIFCompression = cmbTIF->currentIndex();
    // The twin list in the advanced window follows the choice, if that window exists. The row
    // numbers are passed on unchanged, so both lists need the same order of entries.
    if (fAdditional) set_index(fAdditional->cmbTIFCompressioin, cmbTIF->currentIndex());
}

void TfMain::cmbPDFChange() {
    Settings.PDFCompression = cmbPDF->currentIndex();
    if (fAdditional) set_index(fAdditional->cmbPDFCompressioin, cmbPDF->currentIndex());
}

namespace {
// Indexed by the preset's row: low, normal, high. Each value must fall into its own band in
// quality_apply, where 40 is below 50, 75 is below 80 and 90 is above; otherwise choosing a preset
// would jump to a different one.
const char* const kPresetQuality[] = {"40", "75", "90"};
}

void TfMain::cmbJPGChange() {
    const int i = cmbJPG->currentIndex();
    // Only the edit is written; the setting and the advanced window follow through the edit's
    // change signal. Without a selected row the edit keeps its text.
    if (i >= 0 && i < 3) eJPGQuality->setText(kPresetQuality[i]);
}

void TfMain::cmbJP2Change() {
    const int i = cmbJP2->currentIndex();
    if (i >= 0 && i < 3) eJP2Quality->setText(kPresetQuality[i]);
}

// The quality edits' value reaches the settings and the advanced window's twin edit, and the
// preset list follows it.
void TfMain::quality_apply(TNumericEdit* quality_edit, QComboBox* preset, int& quality,
                           QLineEdit* TfAdditional::*adv) {
    // While the edit holds no usable number, for instance during typing, the last quality stays in
    // force.
    if (!quality_edit->HasValue()) return;
    const int v = quality_edit->Value();
    quality = v;
    set_text(adv_edit(adv), num(v));
    const QSignalBlocker block(preset);
    // The preset shows the band that the number falls into, while the number itself is kept: 60
    // selects "Normal quality" but remains 60. Blocking the signals keeps this from being taken
    // for a choice of preset, which would write 75 into the edit.
    preset->setCurrentIndex(v < 50 ? 0 : v < 80 ? 1 : 2);
}

void TfMain::eJPGQualityChange() { m_jpg_quality->Refresh(); }
void TfMain::eJPGQualityExit() { m_jpg_quality->Leave(); }
void TfMain::eJP2QualityChange() { m_jp2_quality->Refresh(); }
void TfMain::eJP2QualityExit() { m_jp2_quality->Leave(); }

// ---- destination ----

void TfMain::rbSameClick() {
    // The state is read from the button and not from the click, so the same code serves both radio
    // buttons and the loading of settings.
    const bool same = rbSame->isChecked();
    edFolder->setEnabled(!same);
    btnBrowse->setIcon(same ? sb2->icon() : sb1->icon());
    // The path is stored even while the source folder is in use, so it is still there when the
    // user switches back to the folder.
    Settings.DestPath = edFolder->text().toStdString();
    Settings.SameAsSource = same;
}

void TfMain::rbFolderClick() { rbSameClick(); }

void TfMain::edFolderChange() {
    Settings.DestPath = edFolder->text().toStdString();
    Settings.SameAsSource = rbSame->isChecked();
}

void TfMain::btnBrowseClick() {
    // The button stays clickable with the source folder selected; this test makes such a click do
    // nothing, in keeping with the greyed icon.
    if (!rbFolder->isChecked()) return;
    // The button's tooltip doubles as the dialog's title, and the dialog opens in the folder
    // entered so far.
    const QString folder =
        QFileDialog::getExistingDirectory(this, btnBrowse->toolTip(), edFolder->text());
    // A cancelled dialog returns an empty string and changes nothing. Otherwise setting the text
    // triggers edFolderChange, which stores the path.
    if (!folder.isEmpty()) edFolder->setText(folder);
}

// ---- configurations and commands ----

void TfMain::Saveparametersas1Click() {
    const QString file = SaveDialog1->Execute(this);
    if (file.isEmpty()) return;
    // The folder is remembered before the settings are written, so the next dialog of this kind
    // opens there.
    Settings.DialogFolder = platform::ExtractFilePath(file.toStdString());
    SaveDialog1->InitialDir = QString::fromStdString(Settings.DialogFolder);
    // The widgets are gathered right before writing, so the file also holds what has been entered
    // since the last save.
    save_to_settings();
    Settings.SaveToFile(file.toStdString(), kModeConfigFile);
}

void TfMain::Loadparameters1Click() {
    const QString file = OpenDialog1->Execute(this);
    if (file.isEmpty()) return;
    Settings.DialogFolder = platform::ExtractFilePath(file.toStdString());
    OpenDialog1->InitialDir = QString::fromStdString(Settings.DialogFolder);
    Settings.LoadFromFile(file.toStdString(), kModeConfigFile);
    // The configuration mode keeps the window's position, the dialog folders and the visible
    // action list as they are.
    load_from_settings(kModeConfigFile);
}

void TfMain::Advancedsettings1Click() {
    // Refreshes the advanced window from Settings before it opens, so it starts with the choices
    // made in the quick panels.
    load_from_settings(kModeConfigFile);
    if (fAdditional) fAdditional->exec();
}

void TfMain::btnAdvancedClick() { Advancedsettings1Click(); }

void TfMain::btnStartClick() {
    // The settings must be complete before the log window opens, because exec blocks here until
    // that window is closed.
    save_to_settings();
    if (fLog) fLog->exec();
}

// Going through the button means that the menu item and its key do nothing while the button is
// disabled.
void TfMain::Startconversion1Click() { btnStart->click(); }

void TfMain::Helptopics1Click() {
    // The path is turned into a file URL, and the system opens it with the program registered for
    // that type.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(m_help_file_name)));
}

void TfMain::About1Click() {
    if (fAbout) fAbout->exec();
}

void TfMain::Trovanewebpage1Click() { QDesktopServices::openUrl(QUrl(QLatin1String(kWebPage))); }

}  // namespace trovane
