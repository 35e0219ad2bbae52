#include "mobile_server/core/operations_log.h"

#include <QDir>
#include <QFile>

OperationsLog::OperationsLog(const QString& workingDirectory, const Clock& clock,
                             std::function<void(const QString&)> errorLine)
    : m_clock(clock), m_errorLine(std::move(errorLine)),
      m_path(QDir(workingDirectory).filePath(QLatin1String(kFileName))) {}

void OperationsLog::write(const QString& event) {
    const QString line = localeformat::timestampText(m_clock.now()) + u' ' + event;
    std::lock_guard lock(m_mutex);
    m_errorLine(line);
    if (m_fileFailed)
        return;
    // Created at the first line, so a server that never serves leaves no file behind.
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_fileFailed = true;
        m_errorLine(QStringLiteral("cannot write %1, session lines go to standard error only: %2")
                        .arg(m_path, file.errorString()));
        return;
    }
    file.write(line.toUtf8() + "\r\n");
}
