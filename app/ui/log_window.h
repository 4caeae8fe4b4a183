#pragma once
// The log window (TfLog): the host of a conversion run.

#include <QDialog>

#include <memory>
#include <string>

#include "app/conversion_run.h"
#include "app/ui/log_memo.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace trovane {

class TImagingIO_new;
class TPxBitmap;

// The log window: runs the conversion when shown and shows its log, progress, the written
// files and a preview of the selected one.
class TfLog : public QDialog, public TConversionHost {
    Q_OBJECT
public:
    explicit TfLog(QWidget* parent = nullptr);
    ~TfLog() override;

    void Run_Conversion();
    void print_log(const std::string& Line);
    void progress_draw(int Percent);
    void AddToFileList(const std::string& Path);

    bool Running() const { return m_running; }
    TConversionRun& Run() { return *m_run; }
    TLogMemo* LogMemo() const { return Memo1; }
    QTreeWidget* ResultList() const { return ListView1; }
    void SetResultColumnTitles(const QString& Name, const QString& Folder);
    // The preview of the selected result: null when none is shown.
    const QImage* PreviewImage() const;

    // TConversionHost
    void PrintLog(const std::string& Line) override;
    void SetProgress(int Percent) override;
    void AddResultFile(const std::string& Path) override;
    TOverwriteAnswer AskOverwrite(const std::string& Question) override;
    void ProcessMessages() override;
    void SetPromptCaptions(const std::string& Yes, const std::string& YesForAll,
                           const std::string& No, const std::string& NoForAll) override;
    void SetStopCaption(const std::string& Caption) override;

public slots:
    void Timer1Timer();
    void btnStopClick();
    void btnDetailsClick();
    void ListView1Click();
    void ImagingView1DblClick();
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    bool FormCloseQuery();
    void create_widgets();
    void create_layout();
    void connect_signals();
    QString caption(const char* label) const;
    void load_messages();
    void clear_output();
    void show_details(bool shown);
    void layout_progress();
    void paint_progress_text();

    std::unique_ptr<TConversionRun> m_run;
    // The preview reads with a reader and picture of its own, so a click during a run never
    // touches the page being converted.
    std::unique_ptr<TImagingIO_new> m_preview_io;
    std::unique_ptr<TPxBitmap> m_preview_bitmap;
    std::unique_ptr<QImage> m_preview;

    bool m_running = false;
    bool m_close_after_run = false;
    bool m_details_shown = false;
    int m_percent = 0;
    QString m_saved_caption;

    TLogMemo* Memo1 = nullptr;
    QFrame* Shape1 = nullptr;
    QFrame* Shape2 = nullptr;
    QLabel* lbProgress = nullptr;
    QPushButton* btnStop = nullptr;
    QPushButton* btnDetails = nullptr;
    QFrame* Bevel1 = nullptr;
    QWidget* m_lower = nullptr;
    QLabel* lbProcessedfiles = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QCheckBox* cbPreview = nullptr;
    QLabel* ImagingView1 = nullptr;
    QTimer* Timer1 = nullptr;
};

}  // namespace trovane
