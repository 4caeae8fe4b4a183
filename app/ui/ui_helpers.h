#pragma once
// Small helpers every window uses to make its named controls.

#include <QObject>
#include <QString>
#include <QVariant>

namespace trovane {

// The dynamic property that keeps the VCL class a control stands for, so that the language
// files' per-class rules reach it.
inline constexpr const char* kVclClassProperty = "vclClass";

// A new child control named Name that stands for the VCL class VclClass.
template <class W, class Parent>
W* make_control(Parent* parent, const char* name, const char* vcl_class) {
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setProperty(kVclClassProperty, QString::fromLatin1(vcl_class));
    return w;
}

}  // namespace trovane
