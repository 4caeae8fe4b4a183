#pragma once
// One number typed into an edit beside its up-down arrows and, optionally, a track bar: the
// behaviour every numeric field of the windows shares.

#include <QObject>
#include <QSpinBox>
#include <QString>

class QEvent;
class QHBoxLayout;
class QLineEdit;
class QPaintEvent;
class QSlider;

namespace trovane {

// The arrows of an edit's up-down control: a spin box that shows no number of its own (the
// edit beside it holds the text). It draws only the right end of a spin box, its arrows and
// border, so that beside its edit the two read as one field.
class TUpDown : public QSpinBox {
    Q_OBJECT
public:
    explicit TUpDown(QWidget* parent = nullptr, int Min = 0, int Max = 100);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A number edit (a line edit, or an editable combo box) and its arrows as one field: no gap
// between them, the arrows at the edit's height, and a line edit as wide as a five-digit
// number with its sign, the same in every window.
QHBoxLayout* NumberField(QWidget* Edit, TUpDown* Arrows);

// A typed value is clamped to [Min, Max] and written back, the arrows and the bar follow it;
// the arrows and the bar write their value into the edit; an edit left empty (focus leaves
// it, or Enter) gets the Refill text. Changed() follows every change of the edit's text,
// an empty one included (HasValue() tells), so the owner rebuilds what depends on it.
class TNumericEdit : public QObject {
    Q_OBJECT
public:
    TNumericEdit(QObject* Owner, QLineEdit* Edit, QSpinBox* UpDown, QSlider* TrackBar, int Min,
                 int Max, QString Refill);

    QLineEdit* Edit() const { return m_edit; }
    bool HasValue() const;
    // The clamped value of the text (0 for a text that is not a whole number).
    int Value() const;
    // Takes the edit's text as if it had just been typed.
    void Refresh() { text_changed(); }
    // What leaving the edit does.
    void Leave();

signals:
    void Changed();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void text_changed();
    void updown_changed(int Value);
    void trackbar_changed(int Value);

    QLineEdit* m_edit;
    QSpinBox* m_updown;
    QSlider* m_trackbar;
    int m_min;
    int m_max;
    QString m_refill;
};

}  // namespace trovane
