#include "backup_service/core/backup_step.h"
#include "common/store_layout.h"

#include "backup_service/core/archive_check.h"
#include "backup_service/core/firebird_backup.h"
#include "common/firebird_settings.h"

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
    // The window's progress handler: the verbose lines are read and dropped.
    request.progress = [](const QString&) {};
    runFirebirdBackup(client, request);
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
