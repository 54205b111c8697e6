#pragma once

#include <QObject>
#include <QString>

namespace testsupport {

// The widget named `name` under `parent`, found by object name; a missing one ends the test
// program at once with the name, so a renamed widget is never mistaken for a passing check.
template <typename T> T* child(const QObject& parent, const char* name)
{
    T* w = parent.findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no widget %s under %s", name, qPrintable(parent.objectName()));
    return w;
}

} // namespace testsupport
