#pragma once
// The window tests' way to reach a named control.

#include <gtest/gtest.h>

#include <QLatin1String>
#include <QObject>

namespace trovane::testkit {

// The child of `form` with that objectName; a test failure (and nullptr) when there is none.
template <class T>
T* child(QObject* form, const char* name) {
    T* w = form->findChild<T*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

}  // namespace trovane::testkit
