// Any bytes as a downloaded backup archive: the check either refuses it with ArchiveFault or
// unpacks exactly the size it reports. In memory, through the code the file call goes through.
#include "cloud/archive_extract.h"

#include <QBuffer>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QBuffer archive;
    archive.setData(reinterpret_cast<const char*>(data), qsizetype(size));
    archive.open(QIODevice::ReadOnly);
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    try {
        const quint64 unpacked = extractOnlyEntry(archive, QStringLiteral("2013.fbk"), target,
                                                  QStringLiteral("2013.fbk"));
        if (quint64(target.size()) != unpacked)
            std::abort();
    } catch (const ArchiveFault&) {
    }
    return 0;
}
