/*
 * Shows the pages of a picture file in a modal window. Each show makes a new reader and bitmap; a
 * page read fills the bitmap, to_qimage() turns it into a screen copy, sampled down if it is huge,
 * and the scroll view draws that copy on its canvas at the current scale. Busy is set before a
 * read starts and cleared in end_read(), and page commands and closing are turned away in between.
 * Closing drops the image, the reader and the bitmap.
 */
#include "app/ui/view_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "app/imaging_io_new.h"
#include "app/ui/clipboard_sink.h"
#include "app/ui/ui_helpers.h"
#include "io/gif_lzw.h"
#include "io/lzw_hooks.h"
#include "picture/bitmap.h"
#include "picture/clipboard.h"
#include "picture/proc_helpers.h"
#include "platform/clipboard.h"
#include "platform/failures.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// The canvas draws the image at the view's scale; only the exposed part is painted, so a
// large zoom never needs a scaled copy of the whole picture.
class Canvas : public QWidget {
public:
    // Image and scale are fetched from the view at each paint, so after a change the canvas needs
    // only a new size and an update().
    Canvas(QWidget* parent, const TImagingView& view) : QWidget(parent), m_view(view) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const QImage& image = m_view.Image();
        if (image.isNull()) return;
        QPainter p(this);
        // One image pixel stands for ImageStep() picture pixels: a copy sampled with step 2 and
        // shown at 50 % is drawn at 0.5 * 2 = 1.0, pixel for pixel.
        const double scale = m_view.ShownScale() * m_view.ImageStep();
        // Smoothing is for shrinking only; enlarged pixels keep their hard edges.
        if (scale < 1.0) p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(scale, scale);
        p.drawImage(0, 0, image);
    }

private:
    const TImagingView& m_view;
};

// A screen copy holds at most this many pixels (128 MB as 32-bit pixels); a larger picture is
// sampled down by a whole factor, which the view undoes when it scales.
constexpr std::int64_t kMaxShownPixels = std::int64_t{1} << 25;

// The picture as a QImage for the screen, every Step-th pixel of every Step-th row: 1-bit,
// palette, grey and 24-bit rows are read directly; other formats from a 24-bit copy.
QImage to_qimage(TPxBitmap& bitmap, int& step) {
    step = 1;
    if (bitmap.IsEmpty()) return {};
    const TPxPixelFormat format = bitmap.PixelFormat();
    if (format != pxBW1 && format != pxPalette8 && format != pxGray8 && format != pxRGB24) {
        TPxBitmap copy;
        copy.Assign(bitmap);
        copy.SetPixelFormat(pxRGB24);
        // The recursion below goes one level deep because the copy is now 24-bit. Without this
        // check a conversion that left another format would recurse without end.
        if (copy.PixelFormat() != pxRGB24) return {};
        return to_qimage(copy, step);
    }
    // 64-bit sizes keep the product below from overflowing. For 12000 x 9000 step 1 gives 108
    // million pixels, step 2 gives 6000 x 4500 = 27 million, which is under the limit of 33554432,
    // so step stays 2.
    const std::int64_t w = bitmap.Width();
    const std::int64_t h = bitmap.Height();
    while ((w / step) * (h / step) > kMaxShownPixels) ++step;
    // Rounding down keeps the last sample, (out_w - 1) * step, inside the picture. A strip
    // narrower than the step would come to 0, hence the minimum of 1.
    const int out_w = static_cast<int>(std::max<std::int64_t>(1, w / step));
    const int out_h = static_cast<int>(std::max<std::int64_t>(1, h / step));
    QImage image(out_w, out_h, QImage::Format_RGB32);
    if (image.isNull()) return {};
    // The grey ramp serves 8-bit grey rows as it is. For palette pictures it is overwritten from
    // the start, and an index past the palette's length still finds a defined colour.
    QRgb palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = qRgb(i, i, i);
    if (format == pxPalette8) {
        const int n = std::min(bitmap.PaletteLength(), 256);
        for (int i = 0; i < n; ++i) {
            TRGB c{};
            bitmap.GetPaletteEntry(i, c);
            palette[i] = qRgb(c.r, c.g, c.b);
        }
    }
    // Held until the function returns, so it covers all the ScanLine() calls of the loop.
    const AccessScope<TPxBitmap> read(bitmap, kAccessRead);
    for (int y = 0; y < out_h; ++y) {
        const std::uint8_t* row = bitmap.ScanLine(static_cast<int>(std::int64_t{y} * step));
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        // A row that cannot be had is drawn black, and the rest of the picture is still shown.
        if (row == nullptr) {
            std::memset(out, 0, static_cast<std::size_t>(out_w) * 4);
            continue;
        }
        for (std::int64_t x = 0, sx = 0; x < out_w; ++x, sx += step) {
            // 1-bit rows keep the leftmost pixel in the top bit: sx = 10 is byte 1, mask 0x80 >> 2
            // = 0x20, and a set bit is white. 24-bit rows are stored blue, green, red, so the
            // bytes are taken in reverse.
            switch (format) {
            case pxBW1:
                out[x] = (row[sx >> 3] & (0x80 >> (sx & 7))) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
                break;
            case pxRGB24: out[x] = qRgb(row[sx * 3 + 2], row[sx * 3 + 1], row[sx * 3]); break;
            default: out[x] = palette[row[sx]]; break;
            }
        }
    }
    return image;
}

}  // namespace

