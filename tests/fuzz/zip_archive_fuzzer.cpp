// Any bytes as a downloaded backup archive: the check either refuses it with ArchiveFault and
// leaves no unpacked file, or unpacks exactly the size it reports.
#include "backup_service/core/archive_extract.h"
#include "scratch_file.h"

#include <QFileInfo>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString archive = writeScratchFile("zip-archive", data, size);
    const QString target = archive + QStringLiteral(".fbk");
    try {
        const quint64 unpacked = extractOnlyEntry(archive, QStringLiteral("2013.fbk"), target);
        if (quint64(QFileInfo(target).size()) != unpacked)
            std::abort();
        QFile::remove(target);
    } catch (const ArchiveFault&) {
        if (QFileInfo::exists(target))
            std::abort();
    }
    return 0;
}
