#include "backup_service/core/backup_step.h"
#include "common/store_layout.h"

#include "cloud/archive_check.h"
#include "cloud/cloud_settings.h"
#include "common/firebird_backup.h"
#include "common/firebird_restore.h"
#include "common/firebird_settings.h"

#include <QFile>
#include <QScopeGuard>
#include <QStringList>

#include <exception>
#include <utility>

BackupStep::BackupStep(const RunContext& context, Tdm1& dm1, CreateZipfileFunction createZipfile,
                       std::string systemClientLibrary)
    : m_context(context), m_dm1(dm1), m_createZipfile(std::move(createZipfile)),
      m_systemClientLibrary(std::move(systemClientLibrary)) {}

void BackupStep::requestBackup(const SettingsSnapshot& settings) {
    const QString directory = m_context.workingDirectory;
    const firebird::Client& client = firebird::Client::load({directory, m_systemClientLibrary});
    FirebirdBackupRequest request;
    request.password = firebird::administratorPassword(settings);
    const StoreLayout layout(directory);
    request.database = layout.database();
    request.backupFile = layout.backupFile();
    const bool verifying = verificationWanted(settings);
    firebirdrestore::VerboseTableRows written;
    // The window's progress handler drops the verbose lines; a verification keeps the rows
    // written per table, read from the one snapshot the backup saw.
    request.progress = [&](const QString& line) {
        if (verifying)
            written.add(line);
    };
    runFirebirdBackup(client, request);
    if (!verifying)
        return;
    if (beforeVerification)
        beforeVerification(request.backupFile);
    try {
        verify(client, request.password, written.rows());
    } catch (const VerificationError& e) {
        const QString reason = QString::fromStdString(e.what());
        m_context.status(QStringLiteral(" - Yedek doğrulaması başarısız: ") + reason);
        m_context.view.writeLog(QStringLiteral("Yedek Doğrulaması Başarısız: ") + reason);
        throw;
    }
}

void BackupStep::verify(const firebird::Client& client, const QString& password,
                        const std::map<QString, quint64>& written) {
    m_context.status(
        QStringLiteral(" - Yedek doğrulanıyor: geçici veritabanına geri yükleniyor..."));
    m_context.view.letEventsThrough();
    const StoreLayout layout(m_context.workingDirectory);
    const QString temporary = layout.backupFile() + QStringLiteral(".dogrula.fdb");
    QFile::remove(temporary);
    // The server's file; the service may remove it since it writes in db/ itself.
    const auto removeTemporary = qScopeGuard([&] { QFile::remove(temporary); });
    if (written.empty())
        throw VerificationError("yedeğin çıktısında hiç tablo yok");
    FirebirdRestoreRequest restore;
    restore.password = password;
    restore.backupFile = layout.backupFile();
    restore.database = temporary;
    firebirdrestore::TableRows counted;
    try {
        runFirebirdRestore(client, restore);
        counted = firebirdrestore::countRows(client, QStringLiteral("localhost:") + temporary,
                                             password, written);
    } catch (const firebird::Error& e) {
        throw VerificationError((QStringLiteral("yedek geri yüklenemedi: ") +
                                 QString::fromLocal8Bit(e.what()).trimmed())
                                    .toStdString());
    }
    QStringList differences;
    quint64 rows = 0;
    for (const auto& [table, count] : written) {
        rows += count;
        if (counted[table] != count)
            differences << QStringLiteral("%1: yedekte %2, geri yüklenende %3 satır")
                               .arg(table)
                               .arg(count)
                               .arg(counted[table]);
    }
    if (!differences.isEmpty())
        throw VerificationError(differences.join(QStringLiteral("; ")).toStdString());
    m_context.status(
        QStringLiteral(" - Yedek doğrulandı: %1 tablo, %2 satır.").arg(written.size()).arg(rows));
}

void BackupStep::run(const QString& storeId, const SettingsSnapshot& settings) {
    m_context.view.gate();
    m_dm1.closeConnection();
    m_context.view.writeLog(QStringLiteral("Yedekleme Başladı"));
    m_context.status(QStringLiteral(" - Yedekleme için DB bakımı yapılıyor..."));
    m_context.view.letEventsThrough();
    m_context.status(QStringLiteral(" - Local Yedekleme Başlıyor.."));

    std::exception_ptr failure;
    try {
        requestBackup(settings);
    } catch (...) {
        failure = std::current_exception();
    }

    // Whether or not the request completed: whatever lies at db/2013.fbk is packed.
    m_context.view.letEventsThrough();
    if (!failure) {
        m_context.status(QStringLiteral(" - Backup Adresine Yedeklendi."));
        m_context.status(QStringLiteral(" - Local Yedekleme İşlemi Başarıyla Gerçekleştirildi."));
    }
    m_context.status(QStringLiteral(" - Sıkıştırma işlemi Başladı"));
    m_context.view.letEventsThrough();
    const StoreLayout layout(m_context.workingDirectory);
    const QString archive = layout.archive(storeId);
    const QString backupFile = layout.backupFile();
    const bool packed = m_createZipfile(archive, backupFile);
    m_context.status(QStringLiteral(" - Sıkıştırma işlemi Bitti"));
    m_context.view.letEventsThrough();
    // A full disk or an old archive that could not be replaced must not pass for this run's.
    if (!failure && (!packed || !archiveHoldsFile(archive, backupFile)))
        failure = std::make_exception_ptr(ArchiveError(
            QStringLiteral("Yedek arşivi %1 eksiksiz yazılamadı; buluta yükleme yapılmayacak.")
                .arg(archive)
                .toStdString()));
    if (!failure)
        m_context.view.writeLog(QStringLiteral("Yedekleme Başarıyla Bitti"));
    m_context.view.letEventsThrough();
    if (failure)
        std::rethrow_exception(failure);
}