// ---- TImagingView ----

TImagingView::TImagingView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignCenter);
    // The canvas size carries the zoom and is set by relayout(); the scroll area must not stretch
    // it to the viewport.
    setWidgetResizable(false);
    setBackgroundRole(QPalette::Dark);
    m_canvas = new Canvas(this, *this);
    // The mouse acts on the canvas, not on this view, so the view watches the canvas's events to
    // drag and to report double clicks.
    m_canvas->installEventFilter(this);
    m_canvas->setCursor(Qt::OpenHandCursor);
    setWidget(m_canvas);
    relayout();
}

void TImagingView::SetImage(const QImage& Image, int PixelsPerImagePixel) {
    m_image = Image;
    m_step = std::max(1, PixelsPerImagePixel);
    m_canvas->resize(0, 0);  // a new picture starts at its top-left corner
    relayout();
    // relayout() has just aimed at the middle, since a canvas of size 0 makes it use 0.5 for both
    // fractions. The bars therefore go to 0 after it, not before.
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
}

void TImagingView::Clear() {
    m_image = QImage();
    m_step = 1;
    relayout();
}

void TImagingView::SetAutoShrink(bool On) {
    m_auto_shrink = On;
    relayout();
}

void TImagingView::SetZoom(int Percent) {
    // The lower bound keeps the scale above zero. While AutoShrink is on the value is only stored,
    // and it takes effect when AutoShrink goes off.
    m_zoom = std::clamp(Percent, 1, 3200);
    relayout();
}

// The scale refers to picture pixels, not to those of a sampled image. An image of 2000 x 1000
// with step 2 counts as 4000 x 2000; in a room of 800 x 600 the factors are 0.2 and 0.3, and the
// smaller one makes both edges fit.
double TImagingView::ShownScale() const {
    if (m_image.isNull()) return 1.0;
    if (!m_auto_shrink) return m_zoom / 100.0;
    // This is the viewport's size as if no scroll bars were shown, so bars coming and going do not
    // change the scale.
    const QSize room = maximumViewportSize();
    const double w = double(m_image.width()) * m_step;
    const double h = double(m_image.height()) * m_step;
    if (w <= room.width() && h <= room.height()) return 1.0;
    return std::min(room.width() / w, room.height() / h);
}

