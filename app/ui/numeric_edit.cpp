#include "app/ui/numeric_edit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>

#include "platform/rtl.h"

namespace trovane {

namespace {
// The arrows' width in pixels: the style's spin-box buttons and the border right of them.
constexpr int kArrowsWidth = 15;
// How far left of the widget the spin box it draws begins: its edit field and the separator
// before the arrows fall outside, and the edit beside it takes their place.
constexpr int kHiddenFieldWidth = 40;
}  // namespace

TUpDown::TUpDown(QWidget* parent, int Min, int Max) : QSpinBox(parent) {
    setRange(Min, Max);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setFocusPolicy(Qt::NoFocus);
    lineEdit()->hide();
    setFixedWidth(kArrowsWidth);
}

void TUpDown::paintEvent(QPaintEvent*) {
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    // The arrows keep their place: the style puts them at the right end of the rectangle,
    // where the mouse handling of the spin box looks for them. The style draws a spin box's
    // border one pixel inside the top and bottom of its rectangle, a line edit's on them: one
    // pixel more each way puts both borders level.
    opt.rect.adjust(-kHiddenFieldWidth, -1, 0, 1);
    QPainter painter(this);
    style()->drawComplexControl(QStyle::CC_SpinBox, &opt, &painter, this);
}

QHBoxLayout* NumberField(QWidget* Edit, TUpDown* Arrows) {
    if (auto* line = qobject_cast<QLineEdit*>(Edit)) {
        // The digits, the edit's text margins, and its frame and inner padding (about 6 px a
        // side in the common styles).
        const QMargins text = line->textMargins();
        line->setFixedWidth(line->fontMetrics().horizontalAdvance(QStringLiteral("-00000")) +
                            text.left() + text.right() + 12);
    }
    // The arrows take the row's height, which the edit sets.
    Arrows->setMinimumHeight(0);
    Arrows->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(Edit);
    row->addWidget(Arrows);
    return row;
}

TNumericEdit::TNumericEdit(QObject* Owner, QLineEdit* Edit, QSpinBox* UpDown, QSlider* TrackBar,
                           int Min, int Max, QString Refill)
    : QObject(Owner),
      m_edit(Edit),
      m_updown(UpDown),
      m_trackbar(TrackBar),
      m_min(Min),
      m_max(Max),
      m_refill(std::move(Refill)) {
    connect(m_edit, &QLineEdit::textChanged, this, &TNumericEdit::text_changed);
    connect(m_edit, &QLineEdit::editingFinished, this, &TNumericEdit::Leave);
    m_edit->installEventFilter(this);
    if (m_updown) connect(m_updown, &QSpinBox::valueChanged, this, &TNumericEdit::updown_changed);
    if (m_trackbar)
        connect(m_trackbar, &QSlider::valueChanged, this, &TNumericEdit::trackbar_changed);
}

bool TNumericEdit::HasValue() const {
    return !platform::Trim(m_edit->text().toStdString()).empty();
}

// Text that is no number counts as 0 before clamping, so with a range of 1 to 100 "abc" gives 1
// and "250" gives 100. Needs m_min <= m_max.
int TNumericEdit::Value() const {
    return std::clamp(platform::StrToIntDef(platform::Trim(m_edit->text().toStdString()), 0), m_min,
                      m_max);
}

void TNumericEdit::Leave() {
    if (!HasValue()) m_edit->setText(m_refill);
}

// Leave may run twice on one focus loss; the second call finds text and does nothing.
bool TNumericEdit::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == m_edit && Event->type() == QEvent::FocusOut) Leave();
    return QObject::eventFilter(Watched, Event);
}

// Blank text stays blank while the user types and leaves the controls where they were, but Changed
// is still emitted.
void TNumericEdit::text_changed() {
    if (HasValue()) {
        const int v = Value();
        if (m_trackbar) {
            m_trackbar->setValue(v);  // the bar's own handler moves the arrows
        } else if (m_updown) {
            const QSignalBlocker block(m_updown);
            m_updown->setValue(v);
        }
        // The clamped text comes back through this handler, which then changes nothing.
        const QString clamped = QString::number(v);
        if (m_edit->text() != clamped) m_edit->setText(clamped);
    }
    // One edit can emit Changed more than once, as the slider's handler or the rewritten text
    // emits it too.
    emit Changed();
}

void TNumericEdit::updown_changed(int Value) { m_edit->setText(QString::number(Value)); }

void TNumericEdit::trackbar_changed(int Value) {
    {
        // Blocking keeps text_changed from running, so Changed is emitted below instead.
        const QSignalBlocker block(m_edit);
        m_edit->setText(QString::number(Value));
    }
    if (m_updown) {
        const QSignalBlocker block(m_updown);
        m_updown->setValue(Value);
    }
    emit Changed();
}

}  // namespace trovane
