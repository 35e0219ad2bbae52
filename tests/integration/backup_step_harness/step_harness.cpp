/*
 * Builds the trace a backup step is expected to leave and runs the step against a recording
 * Window, turning each exception it throws into an Outcome. Window records its status, log,
 * event-loop and gate calls in one ordered list, so a test compares it whole with the list
 * expectedTrace builds. The compression double copies its source before packing, so a test can see
 * what lay at the backup path at that moment.
 */
#include "step_harness.h"

#include "cloud/zip_writer.h"
#include "common/settings_file.h"

#include <QFile>
#include <QFileInfo>

namespace fbtest {

// The stamp is the moment of Window's FixedClock, so every status line the step writes in a test
// starts with the same text.
QString statusOf(const QString& message) {
    return QStringLiteral("status:13-12-2026 09:50:17") + message;
}

QStringList expectedTrace(bool completed, const QString& archive, bool archived) {
    QStringList t{QStringLiteral("gate"),
                  QStringLiteral("log:Yedekleme Başladı"),
                  statusOf(QStringLiteral(" - Yedekleme için DB bakımı yapılıyor...")),
                  QStringLiteral("events"),
                  statusOf(QStringLiteral(" - Local Yedekleme Başlıyor..")),
                  QStringLiteral("events")};
    // Only a completed request adds the two backup success lines; the packing lines that follow
    // come in every case, failed or not.
    if (completed)
        t << statusOf(QStringLiteral(" - Backup Adresine Yedeklendi."))
          << statusOf(QStringLiteral(" - Local Yedekleme İşlemi Başarıyla Gerçekleştirildi."));
    t << statusOf(QStringLiteral(" - Sıkıştırma işlemi Başladı")) << QStringLiteral("events")
      << QStringLiteral("zip:") + archive + QStringLiteral(" <- ") + QFileInfo(archive).path() +
             QStringLiteral("/2013.fbk")
      << statusOf(QStringLiteral(" - Sıkıştırma işlemi Bitti")) << QStringLiteral("events");
    // The success log line needs a completed request and a complete archive: with the compression
    // returning false, the trace stops at the last "events" without it.
    if (completed && archived)
        t << QStringLiteral("log:Yedekleme Başarıyla Bitti");
    t << QStringLiteral("events");
    return t;
}

Window::Window(const QString& directory)
    : context{*this, clock, directory}, packedCopy(directory + QStringLiteral("/packed-copy.fbk")) {
}

CreateZipfileFunction Window::compression(bool result) {
    return [this, result](const QString& archive, const QString& source) {
        trace << QStringLiteral("zip:") + archive + QStringLiteral(" <- ") + source;
        // QFile::copy does not overwrite an existing file, so the old copy is removed first;
        // otherwise a second packing would keep the first copy and packed would be false.
        QFile::remove(packedCopy);
        packed = QFile::copy(source, packedCopy);
        // A false result short-circuits, so the real writer is never called and no archive is
        // written.
        return result && CreateZipfile(archive, source);
    };
}

QByteArray contents(const QString& path) {
    QFile f(path);
    // A missing or unreadable file yields empty bytes, which tests compare like any content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Outcome runStep(Window& window, Tdm1& dm1, const QString& storeId, bool zipResult,
                const std::string& systemClientLibrary) {
    BackupStep step(window.context, dm1, window.compression(zipResult), systemClientLibrary);
    try {
        step.run(storeId, SettingsSnapshot(
                              SettingsFile(SettingsFile::pathIn(window.context.workingDirectory))));
    } catch (const firebird::MissingSettingError& e) {
        return {QStringLiteral("setting"), QString::fromLocal8Bit(e.what())};
    } catch (const firebird::LoadError& e) {
        return {QStringLiteral("load"), QString::fromLocal8Bit(e.what())};
    } catch (const firebird::Error& e) {
        return {QStringLiteral("firebird"), QString::fromLocal8Bit(e.what())};
    } catch (const ArchiveError& e) {
        // Archive errors are decoded as UTF-8; the Firebird errors above use the local 8-bit
        // encoding.
        return {QStringLiteral("archive"), QString::fromUtf8(e.what())};
    }
    return {};
}

} // namespace fbtest
