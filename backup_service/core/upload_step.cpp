#include "backup_service/core/upload_step.h"

#include "backup_service/core/cloud_settings.h"
#include "backup_service/core/run_controller.h"
#include "backup_service/core/sftp_client.h"
#include "common/settings_file.h"

#include <QFile>
#include <stdexcept>

namespace {

class ArchiveOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The log would otherwise read the same after a failed upload as after a good one.
QString failedLine(const QString& message) {
    return QStringLiteral("Buluta Yükleme Başarısız: ") + message;
}

} // namespace

bool UploadStep::BitBtn3Click() {
    const StepEnvironment& env = m_deps.env;
    TSFTPClient& sftp = *m_deps.sftp;
    RunController& runs = *m_deps.runs;

    m_failure.clear();
    // A status line " - " + message that ends the step before it connects.
    const auto skip = [&](const QString& message) {
        env.status(QStringLiteral(" - ") + message);
        m_failure = message;
        return false;
    };
    env.gate();
    if (!m_deps.isOnline())
        return skip(
            QStringLiteral("Bulut için Internet bağlantınız bulunmuyor. İşlem İptal Edildi"));
    // Sending what an earlier run left would replace the good remote copy with a stale one.
    if (runs.backupFailed())
        return skip(QStringLiteral("Yedekleme başarısız olduğu için buluta yükleme yapılmadı."));
    const SettingsFile settings(SettingsFile::pathIn(env.workingDirectory));
    const auto read = readCloudSettings(settings);
    if (const QString* problem = std::get_if<QString>(&read))
        return skip(*problem);
    const CloudSettings& cloud = std::get<CloudSettings>(read);

    env.status(QStringLiteral(" - Sunucu Bağlantı Kimlikleri kontrol edildi."));
    env.processEvents();
    const QString archivePath = env.workingDirectory + QStringLiteral("/db/") +
                                runs.storeIdentifier() + QStringLiteral(".zip");
    env.processEvents();
    env.status(QStringLiteral(" - Yedek Dosya kontrol ediliyor."));
    env.processEvents();
    env.status(QStringLiteral(" - Sunucuya Bağlanıtı deneniyor."));

    sftp.DebugMode = true;
    sftp.OnTransferProgress = [this](TSFTPClient&, const QString& name, quint64 done,
                                     quint64 total) { m_deps.transferProgress(name, done, total); };
    sftp.OnAuthFailed = [this](TSSH2Client&, bool& go) { m_deps.authFailed(go); };
    sftp.OnCantChangeStartDir = [this](TSSH2Client&, bool& go) { m_deps.cantChangeStartDir(go); };
    sftp.OnKeybdInteractive = [this](TSSH2Client&, QString& pw) { m_deps.keybdInteractive(pw); };
    env.processEvents();

    env.status(QStringLiteral(" - libssh2 ver: ") + sftp.LibraryVersion());
    env.status(QStringLiteral(" - version: ") + sftp.Version());

    sftp.UserName = cloud.userName;
    sftp.Password = cloud.password;
    sftp.Host = cloud.host;
    sftp.Port = cloud.port;
    sftp.KeepAlive = true;
    sftp.KeepAliveTimeOut = 5000;
    sftp.AddressFamily = TAddressFamily::IPv4;
    sftp.AuthModes = amTryAll;
    sftp.HostKeyFingerprint = cloud.hostKeyFingerprint;
    sftp.KnownHostsPath = env.workingDirectory + QStringLiteral("/known_hosts");
    sftp.SetWriteBufferLen(cloud.writeUnit);

    env.status(QStringLiteral(" - Sunucuya Bağlanıyor."));
    env.log(QStringLiteral("Buluta Yükleme Başladı"));
    env.processEvents();

    QString connectError;
    try {
        sftp.Connect(QString::fromLatin1(kRemoteFolder));
        sftp.List();
        if (!sftp.Connected()) {
            const QString refused = QStringLiteral(
                "Sunucuya Bağlanılamıyor. Internet erişiminizin olduğunu kontrol edin.");
            env.status(QStringLiteral(" - ") + refused);
            m_failure = refused;
            env.log(failedLine(refused));
            return false;
        }
        env.status(QStringLiteral(" - ") + sftp.GetSessionMethodsStr());
        sftp.List();
        env.status(QStringLiteral(" - Sunucuya Bağlandı"));
    } catch (const ESSH2Exception& e) {
        env.status(QStringLiteral(" - ") + e.message());
        connectError = e.message();
    }
    env.processEvents();
    if (!sftp.Connected()) {
        env.status(QStringLiteral(" - Sunucuya Bağlanılamadı. İşlme İptal edildi."));
        m_failure = connectError;
        env.log(failedLine(connectError));
        env.processEvents();
        return false;
    }

    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        // The session is not left open behind an error the user sees in a box.
        sftp.Disconnect();
        throw ArchiveOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                                   .arg(archivePath, archive.errorString())
                                   .toStdString());
    }

    bool completed = false;
    QString transferError;
    std::exception_ptr pending;
    try {
        const int slot = runs.slot();
        if (slot == 1 || slot == 2) {
            try {
                env.status(QStringLiteral(" - Dosya gönderilmeye başlandı.."));
                sftp.PutReplacing(archive, QString::fromLatin1(kRemoteFolder) +
                                               runs.storeIdentifier() + u'-' +
                                               QString::number(slot) + QStringLiteral(".zip"));
                sftp.List();
                runs.transferCompleted();
                completed = true;
            } catch (const ESSH2Exception& e) {
                env.status(QStringLiteral(" - ") + e.message());
                transferError = e.message();
            }
        }
    } catch (const std::exception& e) {
        pending = std::current_exception();
        transferError = QString::fromLocal8Bit(e.what());
    } catch (...) {
        pending = std::current_exception();
    }

    if (completed)
        env.status(QStringLiteral(" - Dosya Başarıyla Buluta Yedeklendi"));
    else if (!transferError.isEmpty())
        env.log(failedLine(m_failure = transferError));
    env.log(QStringLiteral("Buluta Yükleme Bitti"));
    // The archive file closes when it goes out of scope, also when Disconnect throws.
    sftp.Disconnect();
    // Only a checked, complete transfer counts as the store's last backup.
    if (completed)
        m_deps.recordLastBackup(env.clock->now());
    if (pending)
        std::rethrow_exception(pending);
    env.processEvents();
    return completed;
}
