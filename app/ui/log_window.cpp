/*
 * Hosts a conversion run inside a dialog, on the GUI thread. Showing the window resets it and
 * starts Timer1, whose tick calls Run_Conversion; m_run then calls back through the
 * TConversionHost methods to add log lines, move the progress bar, list results and ask about
 * overwriting. Some of these callbacks pump events, so Stop, the preview and the close box work
 * while the run is still on the call stack. A close during the run is therefore noted in
 * m_close_after_run and carried out when the run has returned.
 */
#include "app/ui/log_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/imaging_io_new.h"
#include "app/main_settings.h"
#include "app/ui/dialog1_window.h"
#include "app/ui/forms.h"
#include "app/ui/main_window.h"
#include "app/ui/picture_image.h"
#include "app/ui/ui_helpers.h"
#include "app/ui/view_window.h"
#include "io/gif_lzw.h"
#include "io/lzw_hooks.h"
#include "picture/bitmap.h"
#include "platform/failures.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

constexpr int kClientWidth = 434;
constexpr int kClientHeight = 550;
constexpr int kPreviewSide = 200;

// One hidden label: name is its object name and the key looked up in m_run->Messages, caption the
// text it starts with. A language section can replace that text, so code reads it through
// caption(), not from this table.
struct LabelText {
    const char* name;
    const char* caption;
};

// The message table; the rest of the form's hidden labels carry texts no code reads.
constexpr LabelText kLabels[] = {
    {"Label1", "Label1"},
    {"Label2", "The conversion was interrupted by user!"},
    {"Label3", "The conversion is complete!"},
    {"Label4", "Starting..."},
    {"Label5", "Label5"},
    {"Label6", "Label6"},
    {"Label7", "File:"},
    {"Label8", "Could not read the file:"},
    {"Label9", "already exists. Overwrite?"},
    {"Label10", "Label10"},
    {"Label11", "was saved"},
    {"Label12", "Could not save the file:"},
    {"Label13", "Label13"},
    {"Label14", "Label14"},
    {"Label15", "was updated (new page added)"},
    {"Label16", "Reading file:"},
    {"Label17", "Action:"},
    {"Label18", "Label18"},
    {"Label19", "Label19"},
    {"Label20", "Label20"},
    {"Label21", "OK"},
    {"Label22", "Fail"},
    {"Label23", "There are no files to be converted."},
    {"Label24", "Label24"},
    {"Label25", "Label25"},
    {"Label26", "Label26"},
    {"Label27", "Label27"},
    {"Label28", "Label28"},
    {"Label29", "Label29"},
    {"Label30", "Label30"},
    {"Label31", "Label31"},
    {"Label35", "Close"},
    {"Label36", "Stop"},
    {"Label37", "Details >>"},
    {"Label38", "<< Details"},
    {"Label39", "Log"},
    {"Label40", "Yes"},
    {"Label41", "Yes for all"},
    {"Label42", "No"},
    {"Label43", "No for all"},
    {"Label44", "Label44"},
    {"Label45", "Label45"},
    {"Label46", "Stopped"},
    {"Label47", "the picture is too large for the format"},
};

// The view window for one file, modal.
void show_picture_window(const std::string& path) {
    if (!fView) return;
    fView->FileName = path;
    fView->View()->EnableAlphaChannel = false;
    fView->exec();
}

}  // namespace

TfLog::TfLog(QWidget* parent) : QDialog(parent) {
    setObjectName("fLog");
    setProperty(kVclClassProperty, "TfLog");
    create_widgets();
    create_layout();
    connect_signals();

    // The program's LZW coders: GIF reading and writing go through these hooks.
    GifLzwDecodeHook = GifLzwDecompress;
    GifLzwEncodeHook = GifLzwCompress;
    m_running = false;
    // Without these the window still opens: the parts that need them check for them.
    platform::IgnoreFailure([&] {
        m_run = std::make_unique<TConversionRun>(*this, Settings);
        m_preview_bitmap = std::make_unique<TPxBitmap>();
        m_preview_bitmap->SetLocation(pxTempFile);
        m_preview_io = std::make_unique<TImagingIO_new>();
        m_preview_io->SetAttachedPxBitmap(m_preview_bitmap.get());
    });
}

