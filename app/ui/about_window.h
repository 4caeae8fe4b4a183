#pragma once
// The about box (TfAbout).

#include <QDialog>

class QLabel;
class QPushButton;

namespace trovane {

// The product web page and the support address shown in the about box.
inline constexpr const char* kProductWebPage = "https://trovane.example.org/";
inline constexpr const char* kSupportMail = "support@trovane.example.org";

// The about box: version, web page and support mail links.
class TfAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfAbout(QWidget* parent = nullptr);

    QLabel* Image1 = nullptr;
    QLabel* Label3 = nullptr;   // "version 2.2"
    QLabel* Label6 = nullptr;   // "Trovane web page:"
    QLabel* Label10 = nullptr;  // the web page address (a link)
    QLabel* Label4 = nullptr;   // "E-mail support:"
    QLabel* Label5 = nullptr;   // the support address (a link)
    QPushButton* Button1 = nullptr;

public slots:
    void Button1Click();
    void Label10Click();
    void Label5Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void create_widgets();
    void create_layout();
    void connect_signals();
};

}  // namespace trovane