void TImagingView::relayout() {
    if (m_image.isNull()) {
        m_canvas->resize(0, 0);
        m_canvas->update();
        return;
    }
    // The picture point at the centre of the view stays there when the scale changes.
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    const QSize old_size = m_canvas->size();
    // Example: bar at 300, viewport 400 and canvas 1000 wide give (300 + 200) / 1000 = 0.5. If the
    // canvas grows to 2000, the bar is set to 0.5 * 2000 - 200 = 800 and the same point is in the
    // middle.
    const double fx =
        old_size.width() > 0 ? (h->value() + viewport()->width() / 2.0) / old_size.width() : 0.5;
    const double fy =
        old_size.height() > 0 ? (v->value() + viewport()->height() / 2.0) / old_size.height() : 0.5;
    const double s = ShownScale() * m_step;
    // The canvas is resized before the bars are set, because their ranges depend on its size;
    // setValue() cuts off what lies outside the range.
    m_canvas->resize(std::max(1, int(m_image.width() * s)), std::max(1, int(m_image.height() * s)));
    h->setValue(int(fx * m_canvas->width() - viewport()->width() / 2.0));
    v->setValue(int(fy * m_canvas->height() - viewport()->height() / 2.0));
    m_canvas->update();
}

void TImagingView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // A fixed zoom does not depend on the window's size; only the fitted scale has to be worked
    // out again.
    if (m_auto_shrink) relayout();
}

bool TImagingView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_canvas) {
        switch (event->type()) {
        case QEvent::MouseButtonDblClick: emit DoubleClicked(); return true;
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) break;
            m_dragging = true;
            // Global coordinates are needed because the canvas itself moves while it is dragged;
            // positions relative to it would shift with each scroll.
            m_drag_start = e->globalPosition().toPoint();
            m_scroll_start = {horizontalScrollBar()->value(), verticalScrollBar()->value()};
            m_canvas->setCursor(Qt::ClosedHandCursor);
            return true;
        }
        case QEvent::MouseMove:
            if (m_dragging) {
                const QPoint d =
                    static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_drag_start;
                // The bar moves against the mouse so that the picture follows the hand: from 300,
                // a move of 40 to the right gives 260. Counting from the start of the drag lets no
                // rounding or clipping add up.
                horizontalScrollBar()->setValue(m_scroll_start.x() - d.x());
                verticalScrollBar()->setValue(m_scroll_start.y() - d.y());
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (m_dragging) {
                m_dragging = false;
                m_canvas->setCursor(Qt::OpenHandCursor);
                return true;
            }
            break;
        default: break;
        }
    }
    // Events not used here must reach QScrollArea, which watches its widget too and adjusts the
    // scroll bars when the canvas is resized.
    return QScrollArea::eventFilter(watched, event);
}

// ---- TfView ----

TfView::TfView(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowStaysOnTopHint) {
    setObjectName("fView");
    setWindowTitle("View");
    setModal(true);
    // This order matters: the layout and the connections use the pointers that create_widgets()
    // fills.
    create_widgets();
    create_layout();
    connect_signals();
    // The viewer reads GIF files through the decoder hook.
    GifLzwDecodeHook = GifLzwDecompress;
    // The captions built from it keep the form's text, whatever language comes later.
    SavedCaption = windowTitle().toStdString();
    // A sink that is already installed is left in place.
    if (!platform::HasClipboardSink()) InstallClipboardSink();
}

// Defined here and not in the header, where the reader and bitmap classes are only declared: the
// unique_ptr members need the complete types to delete them.
TfView::~TfView() = default;

