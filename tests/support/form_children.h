#pragma once

#include <QObject>
#include <QtGlobal>

// A window's control by its object name, as the fixed names are kept; a missing one ends the
// test at once rather than crash later.
template <typename W> W* child(const QObject& form, const char* name) {
    auto* w = form.findChild<W*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no control %s of type %s", name, W::staticMetaObject.className());
    return w;
}
