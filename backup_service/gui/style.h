#pragma once

#include <QString>

class QApplication;
class Dialogs;

// Applies a named look carried inside the program; an unknown name shows an error box and
// leaves the default look.
void applyStyle(QApplication& app, const QString& name, Dialogs& dialogs);
