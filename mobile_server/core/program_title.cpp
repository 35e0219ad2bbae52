#include "mobile_server/core/program_title.h"

QString programTitle(const QString& programPath) {
    QString name = programPath.sliced(programPath.lastIndexOf(u'/') + 1);
    name.truncate(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
    return name.left(1) + name.sliced(std::min<qsizetype>(1, name.size())).toLower();
}
