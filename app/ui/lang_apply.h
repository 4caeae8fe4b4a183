#pragma once
// Applying a language file's texts to the controls of a window.

#include <string>

class QObject;
class QWidget;

namespace trovane {

class TLangs;
struct TLangText;

// The VCL class the language rules see for obj: its dynamic property "vclClass" ("TButton",
// "TBitBtn", "TLabel", "TSpeedButton", ...), else one that follows from its Qt type.
std::string VclClassOf(const QObject* obj);

// Applies section Section of language LangName to Form and its children through
// langs.Apply: "Caption" sets the window title; "<name>.Caption", ".Hint" and ".Items" reach
// the child (widget, menu or action) of that objectName, compared without regard to case,
// when its VCL class takes that property. Anything else is ignored silently.
void ApplyLanguage(TLangs& langs, const std::string& LangName, const std::string& Section,
                   QWidget* Form);

// One parsed text onto Form; false when it reached nothing.
bool ApplyLangText(QWidget* Form, const TLangText& Text);

}  // namespace trovane
