#include "backup_service/gui/resources.h"

#include <QtGlobal>

void registerResources() {
    Q_INIT_RESOURCE(resources);
}
