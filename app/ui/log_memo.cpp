/*
 * Keeps whole lines in a list and shortens them only for display. AppendLine stores the text
 * untouched, the item delegate passes its own copy through ElideLogLine with the width from
 * LineWidth, while copying and toPlainText read the stored text. Because the shortening is redone
 * when a row is drawn, a resized log needs no update of its rows.
 */
#include "app/ui/log_memo.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QStringList>
#include <QStyle>
#include <QStyledItemDelegate>

namespace trovane {

namespace {

// Draws each row through ElideLogLine at the log's width.
class ElidingDelegate : public QStyledItemDelegate {
public:
    explicit ElidingDelegate(TLogMemo* memo) : QStyledItemDelegate(memo), m_memo(memo) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = ElideLogLine(option->fontMetrics, option->text, m_memo->LineWidth());
    }

private:
    TLogMemo* m_memo;
};

}  // namespace

QString ElideLogLine(const QFontMetrics& Metrics, const QString& Line, int Width) {
    if (Metrics.horizontalAdvance(Line) <= Width) return Line;
    const qsizetype first = Line.indexOf('/');
    const qsizetype last = Line.lastIndexOf('/');
    // A folder part needs two different slashes. In "Reading file: /home/a/b.png OK" the first is
    // at 14 and the last at 21, so head is "Reading file: ", the folder "/home/a/" and tail "b.png
    // OK"; with one slash or none the whole line is shortened instead.
    if (first >= 0 && last > first) {
        const QString head = Line.left(first);
        const QString tail = Line.mid(last + 1);
        const int room = Width - Metrics.horizontalAdvance(head) - Metrics.horizontalAdvance(tail);
        const QString folder = Metrics.elidedText(Line.mid(first, last + 1 - first),
                                                  Qt::ElideMiddle, room);
        // Empty when not even the ellipsis fits beside the file name and the message.
        if (!folder.isEmpty()) return head + folder + tail;
    }
    return Metrics.elidedText(Line, Qt::ElideMiddle, Width);
}

TLogMemo::TLogMemo(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new ElidingDelegate(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is there from the start keeps the viewport's width, and so LineWidth, the same
    // when the rows outgrow the log's height.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
}

void TLogMemo::AppendLine(const QString& Line, const QColor& Color) {
    auto* item = new QListWidgetItem(Line, this);
    item->setForeground(Color);
    item->setToolTip(Line);
    scrollToBottom();
}

QString TLogMemo::toPlainText() const {
    QStringList lines;
    for (int i = 0; i < count(); ++i) lines << item(i)->text();
    return lines.join('\n');
}

QString TLogMemo::ShownLine(int Row) const {
    const QListWidgetItem* line = item(Row);
    return line ? ElideLogLine(fontMetrics(), line->text(), LineWidth()) : QString();
}

int TLogMemo::LineWidth() const {
    // The style's text margin on either side of a row, and a pixel of rounding to spare.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    return viewport()->width() - 2 * margin - 1;
}

void TLogMemo::keyPressEvent(QKeyEvent* event) {
    // Handled here because the base class copies just the current row. Walking the rows by index
    // gives the selected lines in log order, whatever order they were picked in.
    if (event->matches(QKeySequence::Copy)) {
        QStringList lines;
        for (int i = 0; i < count(); ++i)
            if (item(i)->isSelected()) lines << item(i)->text();
        QApplication::clipboard()->setText(lines.join('\n'));
        return;
    }
    QListWidget::keyPressEvent(event);
}

}  // namespace trovane