void TfView::create_widgets() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName("MainMenu1");
    MainMenu1->setProperty(kVclClassProperty, QStringLiteral("TMainMenu"));
    auto make_item = [this](const char* name, const QString& text) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setProperty(kVclClassProperty, QStringLiteral("TMenuItem"));
        return a;
    };
    CopytoClipboard1 = make_item("CopytoClipboard1", "Copy to Clipboard");
    Zoom1 = new QMenu("Zoom", this);
    Zoom1->setObjectName("Zoom1");
    Zoom1->setProperty(kVclClassProperty, QStringLiteral("TMenuItem"));
    N251 = make_item("N251", "&25%");
    N501 = make_item("N501", "&50%");
    N1001 = make_item("N1001", "&100%");
    N2001 = make_item("N2001", "2&00%");
    Srinktofit1 = make_item("Srinktofit1", "Shrink to fit");
    // Exclusive, so checking one zoom item unchecks the one before it.
    m_zoom_group = new QActionGroup(this);
    m_zoom_group->setExclusive(true);
    for (QAction* a : {N251, N501, N1001, N2001, Srinktofit1}) {
        a->setCheckable(true);
        m_zoom_group->addAction(a);
        Zoom1->addAction(a);
    }
    // Must agree with the view, which starts with AutoShrink on.
    Srinktofit1->setChecked(true);
    PreviousPage1 = make_item("PreviousPage1", "< Previous Page");
    NextPage1 = make_item("NextPage1", "Next Page >");
    // Both page items stay off until the first read has told how many pages there are.
    PreviousPage1->setEnabled(false);
    NextPage1->setEnabled(false);
    MainMenu1->addAction(CopytoClipboard1);
    MainMenu1->addMenu(Zoom1);
    MainMenu1->addAction(PreviousPage1);
    MainMenu1->addAction(NextPage1);

    Panel1 = make_control<QLabel>(this, "Panel1", "TPanel");
    Panel1->setText("Please, wait...");
    Panel1->setAlignment(Qt::AlignCenter);
    ImagingView1 = new TImagingView(Panel1);
    ImagingView1->setObjectName("ImagingView1");
    ImagingView1->setProperty(kVclClassProperty, QStringLiteral("TImagingView"));

    SBar1 = make_control<QStatusBar>(this, "SBar1", "TStatusBar");
    m_status = new QLabel(SBar1);
    m_status->setObjectName("SBar1Text");
    SBar1->addWidget(m_status, 1);

    // The labels are not shown, but page_info() and append_file_size() take their words from
    // Label2, Label3 and Label4, so a text set on those reaches the status bar with the next page.
    const struct {
        QLabel** label;
        const char* name;
        const char* text;
    } hidden[] = {
        {&Label1, "Label1", "test"},
        {&Label2, "Label2", "Page:"},
        {&Label3, "Label3", "File info:"},
        {&Label4, "Label4", "File size:"},
    };
    for (const auto& h : hidden) {
        *h.label = make_control<QLabel>(this, h.name, "TLabel");
        (*h.label)->setText(h.text);
        (*h.label)->hide();
    }
}

void TfView::create_layout() {
    auto* panel = new QVBoxLayout(Panel1);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->addWidget(ImagingView1);
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    // A QDialog has no menu bar place of its own; the layout puts it above the other widgets.
    top->setMenuBar(MainMenu1);
    top->addWidget(Panel1, 1);
    top->addWidget(SBar1);
    resize(728, 540);
}

// The items are connected by triggered, which setChecked() does not emit, so the setChecked() in
// set_zoom() cannot call the zoom slots again.
void TfView::connect_signals() {
    connect(CopytoClipboard1, &QAction::triggered, this, &TfView::CopytoClipboard1Click);
    connect(N251, &QAction::triggered, this, &TfView::N251Click);
    connect(N501, &QAction::triggered, this, &TfView::N501Click);
    connect(N1001, &QAction::triggered, this, &TfView::N1001Click);
    connect(N2001, &QAction::triggered, this, &TfView::N2001Click);
    connect(Srinktofit1, &QAction::triggered, this, &TfView::Srinktofit1Click);
    connect(PreviousPage1, &QAction::triggered, this, &TfView::PreviousPage1Click);
    connect(NextPage1, &QAction::triggered, this, &TfView::NextPage1Click);
    connect(ImagingView1, &TImagingView::DoubleClicked, this, &TfView::ImagingView1DblClick);
}

QString TfView::StatusText() const { return m_status->text(); }

