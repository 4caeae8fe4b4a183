#pragma once
// The picture view window (TfView).

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QScrollArea>
#include <QString>

#include <memory>
#include <string>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;

namespace trovane {

class TImagingIO_new;
class TPxBitmap;

// The picture view: shows one image at a zoom in percent or shrunk to fit, scrolled by
// dragging with the mouse.
class TImagingView : public QScrollArea {
    Q_OBJECT
public:
    explicit TImagingView(QWidget* parent = nullptr);

    // PixelsPerImagePixel > 1: Image is a sampled copy, one pixel for that many picture pixels
    // each way.
    void SetImage(const QImage& Image, int PixelsPerImagePixel = 1);
    int ImageStep() const { return m_step; }
    void Clear();
    const QImage& Image() const { return m_image; }
    bool IsEmpty() const { return m_image.isNull(); }

    // With AutoShrink a picture larger than the view is scaled down to fit; smaller pictures
    // keep 100 %.
    bool AutoShrink() const { return m_auto_shrink; }
    void SetAutoShrink(bool On);
    int Zoom() const { return m_zoom; }  // percent, used while AutoShrink is off
    void SetZoom(int Percent);
    // The scale of the picture as drawn, 1.0 = 100 %.
    double ShownScale() const;
    bool EnableAlphaChannel = false;

signals:
    void DoubleClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();

    QImage m_image;
    int m_step = 1;
    QWidget* m_canvas = nullptr;
    bool m_auto_shrink = true;
    int m_zoom = 100;
    bool m_dragging = false;
    QPoint m_drag_start;
    QPoint m_scroll_start;
};

// The view window: one picture file page by page, with its format, size, colour depth and
// file size in the status bar, a zoom menu and a copy to the clipboard. The caller sets
// FileName and shows it modally (exec()); the first page is read once the window is shown.
class TfView : public QDialog {
    Q_OBJECT
public:
    explicit TfView(QWidget* parent = nullptr);
    ~TfView() override;

    std::string FileName;
    std::string SavedCaption;
    int PageIndex = 0;
    int PageCount = 1;
    // A page is being read; the page commands and closing the window wait for it to end.
    bool Busy = false;

    QString StatusText() const;
    TImagingView* View() const { return ImagingView1; }
    // The reader's picture; null outside a show.
    TPxBitmap* Picture() const { return m_bitmap.get(); }

    QMenuBar* MainMenu1 = nullptr;
    QAction* CopytoClipboard1 = nullptr;
    QMenu* Zoom1 = nullptr;
    QAction* N251 = nullptr;
    QAction* N501 = nullptr;
    QAction* N1001 = nullptr;
    QAction* N2001 = nullptr;
    QAction* Srinktofit1 = nullptr;
    QAction* PreviousPage1 = nullptr;
    QAction* NextPage1 = nullptr;
    QLabel* Panel1 = nullptr;  // "Please, wait..." shows while the view is hidden
    TImagingView* ImagingView1 = nullptr;
    QStatusBar* SBar1 = nullptr;
    QLabel* Label1 = nullptr;  // hidden texts
    QLabel* Label2 = nullptr;  // "Page:"
    QLabel* Label3 = nullptr;  // "File info:"
    QLabel* Label4 = nullptr;  // "File size:"

public slots:
    void FormActivate();
    void NextPage1Click();
    void PreviousPage1Click();
    void N251Click();
    void N501Click();
    void N1001Click();
    void N2001Click();
    void Srinktofit1Click();
    void CopytoClipboard1Click();
    void ImagingView1DblClick();
    // Every way of closing ends here; it is refused while a page is being read.
    void done(int Result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void create_widgets();
    void create_layout();
    void connect_signals();
    void FormShow();
    void FormClose();
    void SetStatusText(const QString& Text);
    // Reads page PageIndex; false when the reader failed or raised.
    // The outcome of a page read in the status bar (Failure + the file name when it failed),
    // then the view shown and the busy state ended.
    void end_read(bool Ok, int Page, const char* Failure);
    bool read_page();
    QString page_info(int Page) const;
    void append_file_size();
    void step_page(int Delta);
    void set_zoom(QAction* Item, int Percent);

    std::unique_ptr<TImagingIO_new> m_io;
    std::unique_ptr<TPxBitmap> m_bitmap;
    QLabel* m_status = nullptr;
    QActionGroup* m_zoom_group = nullptr;
};

}  // namespace trovane
