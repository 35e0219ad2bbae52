/*
 * Sets only the application name, and never a display name.
 */
#include "backup_service/gui/application_title.h"

#include <QCoreApplication>

void setApplicationTitle() {
    QCoreApplication::setApplicationName(QStringLiteral("Quendra Bulut Yedek Servisi"));
}
