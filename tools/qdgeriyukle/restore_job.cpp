/*
 * Restores a store's Firebird database from a slot archive, either a local file or one fetched
 * from the cloud server, and reports what it did in a Summary. connect() and list() read the
 * store's settings again on each call. They turn every library error into a RestoreFailure through
 * fail(), so callers see a single exception type. run() works only on temporary names beside the
 * target, and each step feeds the next: the received archive, its plain ZIP, the extracted backup
 * and the restored database. A scope guard removes those files on any exit, and the target's name
 * is taken only by the final rename.
 */
#include "tools/qdgeriyukle/restore_job.h"

#include "cloud/age/age_error.h"
#include "cloud/age/identity_file.h"
#include "cloud/archive_extract.h"
#include "cloud/cloud_login.h"
#include "cloud/cloud_settings.h"
#include "cloud/download_to_file.h"
#include "cloud/slot_names.h"
#include "cloud/store_identifier.h"
#include "common/firebird_settings.h"
#include "common/settings_file.h"
#include "common/store_layout.h"
#include "tools/qdgeriyukle/archive_decryption.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Every failing step ends here, so run() and its helpers raise only RestoreFailure; toStdString
// encodes the message as UTF-8.
[[noreturn]] void fail(const QString& text) {
    throw RestoreFailure(text.toStdString());
}

// Library exceptions carry their text in the local 8-bit encoding; trailing newlines and spaces
// are trimmed so the text fits inside the operator's message.
QString describe(const std::exception& e) {
    return QString::fromLocal8Bit(e.what()).trimmed();
}

// The server's user writes the database; its refusal reads like any I/O error.
QString withFolderHint(const QString& serverText, const QString& folder) {
    // Leaving out the first letter lets the case-sensitive test match both "Permission" and
    // "permission". A text with neither marker comes back unchanged; otherwise the hint naming the
    // folder is appended on a new line.
    if (!serverText.contains(QStringLiteral("I/O error"), Qt::CaseInsensitive) &&
        !serverText.contains(QStringLiteral("ermission")))
        return serverText;
    return serverText +
           QStringLiteral("\nFirebird sunucusu kendi kullanıcısıyla (firebird) çalışır: %1 "
                          "klasörü bu kullanıcı tarafından yazılabilir olmalı (örneğin chown "
                          "firebird:firebird %1).")
               .arg(folder);
}

} // namespace

// The store folder is the settings file's folder made absolute; it is passed to cloudLogin and to
// the Firebird client loader.
RestoreJob::RestoreJob(Options options)
    : m_options(std::move(options)),
      m_storeFolder(QFileInfo(m_options.settingsFile).absolutePath()) {}

// Each call reads the settings file anew; a settings problem, which comes back as the QString
// alternative of the variant, stops the job before any network traffic.
std::unique_ptr<RemoteStore> RestoreJob::connect() {
    const SettingsSnapshot settings{SettingsFile(m_options.settingsFile)};
    const auto read = readCloudSettings(settings);
    if (const QString* problem = std::get_if<QString>(&read))
        fail(*problem);
    const CloudSettings& cloud = std::get<CloudSettings>(read);
    // The same check as the upload's: the key the store's service recorded, or the first seen.
    const RemoteLogin login = cloudLogin(cloud, m_storeFolder);
    // openStore is a test seam that by default makes a new cloud store; it is connected with the
    // unattended question handler, so a refused login ends the job instead of waiting for an
    // answer.
    std::unique_ptr<RemoteStore> store = openStore();
    say(QStringLiteral("Buluta bağlanılıyor: %1:%2").arg(cloud.host).arg(cloud.port));
    try {
        store->connect(login, m_questions);
    } catch (const CloudError& e) {
        fail(QStringLiteral("Buluta bağlanılamadı: ") + e.message());
    }
    // A connect() that throws nothing can still leave the store unconnected, and that case gets
    // its own message naming the login's folder.
    if (!store->connected())
        fail(QStringLiteral("Buluta bağlanılamadı: %1 klasörü açılamadı.").arg(login.folder));
    return store;
}

