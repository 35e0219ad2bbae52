#include "backup_service/gui/style.h"

#include "backup_service/gui/resources.h"
#include "common_gui/dialogs.h"

#include <QApplication>
#include <QFile>

void applyStyle(QApplication& app, const QString& name, Dialogs& dialogs) {
    registerResources();
    QFile sheet(QStringLiteral(":/styles/") + name.toUpper());
    if (!sheet.open(QIODevice::ReadOnly)) {
        dialogs.error(nullptr, QStringLiteral("Style '%1' not found").arg(name));
        return;
    }
    app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}
