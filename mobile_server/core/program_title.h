#pragma once

#include <QString>

// The application's title as the platform makes it when a program sets none: the program file's
// name without its folder, cut at its first dot, every character after the first in lower case
// ("QDSUNUCU.EXE" gives "Qdsunucu", "qdsunucu" stays). Message boxes carry it as their caption.
QString programTitle(const QString& programPath);
