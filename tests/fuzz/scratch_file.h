#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

// The fuzz input as a file of this process, for readers that take a path; rewritten each call.
inline QString writeScratchFile(const char* name, const uint8_t* data, size_t size) {
    const QString path =
        QDir::tempPath() + QStringLiteral("/qd-%1-fuzz-%2").arg(QLatin1String(name)).arg(getpid());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    f.write(reinterpret_cast<const char*>(data), qint64(size));
    return path;
}
