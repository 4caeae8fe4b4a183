/*
 * Puts translated texts onto the controls of a window and loads Qt's own translations for the same
 * language. Each parsed text names a component and a property; the component is looked up by
 * object name, its VCL class decides whether it takes that property, and a setter matching its Qt
 * type writes the value. Texts that find no target are dropped without stopping the rest. The Qt
 * catalogue is handled apart from this, with one translator installed at a time.
 */
#include "app/ui/lang_apply.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMetaProperty>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QToolButton>
#include <QTranslator>
#include <QVariant>
#include <QWidget>

#include <initializer_list>
#include <memory>

#include "app/cp1252.h"
#include "app/langs.h"

namespace trovane {
namespace {

constexpr const char* kVclClass = "vclClass";

// The VCL classes the language texts reach, by the base class a descendant counts as.
const char* vcl_base(const std::string& cls) {
    if (cls == "TBitBtn") return "TButton";
    return nullptr;
}

// Tries the class itself and then its base: "TBitBtn" is not in a list holding "TButton", so the
// call repeats with "TButton" and succeeds. A class without a base ends the search.
bool is_a(const std::string& cls, std::initializer_list<const char*> classes) {
    for (const char* c : classes) {
        if (cls == c) return true;
    }
    const char* base = vcl_base(cls);
    return base != nullptr && is_a(base, classes);
}

QString decode(const std::string& value) {
    // Language values are Windows-1252 bytes, so they pass through UTF-8 before Qt sees them.
    const std::string utf8 = Cp1252ToUtf8(value);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Component names compare without regard to case; direct children come before grandchildren,
// as QObject::findChild searches.
QObject* find_component(QObject* parent, const QString& name) {
    const QObjectList& children = parent->children();
    for (QObject* child : children) {
        if (child->objectName().compare(name, Qt::CaseInsensitive) == 0) return child;
    }
    for (QObject* child : children) {
        if (QObject* found = find_component(child, name)) return found;
    }
    return nullptr;
}

bool set_text_property(QObject* obj, const char* name, const QString& text) {
    // The property must be declared and writable. Without this test setProperty would attach a new
    // dynamic property to the object and the text would show nowhere.
    const int index = obj->metaObject()->indexOfProperty(name);
    if (index < 0 || !obj->metaObject()->property(index).isWritable()) return false;
    return obj->setProperty(name, text);
}

bool set_caption(QObject* obj, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(obj)) {
        // A VCL label never renders markup: "<Datum:" must show as it stands.
        if (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))
            label->setTextFormat(Qt::PlainText);
        label->setText(text);
        return true;
    }
    if (auto* box = qobject_cast<QGroupBox*>(obj)) {
        box->setTitle(text);
        return true;
    }
    if (auto* menu = qobject_cast<QMenu*>(obj)) {
        menu->setTitle(text);
        return true;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(obj)) {
        button->setText(text);
        return true;
    }
    if (auto* action = qobject_cast<QAction*>(obj)) {
        action->setText(text);
        return true;
    }
    // A panel may be any widget: take its text, else its title.
    return set_text_property(obj, "text", text) || set_text_property(obj, "title", text);
}

bool set_hint(QObject* obj, const QString& text) {
    if (auto* widget = qobject_cast<QWidget*>(obj)) {
        widget->setToolTip(text);
        return true;
    }
    // Actions are not widgets and need their own branch; a menu is a widget and is served by the
    // one above.
    if (auto* action = qobject_cast<QAction*>(obj)) {
        action->setToolTip(text);
        return true;
    }
    return false;
}

bool set_items(QObject* obj, const std::string& value) {
    auto* combo = qobject_cast<QComboBox*>(obj);
    if (combo == nullptr) return false;
    // Filling a VCL combo box from code fires no change event.
    const QSignalBlocker blocker(combo);
    // Read before clear(), which resets the selection. An empty list skips the refill, so the
    // present items and selection stay.
    const int index = combo->currentIndex();
    TItems_string list;
    SplitList(value, list);
    if (list.Count > 0) {
        combo->clear();
        for (int i = 0; i < list.Count; ++i)
            combo->addItem(decode(list.Items[static_cast<std::size_t>(i)]));
    }
    // The selection is kept by position, not by text. Index 2 survives a new list of three items,
    // while index 3 would lie outside it and becomes no selection.
    combo->setCurrentIndex(index < combo->count() ? index : -1);
    return true;
}

}  // namespace

