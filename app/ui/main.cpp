#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include <exception>

#include "app/ui/forms.h"
#include "app/ui/main_window.h"
#include "io/annotations.h"

namespace {

// An exception that escapes an event handler is shown to the user, and the program goes on.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            report(QString::fromStdString(e.what()));
        } catch (...) {
            report(QStringLiteral("Unknown error"));
        }
        return false;
    }

private:
    void report(const QString& text) {
        QMessageBox::critical(activeWindow(), applicationName(), text);
    }
};

}  // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(trovane::kApplicationTitle));
    // The display resolution that annotation text heights refer to, read once.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        trovane::ScreenDpiX = qRound(screen->logicalDotsPerInchX());
        trovane::ScreenDpiY = qRound(screen->logicalDotsPerInchY());
    }
    trovane::CreateForms();
    trovane::fMain->show();
    const int rc = QApplication::exec();
    trovane::DestroyForms();
    return rc;
}
