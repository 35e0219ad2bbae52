#include "backup_service/gui/style.h"

#include "backup_service/gui/dialogs.h"

#include <QApplication>
#include <QFile>

// The look is linked in from a static library, so its resource needs registering.
static void registerStyles() {
    Q_INIT_RESOURCE(resources);
}

void applyStyle(QApplication& app, const QString& name, Dialogs& dialogs) {
    registerStyles();
    QFile sheet(QStringLiteral(":/styles/") + name.toUpper());
    if (!sheet.open(QIODevice::ReadOnly)) {
        dialogs.error(nullptr, QStringLiteral("Style '%1' not found").arg(name));
        return;
    }
    app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}
