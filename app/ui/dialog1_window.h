#pragma once
// The overwrite prompt (TfDialog1).

#include <QDialog>
#include <QString>

#include <string>

#include "app/save_options.h"

class QLabel;
class QPushButton;

namespace trovane {

// The overwrite prompt: "Yes", "No", "Yes for all", "No for all". Closing it by its close box
// or Esc answers "No", so an unanswered question never overwrites a file. It only asks: what
// the answers mean for the next targets is kept by the run's TOverwritePrompt.
class TfDialog1 : public QDialog {
    Q_OBJECT
public:
    explicit TfDialog1(QWidget* parent = nullptr);

    // Writes the question into Label1, shows the prompt modally and answers what was chosen
    // (oaNo when it was closed).
    TOverwriteAnswer Ask(const std::string& Question);
    TOverwriteAnswer LastAnswer() const { return m_answer; }
    // The four button captions; the run sets them from its own labels at every start.
    void SetButtonCaptions(const std::string& Yes, const std::string& YesForAll,
                           const std::string& No, const std::string& NoForAll);

    QLabel* Label1 = nullptr;
    QPushButton* Button1 = nullptr;  // "Yes"
    QPushButton* Button2 = nullptr;  // "No"
    QPushButton* Button3 = nullptr;  // "Yes for all"
    QPushButton* Button4 = nullptr;  // "No for all"

public slots:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void reject() override;

private:
    void create_widgets();
    void create_layout();
    void connect_signals();
    void answer(TOverwriteAnswer A);

    TOverwriteAnswer m_answer = oaNo;
};

}  // namespace trovane