std::string VclClassOf(const QObject* obj) {
    if (obj == nullptr) return {};
    // An explicit class wins over the Qt type. This is how a control whose Qt type is not listed
    // below, such as a frame acting as a panel, can still take part in the rules.
    const QVariant cls = obj->property(kVclClass);
    if (cls.isValid()) return cls.toString().toStdString();
    if (qobject_cast<const QPushButton*>(obj)) return "TButton";
    if (qobject_cast<const QCheckBox*>(obj)) return "TCheckBox";
    if (qobject_cast<const QRadioButton*>(obj)) return "TRadioButton";
    if (qobject_cast<const QToolButton*>(obj)) return "TSpeedButton";
    if (qobject_cast<const QLabel*>(obj)) return "TLabel";
    if (qobject_cast<const QGroupBox*>(obj)) return "TGroupBox";
    if (qobject_cast<const QComboBox*>(obj)) return "TComboBox";
    if (qobject_cast<const QMenu*>(obj) || qobject_cast<const QAction*>(obj)) return "TMenuItem";
    return {};
}

bool ApplyLangText(QWidget* Form, const TLangText& Text) {
    if (Form == nullptr) return false;
    // An empty component name means the window itself, which takes a caption but no hint or items.
    if (Text.Component.empty()) {
        if (Text.Property != lpCaption) return false;
        Form->setWindowTitle(decode(Text.Value));
        return true;
    }
    QObject* obj = find_component(Form, QString::fromStdString(Text.Component));
    if (obj == nullptr) return false;
    // The class is checked before any setter runs, so a text for an unsuitable control is refused
    // even where the Qt widget could show it. A "TLabel", for instance, takes a caption but no
    // hint.
    const std::string cls = VclClassOf(obj);
    switch (Text.Property) {
    case lpCaption:
        if (!is_a(cls, {"TButton", "TLabel", "TCheckBox", "TGroupBox", "TRadioButton", "TMenuItem",
                        "TPanel", "TAction"}))
            return false;
        return set_caption(obj, decode(Text.Value));
    case lpHint:
        if (!is_a(cls, {"TButton", "TCheckBox", "TRadioButton", "TPanel", "TToolButton", "TImage",
                        "TListView", "TImagingView", "TSpeedButton"}))
            return false;
        return set_hint(obj, decode(Text.Value));
    case lpItems:
        if (!is_a(cls, {"TComboBox"})) return false;
        return set_items(obj, Text.Value);
    }
    return false;
}

void ApplyLanguage(TLangs& langs, const std::string& LangName, const std::string& Section,
                   QWidget* Form) {
    // The result for each text is ignored, so a name this window does not have leaves the
    // following texts unaffected.
    langs.Apply(LangName, Section, [Form](const TLangText& text) { ApplyLangText(Form, text); });
}

bool ApplyQtTranslations(const std::string& LangName) {
    // One catalogue at a time, kept for the program's life once installed.
    static QTranslator* installed = nullptr;
    // The old catalogue goes before the new language is looked up. Switching to English or to an
    // unknown name thus ends with Qt's built-in texts and not with those of the previous language.
    if (installed != nullptr) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    const QString name = QString::fromStdString(LangName).trimmed();
    QLocale::Language language = QLocale::AnyLanguage;
    // Starts after the C locale and stops at the first match. Either the English or the native
    // name will do, so "German" and "Deutsch" both find the same language.
    for (int l = QLocale::C + 1; l <= QLocale::LastLanguage; ++l) {
        const auto candidate = static_cast<QLocale::Language>(l);
        if (QLocale::languageToString(candidate).compare(name, Qt::CaseInsensitive) == 0 ||
            QLocale(candidate).nativeLanguageName().compare(name, Qt::CaseInsensitive) == 0) {
            language = candidate;
            break;
        }
    }
    if (language == QLocale::AnyLanguage || language == QLocale::English) return false;
    // Owned here until it is installed, so both failure returns below free it. After release() the
    // static pointer owns it and the next call deletes it.
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"), folder))
        return false;
    if (!QCoreApplication::installTranslator(translator.get())) return false;
    installed = translator.release();
    return true;
}

}  // namespace trovane
