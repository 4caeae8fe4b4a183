/*
 * Keeps a line edit, an optional spin box and an optional slider on one whole number within a
 * range. Typed text is clamped and passed to the slider if there is one, otherwise to the spin
 * box. Moves of either control are written back to the text, and Changed tells the owner.
 */
#include "app/ui/numeric_edit.h"

#include <QEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>

#include "platform/rtl.h"

namespace trovane {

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