TfLog::~TfLog() { m_running = false; }

void TfLog::create_widgets() {
    setWindowTitle("Log");
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // Each line shows its end (a long path shortened in its middle) within the window's width.
    Memo1 = make_control<TLogMemo>(this, "Memo1", "TRichEdit");

    Shape1 = make_control<QFrame>(this, "Shape1", "TShape");
    Shape1->setFrameShape(QFrame::Box);
    Shape1->setFixedHeight(20);
    Shape2 = make_control<QFrame>(Shape1, "Shape2", "TShape");
    Shape2->setAutoFillBackground(true);
    Shape2->setGeometry(0, 0, 0, 20);
    lbProgress = make_control<QLabel>(Shape1, "lbProgress", "TLabel");
    lbProgress->setText("0%");
    lbProgress->setAlignment(Qt::AlignCenter);
    lbProgress->setAttribute(Qt::WA_TranslucentBackground);
    lbProgress->installEventFilter(this);

    btnStop = make_control<QPushButton>(this, "btnStop", "TButton");
    btnStop->setText("Stop");
    // Push buttons in a QDialog are auto-default, so without this Enter could press Stop or
    // Details.
    btnStop->setAutoDefault(false);
    btnDetails = make_control<QPushButton>(this, "btnDetails", "TButton");
    btnDetails->setText("Details >>");
    btnDetails->setAutoDefault(false);
    Bevel1 = make_control<QFrame>(this, "Bevel1", "TBevel");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);

    m_lower = new QWidget(this);
    lbProcessedfiles = make_control<QLabel>(m_lower, "lbProcessedfiles", "TLabel");
    lbProcessedfiles->setText("Processed files");
    ListView1 = make_control<QTreeWidget>(m_lower, "ListView1", "TListView");
    ListView1->setColumnCount(2);
    ListView1->setHeaderLabels({"Name", "Folder"});
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->header()->resizeSection(0, 150);
    cbPreview = make_control<QCheckBox>(m_lower, "cbPreview", "TCheckBox");
    cbPreview->setText("Preview");
    cbPreview->setChecked(true);
    ImagingView1 = make_control<QLabel>(m_lower, "ImagingView1", "TImagingView");
    ImagingView1->setToolTip("Double click to enlarge");
    ImagingView1->setAlignment(Qt::AlignCenter);
    ImagingView1->setFrameShape(QFrame::StyledPanel);
    ImagingView1->setMinimumSize(kPreviewSide, kPreviewSide);
    ImagingView1->installEventFilter(this);
    // Installed after Shape2 and lbProgress exist, since a resize of Shape1 calls layout_progress,
    // which uses both.
    Shape1->installEventFilter(this);

    for (const LabelText& l : kLabels) {
        auto* label = make_control<QLabel>(this, l.name, "TLabel");
        label->setText(l.caption);
        label->hide();
    }

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(50);
    Timer1->setSingleShot(false);
}

void TfLog::create_layout() {
    auto* top = new QVBoxLayout(this);
    top->addWidget(Memo1, 1);
    top->addWidget(Shape1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnDetails);
    buttons->addStretch(1);
    buttons->addWidget(btnStop);
    top->addLayout(buttons);
    top->addWidget(Bevel1);

    auto* lower = new QVBoxLayout(m_lower);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->addWidget(lbProcessedfiles);
    auto* row = new QHBoxLayout;
    row->addWidget(ListView1, 1);
    auto* preview = new QVBoxLayout;
    preview->addWidget(cbPreview);
    preview->addWidget(ImagingView1, 1);
    row->addLayout(preview);
    lower->addLayout(row, 1);
    top->addWidget(m_lower, 1);
    resize(kClientWidth, kClientHeight);
}

void TfLog::connect_signals() {
    connect(Timer1, &QTimer::timeout, this, &TfLog::Timer1Timer);
    connect(btnStop, &QPushButton::clicked, this, &TfLog::btnStopClick);
    connect(btnDetails, &QPushButton::clicked, this, &TfLog::btnDetailsClick);
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, &TfLog::ListView1Click);
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, &TfLog::ImagingView1DblClick);
}