void TfView::SetStatusText(const QString& Text) { m_status->setText(Text); }

void TfView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;  // restored from the task bar: not a new show
    FormShow();
    // The first page is read once the window is on the screen.
    QTimer::singleShot(0, this, &TfView::FormActivate);
}

void TfView::FormShow() {
    m_io = std::make_unique<TImagingIO_new>();
    m_bitmap = std::make_unique<TPxBitmap>();
    m_bitmap->SetLocation(pxTempFile);
    // Connects the two: LoadFromFile_new() delivers the page into this bitmap, from which
    // read_page() makes the screen copy.
    m_io->SetAttachedPxBitmap(m_bitmap.get());
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfView::done(int Result) {
    // The reader and its picture are in use until the read returns; closing now would free
    // them under it.
    if (Busy) return;
    // Done before the base class ends the dialog, so the picture is already gone when exec()
    // returns to the caller.
    FormClose();
    QDialog::done(Result);
}

void TfView::FormClose() {
    ImagingView1->Clear();
    // The reader goes first because the bitmap is attached to it.
    m_io.reset();
    m_bitmap.reset();
}

QString TfView::page_info(int Page) const {
    const TIOParamsVals& p = m_io->Params();
    // Colour depth is the sum over the samples: 8 bits with 3 samples is shown as 24 bit. Page
    // counts from 0, so it is shown one higher.
    const long long bits = static_cast<long long>(p.BitsPerSample) * p.SamplesPerPixel;
    return Label3->text() + " " + QString::fromStdString(m_io->FormatName) + ", " +
           QString::number(m_bitmap->Width()) + "x" + QString::number(m_bitmap->Height()) +
           " pixels" + ", " + QString::number(bits) + " bit, " + Label2->text() + " " +
           QString::number(Page + 1) + " of " + QString::number(PageCount);
}

void TfView::append_file_size() {
    const std::int64_t size = platform::FileSize(FileName);
    if (size < 0) return;
    // Kilobytes with one decimal: 123456 bytes / 102.4 = 1205.6, rounded to 1206, then / 10 gives
    // 120.6. The text is added to the status line, so page_info() must have been set before.
    const double kb = static_cast<double>(platform::Round(static_cast<double>(size) / 102.4)) / 10;
    SetStatusText(StatusText() + ", " + Label4->text() + " " +
                  QString::fromStdString(platform::FloatToStr(kb)) + " Kb");
}

bool TfView::read_page() {
    // Nothing may escape from here: an exception would skip end_read() and leave Busy set and the
    // wait cursor on, and the window could no longer be closed.
    try {
        m_io->PageIndex = PageIndex;
        m_io->LoadFromFile_new(FileName);
        if (m_io->ReadFailed) return false;
        int step = 1;
        const QImage shown = to_qimage(*m_bitmap, step);
        ImagingView1->SetImage(shown, step);
        return true;
    } catch (...) {
        return false;
    }
}

void TfView::FormActivate() {
    // This runs from a timer, so the window may have been closed since it was shown; reader and
    // bitmap are null then.
    if (!m_io || !m_bitmap || Busy) return;
    // Busy from the first pending-event pass on: a page command or a close arriving while
    // the first page is read must wait for it.
    Busy = true;
    ImagingView1->Clear();
    ImagingView1->EnableAlphaChannel = false;
    QCoreApplication::processEvents();
    ImagingView1->hide();
    // Taken back by the one restoreOverrideCursor() in end_read(); each read must set the cursor
    // exactly once.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The read blocks the event loop, so the panel's wait text, uncovered by hiding the view, has
    // to be painted now.
    QCoreApplication::processEvents();
    ImagingView1->Clear();
    SetStatusText(QString());
    setWindowTitle(QString::fromStdString(SavedCaption + " - " + FileName));

    PageIndex = 0;
    bool ok = read_page();
    PageIndex = 0;
    // The count is known only after the read. A reader that reports none counts as one page, which
    // keeps Next off.
    PageCount = m_io->PageCount > 0 ? m_io->PageCount : 1;
    PreviousPage1->setEnabled(false);
    NextPage1->setEnabled(PageCount > 1);
    end_read(ok, 0, "Could not read the file: ");
}

void TfView::end_read(bool Ok, int Page, const char* Failure) {
    if (Ok) {
        SetStatusText(page_info(Page));
        append_file_size();
    } else {
        ImagingView1->Clear();
        SetStatusText(QString::fromStdString(Failure + FileName));
        QCoreApplication::processEvents();
    }
    ImagingView1->show();
    ImagingView1->update();
    QApplication::restoreOverrideCursor();
    // Cleared before the last event pass, so a key or a close that queued up during the read is
    // handled inside processEvents(). Such a close frees the reader and the bitmap, so callers
    // must use neither after end_read().
    Busy = false;
    QCoreApplication::processEvents();
}

void TfView::step_page(int Delta) {
    if (Busy || !m_io || !m_bitmap) return;
    Busy = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The index moves before the read and stays moved if it fails, so the next command goes on
    // from the failed page. With 3 pages, Next from 0 gives 1 and turns Previous on; the next
    // gives 2, and 2 + 1 == 3 turns Next off.
    PageIndex += Delta;
    if (Delta > 0) {
        if (PageIndex + 1 == PageCount) NextPage1->setEnabled(false);
        if (PageIndex > 0 && PageCount > 1) PreviousPage1->setEnabled(true);
    } else {
        if (PageIndex == 0) PreviousPage1->setEnabled(false);
        if (PageCount > PageIndex + 1 && PageCount > 1) NextPage1->setEnabled(true);
    }
    ImagingView1->Clear();
    SetStatusText(Panel1->text());
    setWindowTitle(QString::fromStdString(SavedCaption + " - " + FileName));
    const bool ok = read_page();
    end_read(ok, PageIndex, Delta > 0 ? "Can`t read the file: " : "Could not read the file: ");
}

void TfView::NextPage1Click() {
    // The enabled state is the range check: step_page() does not test the index itself.
    if (NextPage1->isEnabled()) step_page(+1);
}

void TfView::PreviousPage1Click() {
    if (PreviousPage1->isEnabled()) step_page(-1);
}

void TfView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape: close(); return;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (NextPage1->isEnabled()) NextPage1Click();
        // Returning even on the last page keeps Enter from QDialog's own handling, which would
        // press a default button.
        return;
    case Qt::Key_Backspace:
        if (PreviousPage1->isEnabled()) PreviousPage1Click();
        return;
    default: QDialog::keyPressEvent(event);
    }
}

// Percent 0 stands for shrink to fit. The item is checked here as well because the slots are
// public and can be called without the menu.
void TfView::set_zoom(QAction* Item, int Percent) {
    Item->setChecked(true);
    if (Percent == 0) {
        ImagingView1->SetAutoShrink(true);
    } else {
        ImagingView1->SetAutoShrink(false);
        ImagingView1->SetZoom(Percent);
    }
    ImagingView1->update();
}

void TfView::N251Click() { set_zoom(N251, 25); }
void TfView::N501Click() { set_zoom(N501, 50); }
void TfView::N1001Click() { set_zoom(N1001, 100); }
void TfView::N2001Click() { set_zoom(N2001, 200); }
void TfView::Srinktofit1Click() { set_zoom(Srinktofit1, 0); }

void TfView::CopytoClipboard1Click() {
    // A failure is not reported; an empty view has nothing to copy.
    if (!m_bitmap || ImagingView1->IsEmpty()) return;
    // A copy the clipboard refuses changes nothing in the view.
    platform::IgnoreFailure([&] { CopyToClipboard(*m_bitmap); });
}

// close() ends in done(), so a double click during a read does nothing.
void TfView::ImagingView1DblClick() { close(); }

}  // namespace trovane
