/*
 * Asks a four-way overwrite question in a modal dialog and returns the answer to the caller. Each
 * button stores its answer in m_answer and ends the dialog, while closing it any other way goes
 * through reject, which stores oaNo. Ask ties this together: it sets the text, presets the
 * declining answer, blocks in exec and then reads m_answer.
 */
#include "app/ui/dialog1_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/ui_helpers.h"

namespace trovane {

TfDialog1::TfDialog1(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
    setObjectName("fDialog1");
    setWindowTitle("Warning");
    setModal(true);
    // The widgets must exist first, since the layout and the connections use their pointers.
    create_widgets();
    create_layout();
    connect_signals();
}

void TfDialog1::create_widgets() {
    Label1 = make_control<QLabel>(this, "Label1", "TLabel");
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    Label1->setMinimumWidth(360);
    Button1 = make_control<QPushButton>(this, "Button1", "TButton");
    Button1->setText("Yes");
    Button2 = make_control<QPushButton>(this, "Button2", "TButton");
    Button2->setText("No");
    Button3 = make_control<QPushButton>(this, "Button3", "TButton");
    Button3->setText("Yes for all");
    Button4 = make_control<QPushButton>(this, "Button4", "TButton");
    Button4->setText("No for all");
    // Enter must not pick an answer the user did not choose.
    for (QPushButton* b : {Button1, Button2, Button3, Button4}) b->setAutoDefault(false);
}

void TfDialog1::create_layout() {
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {Button1, Button2, Button3, Button4}) buttons->addWidget(b);
    auto* top = new QVBoxLayout(this);
    top->addWidget(Label1, 1);
    top->addSpacing(8);
    top->addLayout(buttons);
    top->setSizeConstraint(QLayout::SetFixedSize);  // single border: no resizing
}

void TfDialog1::connect_signals() {
    connect(Button1, &QPushButton::clicked, this, &TfDialog1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TfDialog1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TfDialog1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TfDialog1::Button4Click);
}

void TfDialog1::answer(TOverwriteAnswer A) { m_answer = A; }

void TfDialog1::Button1Click() {
    // All four buttons close with Accepted, so the dialog's result code cannot tell them apart;
    // m_answer is what counts.
    answer(oaYes);
    done(QDialog::Accepted);
}

void TfDialog1::Button2Click() {
    answer(oaNo);
    done(QDialog::Accepted);
}

void TfDialog1::Button3Click() {
    answer(oaYesForAll);
    done(QDialog::Accepted);
}

void TfDialog1::Button4Click() {
    answer(oaNoForAll);
    done(QDialog::Accepted);
}

// The close box and Esc: the target is kept.
void TfDialog1::reject() {
    // The four buttons end through done, which does not come here, so a chosen answer is not
    // overwritten by this one.
    answer(oaNo);
    QDialog::reject();
}

TOverwriteAnswer TfDialog1::Ask(const std::string& Question) {
    Label1->setText(QString::fromStdString(Question));
    answer(oaNo);  // an answer that never comes (the window torn down) declines
    // Blocks in a nested event loop until a button or reject ends the dialog; the result code is
    // ignored.
    exec();
    return m_answer;
}

void TfDialog1::SetButtonCaptions(const std::string& Yes, const std::string& YesForAll_,
                                  const std::string& No, const std::string& NoForAll_) {
    // The arguments come as yes, yes for all, no, no for all, but the buttons stand as yes, no,
    // yes for all, no for all. The second argument therefore belongs to Button3 and the third to
    // Button2.
    Button1->setText(QString::fromStdString(Yes));
    Button2->setText(QString::fromStdString(No));
    Button3->setText(QString::fromStdString(YesForAll_));
    Button4->setText(QString::fromStdString(NoForAll_));
}

}  // namespace trovane