// Reads the label's present text, so a translation applied since start-up counts. An unknown name
// gives an empty string.
QString TfLog::caption(const char* label) const {
    if (auto* l = findChild<QLabel*>(label, Qt::FindDirectChildrenOnly)) return l->text();
    return {};
}

void TfLog::load_messages() {
    if (!m_run) return;
    for (const LabelText& l : kLabels)
        if (std::string* text = m_run->Messages.Find(l.name)) *text = caption(l.name).toStdString();
}

void TfLog::clear_output() {
    Memo1->clear();
    ListView1->clear();
    ImagingView1->clear();
    m_preview.reset();
}

void TfLog::show_details(bool shown) {
    m_details_shown = shown;
    m_lower->setVisible(shown);
    btnDetails->setText(caption(shown ? "Label38" : "Label37"));
    // Only the height changes: the full client, or the part above the line that the lower
    // part begins below.
    const int w = std::max(width(), kClientWidth);
    if (shown) {
        resize(w, kClientHeight);
        return;
    }
    // The folded height is measured with the lower part laid out, so that part is shown for a
    // moment, and activate() places the widgets at once. QRect::bottom() is the last row inside
    // the rectangle, hence the + 1: a Bevel1 ending at 240 with a margin of 9 gives 240 + 1 + 9 =
    // 250.
    m_lower->setVisible(true);
    resize(w, kClientHeight);
    layout()->activate();
    const int upper = Bevel1->geometry().bottom() + 1 + layout()->contentsMargins().bottom();
    m_lower->setVisible(false);
    // Drops the hidden part from the layout's minimum size; with the old minimum still in force
    // the window could not shrink to upper.
    layout()->activate();
    resize(w, upper);
}

void TfLog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, such as restoring a minimised window; it
    // must not empty the log and start another run.
    if (!event->spontaneous()) FormShow();
}

// One window serves run after run, so each show brings it back to its starting state. m_percent is
// set before layout_progress, which takes the bar's width from it. Timer1 is started last: the run
// begins from the event loop about 50 ms later, not inside the show event.
void TfLog::FormShow() {
    clear_output();
    btnStop->setText(caption("Label36"));
    setWindowTitle(caption("Label39"));
    m_close_after_run = false;
    show_details(false);
    m_percent = 0;
    layout_progress();
    QPalette pal = Shape2->palette();
    pal.setColor(QPalette::Window, QColor(0, 0, 161));
    Shape2->setPalette(pal);
    lbProgress->setText("0%");
    m_running = false;
    Timer1->start();
}

// Timer1 repeats and the run pumps events, so the timer is stopped first; m_running turns away a
// second entry as well. After a normal return m_running stays set, and FormCloseQuery lets the
// window go once btnStop shows the Label35 text.
void TfLog::Timer1Timer() {
    Timer1->stop();
    if (m_running) return;
    m_running = true;
    try {
        Run_Conversion();
    } catch (...) {
        // A failure outside the per-file guards ends the run without its summary line.
        m_running = false;
    }
    // Carries out the close that FormCloseQuery put off. The qualified call goes to the base class
    // directly, without asking FormCloseQuery again.
    if (m_close_after_run) {
        m_close_after_run = false;
        m_running = false;
        QDialog::reject();
    }
}

void TfLog::Run_Conversion() {
    if (!m_run) return;
    load_messages();
    const std::vector<std::string> files =
        fMain ? fMain->SourceFiles() : std::vector<std::string>();
    const std::vector<command> actions = fMain ? fMain->ActionCommands() : std::vector<command>();
    // Taken before the first progress_draw, which puts the percentage in front of it: "Log"
    // becomes "45% - Log".
    m_saved_caption = windowTitle();
    m_run->Run_Conversion(files, actions);
}

void TfLog::print_log(const std::string& Line) {
    Memo1->AppendLine(QString::fromStdString(Line), Qt::black);
}

// The number is shown as given while the bar is held to 0..100. repaint() draws the label at once,
// and processEvents() lets in clicks on Stop or the close box, so the window's state may have
// changed when this returns.
void TfLog::progress_draw(int Percent) {
    const QString text = QString::number(Percent) + "%";
    lbProgress->setText(text);
    setWindowTitle(text + " - " + m_saved_caption);
    QPalette pal = lbProgress->palette();
    pal.setColor(QPalette::WindowText, Percent > 48 ? Qt::white : Qt::black);
    lbProgress->setPalette(pal);
    m_percent = std::clamp(Percent, 0, 100);
    layout_progress();
    lbProgress->repaint();
    QCoreApplication::processEvents();
}

