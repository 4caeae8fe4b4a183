/*
 * Builds a fixed-size modal dialog in code and hands clicks on its two link labels to the
 * desktop's URL handler. The constructor runs create_widgets, create_layout and connect_signals in
 * that order, since the later two use the pointers that the first one sets. The links are plain
 * labels without a click signal, so the dialog installs itself as their event filter and turns a
 * left-button release into a call of the matching slot. The address shown and the address opened
 * come from the same header constants, so they cannot drift apart.
 */
#include "app/ui/about_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/ui/ui_helpers.h"

namespace trovane {

namespace {

// The product picture: a stylised frame with a converting arrow, drawn so that the about box
// needs no image file beside the program.
QPixmap product_picture() {
    QPixmap pm(64, 64);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 70, 140), 3));
    p.setBrush(QColor(210, 225, 250));
    p.drawRoundedRect(QRectF(6, 10, 38, 30), 4, 4);
    p.setBrush(QColor(250, 220, 150));
    p.drawRoundedRect(QRectF(20, 24, 38, 30), 4, 4);
    p.setPen(QPen(QColor(200, 60, 40), 3));
    p.drawLine(QPointF(12, 48), QPointF(12, 56));
    p.drawLine(QPointF(12, 56), QPointF(18, 56));
    return pm;
}

// Gives a label the look of a link and nothing more. The click comes from the event filter that
// connect_signals installs, so a further link needs an entry there and in eventFilter too.
QLabel* make_link(QWidget* parent, const char* name, const QString& text) {
    auto* l = make_control<QLabel>(parent, name, "TLabel");
    l->setText(text);
    QFont f = l->font();
    f.setUnderline(true);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 200));
    l->setPalette(pal);
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

}  // namespace

TfAbout::TfAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName("fAbout");
    setWindowTitle("About");
    setModal(true);
    // White matches the fill of product_picture, so the edge of its 64 x 64 square does not show.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    create_widgets();
    create_layout();
    connect_signals();
}

void TfAbout::create_widgets() {
    Image1 = make_control<QLabel>(this, "Image1", "TImage");
    Image1->setPixmap(product_picture());
    // The title has no member of its own. create_layout finds it again by the name "Label1", so
    // both strings must agree.
    auto* title = make_control<QLabel>(this, "Label1", "TLabel");
    title->setText("Trovane");
    QFont tf = title->font();
    // Relative to the desktop's font: 9 points become 17.
    tf.setPointSize(tf.pointSize() + 8);
    tf.setBold(true);
    title->setFont(tf);
    Label3 = make_control<QLabel>(this, "Label3", "TLabel");
    Label3->setText("version 2.2");
    Label6 = make_control<QLabel>(this, "Label6", "TLabel");
    Label6->setText("Trovane web page:");
    Label10 = make_link(this, "Label10", QString::fromLatin1(kProductWebPage));
    Label4 = make_control<QLabel>(this, "Label4", "TLabel");
    Label4->setText("E-mail support:");
    Label5 = make_link(this, "Label5", QString::fromLatin1(kSupportMail));
    Button1 = make_control<QPushButton>(this, "Button1", "TButton");
    Button1->setText("OK");
    Button1->setDefault(true);
}

void TfAbout::create_layout() {
    auto* head = new QGridLayout;
    // The picture spans two rows, so that title and version stand one above the other beside it.
    head->addWidget(Image1, 0, 0, 2, 1, Qt::AlignTop);
    head->addWidget(findChild<QLabel*>("Label1"), 0, 1);
    head->addWidget(Label3, 1, 1, Qt::AlignTop);
    head->setColumnStretch(1, 1);
    head->setHorizontalSpacing(16);

    auto* links = new QGridLayout;
    links->addWidget(Label6, 0, 0);
    links->addWidget(Label10, 0, 1);
    links->addWidget(Label4, 1, 0);
    links->addWidget(Label5, 1, 1);
    links->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addStretch(1);

    auto* top = new QVBoxLayout(this);
    top->addLayout(head);
    top->addSpacing(12);
    top->addLayout(links);
    top->addSpacing(12);
    top->addLayout(buttons);
    // The layout holds the dialog at its size hint: the user cannot resize it, and longer texts
    // make it larger by themselves.
    top->setSizeConstraint(QLayout::SetFixedSize);
}

void TfAbout::connect_signals() {
    connect(Button1, &QPushButton::clicked, this, &TfAbout::Button1Click);
    Label10->installEventFilter(this);
    Label5->installEventFilter(this);
}

// Ends the dialog as its close box does, so exec() answers Rejected either way.
void TfAbout::Button1Click() { close(); }

// The shell's answer is not checked.
void TfAbout::Label10Click() {
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kProductWebPage)));
}

void TfAbout::Label5Click() {
    // The mailto scheme makes the desktop start its mail program instead of the browser.
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromLatin1(kSupportMail)));
}

bool TfAbout::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested first because the cast to QMouseEvent is valid only for a mouse event.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == Label10) Label10Click();
        if (watched == Label5) Label5Click();
    }
    // The release is passed on after the slot has run, so the label still gets its own event.
    return QDialog::eventFilter(watched, event);
}

}  // namespace trovane
