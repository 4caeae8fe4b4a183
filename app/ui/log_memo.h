#pragma once
// The log of a conversion run (the log window's Memo1): one row per line, each showing its end.

#include <QListWidget>
#include <QString>

class QColor;
class QFontMetrics;
class QKeyEvent;

namespace trovane {

// A line as it fits Width pixels: whole when it fits; else its folder part (from the first to
// the last '/') shortened in the middle, so the file name and the text after it stay whole; a
// line that is still too wide is shortened in its middle.
QString ElideLogLine(const QFontMetrics& Metrics, const QString& Line, int Width);

// Read-only lines that never scroll sideways: a line wider than the log shows through
// ElideLogLine, and its tool tip is the whole line. What is kept, copied (Ctrl+C on the
// selected rows) and given by toPlainText is always the whole line.
class TLogMemo : public QListWidget {
    Q_OBJECT
public:
    explicit TLogMemo(QWidget* parent = nullptr);

    void AppendLine(const QString& Line, const QColor& Color);
    // Every whole line, in order, joined by '\n'.
    QString toPlainText() const;
    // Row Row as it shows at the present width.
    QString ShownLine(int Row) const;
    // The width in pixels a line has to fit.
    int LineWidth() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace trovane