// Shape2 and lbProgress are in no layout, so they are placed by hand, also after a resize of
// Shape1. With Shape1 401 wide and m_percent 25 the bar is 400 * 25 / 100 = 100 pixels;
// multiplying before dividing keeps the integer result from falling to 0.
void TfLog::layout_progress() {
    lbProgress->setGeometry(0, 0, Shape1->width(), Shape1->height());
    lbProgress->raise();
    Shape2->setFixedSize((Shape1->width() - 1) * m_percent / 100, Shape1->height());
}

// The percentage in white over the blue bar and in black over the rest, so that it stays
// readable when the bar's end runs through it.
void TfLog::paint_progress_text() {
    // Shape2 and the label both start at the left edge of Shape1, so the bar's width is also the
    // split in label coordinates. With filled at 100 and a label 401 wide, white is clipped to x
    // 0..99 and black to 100..400; both passes use the same rectangle, so the halves of a cut
    // digit meet.
    QPainter painter(lbProgress);
    const QRect all = lbProgress->rect();
    const int filled = Shape2->width();
    const QString text = lbProgress->text();
    painter.setFont(lbProgress->font());
    painter.setClipRect(QRect(0, 0, filled, all.height()));
    painter.setPen(Qt::white);
    painter.drawText(all, Qt::AlignCenter, text);
    painter.setClipRect(QRect(filled, 0, all.width() - filled, all.height()));
    painter.setPen(Qt::black);
    painter.drawText(all, Qt::AlignCenter, text);
}

// Compares with the last row only: a file reported twice in a row is listed once, but A, B, A
// gives three rows. The folder text has to keep its trailing separator, since the path is later
// rebuilt as folder followed by name with nothing between.
void TfLog::AddToFileList(const std::string& Path) {
    const QString name = QString::fromStdString(platform::ExtractFileName(Path));
    const QString folder = QString::fromStdString(platform::ExtractFilePath(Path));
    const int n = ListView1->topLevelItemCount();
    if (n > 0) {
        const QTreeWidgetItem* last = ListView1->topLevelItem(n - 1);
        if (last->text(0) == name && last->text(1) == folder) return;
    }
    new QTreeWidgetItem(ListView1, QStringList{name, folder});
}

void TfLog::PrintLog(const std::string& Line) { print_log(Line); }
void TfLog::SetProgress(int Percent) { progress_draw(Percent); }
void TfLog::AddResultFile(const std::string& Path) { AddToFileList(Path); }
void TfLog::ProcessMessages() {
    QCoreApplication::processEvents();
    // The run clears its stop request when it starts; a close asked for before that still
    // counts.
    if (m_close_after_run && m_run) m_run->RequestStop();
}