// The store number is checked before the listing, so a settings file without a valid
// BULUT/MAGAZA_NO fails without touching the server's folder.
std::vector<CloudArchive> RestoreJob::list(RemoteStore& store) {
    const SettingsSnapshot settings{SettingsFile(m_options.settingsFile)};
    const auto id = storeid::fromSettings(settings);
    if (!id)
        fail(QStringLiteral("Mağaza numarası (BULUT/MAGAZA_NO) eksik veya geçersiz: %1")
                 .arg(m_options.settingsFile));
    std::vector<RemoteEntry> entries;
    try {
        entries = store.list(slotnames::kFolder);
    } catch (const CloudError& e) {
        fail(QStringLiteral("Buluttaki yedekler listelenemedi: ") + e.message());
    }
    // Only this store's slot archives remain, newest first, as slotArchives sorts them.
    return slotArchives(entries, *id);
}

std::vector<CloudArchive> RestoreJob::listCloudArchives() {
    const std::unique_ptr<RemoteStore> store = connect();
    // The guard disconnects on a normal return and also when list() raises a RestoreFailure.
    const auto disconnect = qScopeGuard([&] { store->disconnect(); });
    return list(*store);
}

RestoreJob::Summary RestoreJob::run() {
    const QFileInfo target(m_options.target);
    const QString folder = target.absolutePath();
    const QString targetPath = target.absoluteFilePath();
    // An existing target needs --replace, and even then it is replaced only at the end, after the
    // check for other attachments.
    if (target.exists() && !m_options.replace)
        fail(QStringLiteral("Hedef veritabanı zaten var: %1. Üzerine yazılmaz; başka bir hedef "
                            "verin ya da --replace ile değiştirin (kullanımdayken "
                            "değiştirilmez).")
                 .arg(targetPath));
    // The temporary files are written in this folder, so it must exist before anything is fetched.
    if (!QFileInfo(folder).isDir())
        fail(QStringLiteral("Hedef klasör yok: %1").arg(folder));
    const SettingsSnapshot settings{SettingsFile(m_options.settingsFile)};
    QString password;
    try {
        // The administrator password is read before anything else, so a missing setting stops the
        // job before a download that would be wasted.
        password = firebird::administratorPassword(settings);
    } catch (const firebird::MissingSettingError& e) {
        fail(describe(e));
    }

    // Read before anything is fetched: a key file that does not parse stops the restore here.
    std::vector<AgeIdentity> identities;
    if (m_options.identityFile) {
        try {
            identities = ageidentityfile::read(*m_options.identityFile);
        } catch (const AgeError& e) {
            // An I/O error's message is shown as it stands; any other kind of error is prefixed
            // with the identity file's path.
            fail(e.kind() == AgeError::Kind::Io ? e.message()
                                                : QStringLiteral("Kimlik dosyası %1: %2")
                                                      .arg(*m_options.identityFile, e.message()));
        }
    }
    // Called as soon as the archive is known to be encrypted and before any download or
    // decryption, so a missing --kimlik stops the job with nothing written.
    const auto needIdentity = [&](const QString& archive) {
        if (identities.empty())
            fail(QStringLiteral("%1 şifreli (age): açmak için kimlik dosyası gerekir (--kimlik "
                                "DOSYA). Hiçbir şey geri yüklenmedi.")
                     .arg(archive));
    };

    // Everything is made beside the target under names of its own; the target's name is taken
    // only by a restored, validated and counted database.
    const QString downloaded = targetPath + QStringLiteral(".geriyukle.zip");
    // For a target /data/x.fdb the names are /data/x.fdb.geriyukle.zip, the same with .age added,
    // /data/x.fdb.geriyukle.fbk and /data/x.fdb.geriyukle.fdb. The encrypted download has a name
    // of its own so that decryption can write the plain ZIP to downloaded.
    const QString encryptedCopy = downloaded + QStringLiteral(".age");
    const QString backupFile = targetPath + QStringLiteral(".geriyukle.fbk");
    const QString restored = targetPath + QStringLiteral(".geriyukle.fdb");
    // Files left by an earlier run that was stopped are removed first; removing a missing file
    // does nothing.
    for (const QString& leftover : {downloaded, encryptedCopy, backupFile, restored})
        QFile::remove(leftover);
    // A decryption that was killed leaves its temporary file.
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        if (isDecryptionLeftover(name, QFileInfo(downloaded).fileName()))
            QFile::remove(QDir(folder).filePath(name));
    // The guard runs on every exit, success included. After the final rename, restored no longer
    // exists under its temporary name. A local archive is never in this list, so the operator's
    // own file is kept.
    const auto cleanUp = qScopeGuard([&] {
        for (const QString& file : {downloaded, encryptedCopy, backupFile, restored})
            QFile::remove(file);
    });

    Summary summary;
    // The archive as it came: a local file, or the download of either form.
    QString received;
    bool encrypted = false;
    // A local archive is read in place, and isAgeFile decides whether it must be decrypted.
    if (m_options.localArchive) {
        summary.archive = received = *m_options.localArchive;
        encrypted = isAgeFile(received);
        if (encrypted)
            needIdentity(received);
    } else {
        // The store stays connected only while the archive is chosen and downloaded; the guard
        // disconnects before decryption starts.
        const std::unique_ptr<RemoteStore> store = connect();
        const auto disconnect = qScopeGuard([&] { store->disconnect(); });
        const std::vector<CloudArchive> archives = list(*store);
        // With no slot option the first archive is taken, and it is the newest because list()
        // returns archives newest first. With a slot, the first archive of that slot is taken,
        // which is the newer form when both forms exist.
        const auto chosen = std::find_if(archives.begin(), archives.end(), [&](const auto& a) {
            return !m_options.slot || a.slot == *m_options.slot;
        });
        if (chosen == archives.end())
            fail(m_options.slot ? QStringLiteral("Bulutta %1. yedek yok.").arg(*m_options.slot)
                                : QStringLiteral("Bulutta bu mağazanın yedeği yok."));
        encrypted = chosen->encrypted();
        if (encrypted)
            needIdentity(chosen->remotePath);
        // An encrypted archive goes to encryptedCopy so the decryption below can write the plain
        // ZIP to downloaded.
        received = encrypted ? encryptedCopy : downloaded;
        say(QStringLiteral("İndiriliyor: %1 (%2 bayt, %3)")
                .arg(chosen->remotePath)
                .arg(chosen->size)
                .arg(chosen->modified.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))));
        try {
            downloadToFile(*store, chosen->remotePath, received,
                           [this](const QString&, quint64 done, quint64 total) {
                               downloadProgress(done, total);
                           });
        } catch (const CloudError& e) {
            fail(QStringLiteral("İndirme başarısız: ") + e.message());
        }
        summary.archive = chosen->remotePath;
        // afterDownload is a test seam that sees the received file before decryption or the
        // archive check.
        afterDownload(received);
    }
    // This is the size of the file as received, so it is the encrypted size when the archive was
    // encrypted.
    summary.archiveSize = quint64(QFileInfo(received).size());
    QString archive = received;
    if (encrypted) {
        // Every chunk authenticates before the ZIP reader sees a byte of the archive.
        say(QStringLiteral("Şifre çözülüyor: %1").arg(received));
        try {
            // decryptToNewFile writes the plain ZIP to downloaded, and its return value becomes
            // decryptedSize.
            summary.decryptedSize = quint64(decryptToNewFile(received, identities, downloaded));
        } catch (const AgeError& e) {
            fail(QStringLiteral("Şifre çözülemedi: ") + e.message());
        }
        // For a local archive encryptedCopy does not exist and this does nothing; the operator's
        // file stays.
        QFile::remove(encryptedCopy);
        archive = downloaded;
    }

    say(QStringLiteral("Arşiv denetleniyor ve açılıyor: %1").arg(archive));
    try {
        // Only the one entry name that slot archives hold is extracted, into backupFile; the
        // returned size is reported as backupSize.
        summary.backupSize = extractOnlyEntry(archive, slotnames::kEntryName, backupFile);
    } catch (const ArchiveFault& e) {
        fail(describe(e));
    }
    // The server reads the backup file as its own user.
    QFile::setPermissions(backupFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                          QFile::ReadOther);

    const firebird::Client* client = nullptr;
    try {
        // The client library is loaded using the store folder and the system library location from
        // the options; a load failure stops the job before the server is asked for anything.
        client = &firebird::Client::load({m_storeFolder, m_options.systemClientLibrary});
    } catch (const firebird::LoadError& e) {
        fail(QStringLiteral("Firebird istemci kitaplığı yüklenemedi: ") + describe(e));
    }
    FirebirdRestoreRequest request;
    request.password = password;
    request.backupFile = backupFile;
    request.database = restored;
    firebirdrestore::VerboseTableRows tables;
    // Every verbose line goes to tables, which later supplies the list of tables to count. Only
    // "data for table" lines reach the operator, reduced to the text after "table " and indented:
    // a line ending "data for table X" shows as "  X".
    request.progress = [&](const QString& line) {
        tables.add(line);
        if (line.contains(QStringLiteral("data for table")))
            say(QStringLiteral("  ") + line.section(QStringLiteral("table "), 1).trimmed());
    };
    say(QStringLiteral("Firebird sunucusu geri yüklüyor: %1").arg(restored));
    QElapsedTimer clock;
    clock.start();
    try {
        runFirebirdRestore(*client, request);
    } catch (const firebird::Error& e) {
        fail(QStringLiteral("Geri yükleme başarısız: ") + withFolderHint(describe(e), folder));
    }
    // Milliseconds become seconds: 2500 ms is reported as 2.5.
    summary.restoreSeconds = double(clock.elapsed()) / 1000;
    // The backup is no longer needed once the database exists, so it is removed before validation.
    QFile::remove(backupFile);

    say(QStringLiteral("Veritabanı doğrulanıyor."));
    clock.restart();
    // Validation reuses the same request, with the same password and database; only the progress
    // handler changes, and it now passes every line through.
    request.progress = [&](const QString& line) { say(QStringLiteral("  ") + line); };
    try {
        runFirebirdValidation(*client, request);
    } catch (const firebird::Error& e) {
        fail(QStringLiteral("Doğrulama başarısız: ") + describe(e));
    }
    summary.validationSeconds = double(clock.elapsed()) / 1000;

    // Row counting and the attachment check reach the databases through the server on this host,
    // as localhost:path.
    const QString server = QStringLiteral("localhost:");
    try {
        summary.rows =
            firebirdrestore::countRows(*client, server + restored, password, tables.rows());
    } catch (const firebird::Error& e) {
        fail(QStringLiteral("Satırlar sayılamadı: ") + describe(e));
    }

    // An existing target is replaced only when no other connection has it open. The fail() inside
    // the try raises RestoreFailure, which the firebird::Error handler does not catch, so its own
    // message survives.
    if (QFileInfo::exists(targetPath)) {
        try {
            const quint64 others =
                firebirdrestore::otherAttachments(*client, server + targetPath, password);
            if (others > 0)
                fail(
                    QStringLiteral("Hedef veritabanı kullanımda (%1 bağlantı): %2. Değiştirilmedi; "
                                   "bağlı programları kapatıp yeniden deneyin.")
                        .arg(others)
                        .arg(targetPath));
        } catch (const firebird::Error& e) {
            fail(QStringLiteral("Hedef veritabanı açılamadı, değiştirilmedi: %1: %2")
                     .arg(targetPath, describe(e)));
        }
    }
    // rename() replaces the old file in one step: the target's name never shows a half file.
    if (std::rename(QFile::encodeName(restored).constData(),
                    QFile::encodeName(targetPath).constData()) != 0)
        fail(QStringLiteral("%1, %2 adına taşınamadı: %3")
                 .arg(restored, targetPath, QString::fromLocal8Bit(std::strerror(errno))));
    return summary;
}