TOverwriteAnswer TfLog::AskOverwrite(const std::string& Question) {
    if (fDialog1) {
        // Over the middle of the log, not over the screen's.
        fDialog1->adjustSize();
        // move() takes the top-left corner, so half of the prompt is taken off the log's centre:
        // with the centre at (500, 400) and a prompt of 301 by 121, the corner goes to (350, 340).
        fDialog1->move(frameGeometry().center() - fDialog1->rect().center());
        return fDialog1->Ask(Question);
    }
    QMessageBox box(QMessageBox::Warning, "Warning", QString::fromStdString(Question),
                    QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton(caption("Label40"), QMessageBox::YesRole);
    QPushButton* yes_all = box.addButton(caption("Label41"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(caption("Label42"), QMessageBox::NoRole);
    QPushButton* no_all = box.addButton(caption("Label43"), QMessageBox::NoRole);
    // Esc and the close box count as "No", and the last return gives oaNo for whatever is left, so
    // a yes has to be clicked.
    box.setEscapeButton(no);
    box.exec();
    if (box.clickedButton() == yes) return oaYes;
    if (box.clickedButton() == yes_all) return oaYesForAll;
    if (box.clickedButton() == no_all) return oaNoForAll;
    return oaNo;
}

void TfLog::SetPromptCaptions(const std::string& Yes, const std::string& YesForAll,
                              const std::string& No, const std::string& NoForAll) {
    if (!fDialog1) return;
    fDialog1->SetButtonCaptions(Yes, YesForAll, No, NoForAll);
}

void TfLog::SetStopCaption(const std::string& Caption) {
    btnStop->setText(QString::fromStdString(Caption));
}

// One button does two jobs, told apart by its text: with the Label35 text it closes the window,
// else it asks the run to stop. SetStopCaption therefore changes what the button does, not just
// what it shows.
void TfLog::btnStopClick() {
    if (btnStop->text() == caption("Label35"))
        close();
    else if (m_run)
        m_run->RequestStop();
}

void TfLog::btnDetailsClick() { show_details(!m_details_shown); }

// Follows selection changes, so it can also run when the list is cleared, where the row count
// check ends it. The current row can be unselected, as after a Ctrl+click on it, and then nothing
// is loaded.
void TfLog::ListView1Click() {
    if (!cbPreview->isChecked() || ListView1->topLevelItemCount() == 0) return;
    QTreeWidgetItem* item = ListView1->currentItem();
    if (!item || !item->isSelected() || !m_preview_io) return;
    // A preview that cannot be made stays empty; the run's log already tells of unreadable files.
    platform::IgnoreFailure([&] {
        const std::string path = (item->text(1) + item->text(0)).toStdString();
        if (fView) fView->FileName = path;
        m_preview_io->PageCount = 0;
        m_preview_io->PageIndex = 0;
        m_preview_io->LoadFromFile_new(path);
        if (!m_preview_io->ReadFailed) {
            m_preview = std::make_unique<QImage>(PictureThumbnail(*m_preview_bitmap, kPreviewSide));
            ImagingView1->setPixmap(QPixmap::fromImage(*m_preview));
        } else {
            m_preview.reset();
            ImagingView1->clear();
        }
        ImagingView1->repaint();
    });
}

void TfLog::SetResultColumnTitles(const QString& Name, const QString& Folder) {
    ListView1->setHeaderLabels({Name, Folder});
}

// The window keeps ownership; the pointer is good until a new selection or a clearing replaces or
// drops the image.
const QImage* TfLog::PreviewImage() const { return m_preview.get(); }

void TfLog::ImagingView1DblClick() {
    QTreeWidgetItem* item = ListView1->currentItem();
    if (!item) return;
    const std::string path = (item->text(1) + item->text(0)).toStdString();
    // A listed file may have been moved or deleted since the run wrote it; then nothing opens.
    if (!platform::FileExists(path)) return;
    show_picture_window(path);
}

// The paint event of lbProgress is consumed, else QLabel would draw its own one-coloured text
// afterwards. The resize of Shape1 is passed on, since the frame still needs it.
bool TfLog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == Shape1) layout_progress();
    if (event->type() == QEvent::Paint && watched == lbProgress) {
        paint_progress_text();
        return true;
    }
    if (event->type() == QEvent::MouseButtonDblClick && watched == ImagingView1) {
        ImagingView1DblClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool TfLog::FormCloseQuery() {
    // Closing is always allowed, whatever the clearing did.
    platform::IgnoreFailure([&] { clear_output(); });
    if (m_running && m_run && btnStop->text() != caption("Label35")) {
        // The run lives on this window's stack of events: it is asked to stop after the
        // current file and the window closes when it has returned.
        m_run->RequestStop();
        // Read by Timer1Timer to close the window and by ProcessMessages to repeat the stop
        // request.
        m_close_after_run = true;
        return false;
    }
    m_running = false;
    return true;
}

void TfLog::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery()) {
        // On a visible window QDialog::closeEvent calls the virtual reject(), so FormCloseQuery is
        // asked again; m_running is false by then and it agrees a second time.
        QDialog::closeEvent(event);
    } else {
        event->ignore();
    }
}

// Esc arrives here without a close event, so the same question is asked on this path.
void TfLog::reject() {
    if (FormCloseQuery()) QDialog::reject();
}

}  // namespace trovane
