#include "backup_service/core/upload_step.h"
#include "common/store_layout.h"

#include "backup_service/core/data_module.h"
#include "backup_service/core/run_controller.h"
#include "cloud/age/age_encrypting_source.h"
#include "cloud/age/age_error.h"
#include "cloud/cloud_login.h"
#include "cloud/cloud_settings.h"
#include "cloud/slot_names.h"
#include "common/settings_file.h"

#include <QFile>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

class ArchiveOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The log would otherwise read the same after a failed upload as after a good one.
QString failedLine(const QString& message) {
    return QStringLiteral("Buluta Yükleme Başarısız: ") + message;
}

// Waits on the machine's clock, letting events through every tenth of a second.
void waitLettingEventsThrough(ServiceView& view, std::chrono::seconds delay) {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
        view.letEventsThrough();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

UploadStep::UploadStep(const RunContext& context, const SettingsSnapshot& settings,
                       RunController& runs, RemoteStore& store, LastBackupRecord& record,
                       RetryWait wait, RetrySchedule::Draw draw)
    : m_context(context), m_settings(settings), m_runs(runs), m_store(store), m_record(record),
      m_wait(std::move(wait)), m_schedule(std::move(draw)) {
    if (!m_wait)
        m_wait = [&view = context.view](std::chrono::seconds delay) {
            waitLettingEventsThrough(view, delay);
        };
}

void UploadStep::waitBeforeRetry(const QString& why, int retries) {
    ++m_attempt;
    const auto delay = m_schedule.delay(m_attempt);
    const QString retry = QStringLiteral("%1 sn sonra yeniden denenecek (%2/%3).")
                              .arg(delay.count())
                              .arg(m_attempt)
                              .arg(retries);
    m_context.status(QStringLiteral(" - Bağlantı koptu, ") + retry);
    m_context.view.writeLog(QStringLiteral("Bağlantı koptu (%1), ").arg(why) + retry);
    m_wait(delay);
}

bool UploadStep::reconnect(const QString& failure, const RemoteLogin& login, int retries) {
    QString why = failure;
    while (m_attempt < retries) {
        waitBeforeRetry(why, retries);
        try {
            // The same checks as the first connection, host key included.
            m_store.connect(login, m_context.view);
        } catch (const CloudError& e) {
            // Named by the next try's log line, or passed on as the step's failure; an answer of
            // the server (a host key, a refused login) ends the tries at once.
            if (!e.lineFailure() || m_attempt == retries)
                throw;
            why = e.message();
            continue;
        }
        // Only a start folder refused by the user ends connect without a connection.
        return m_store.connected();
    }
    return false;
}

void UploadStep::removeOtherForm(int slot, slotnames::Form form) {
    const QString other = slotnames::remotePath(
        m_runs.storeIdentifier(), slot,
        form == slotnames::Form::Plain ? slotnames::Form::Encrypted : slotnames::Form::Plain);
    if (!m_store.connected()) {
        // The line went with the replace's last step; whether there is one at all is unknown.
        m_store.trace(QStringLiteral("\"%1\" is looked for by the next upload").arg(other));
        return;
    }
    try {
        if (m_store.size(other))
            m_store.remove(other);
    } catch (const CloudError& e) {
        // The new copy is complete in place; the next upload of the slot tries again.
        m_context.view.writeLog(
            QStringLiteral("%1 silinemedi (%2), sonraki yükleme yeniden deneyecek.")
                .arg(other, e.message()));
    }
}

bool UploadStep::run() {
    const RunContext& env = m_context;
    ServiceView& view = m_context.view;
    RemoteStore& store = m_store;
    RunController& runs = m_runs;

    m_failure.clear();
    // A status line " - " + message that ends the step before it connects.
    const auto skip = [&](const QString& message) {
        env.status(QStringLiteral(" - ") + message);
        m_failure = message;
        return false;
    };
    view.gate();
    if (!view.isOnline())
        return skip(
            QStringLiteral("Bulut için Internet bağlantınız bulunmuyor. İşlem İptal Edildi"));
    // Sending what an earlier run left would replace the good remote copy with a stale one.
    if (runs.backupFailed())
        return skip(QStringLiteral("Yedekleme başarısız olduğu için buluta yükleme yapılmadı."));
    const auto read = readCloudSettings(m_settings);
    if (const QString* problem = std::get_if<QString>(&read))
        return skip(*problem);
    const CloudSettings& cloud = std::get<CloudSettings>(read);
    // Encryption asked for and not possible: nothing is sent, and never the plain archive.
    const auto recipientsRead = readCloudRecipients(m_settings);
    if (const QString* problem = std::get_if<QString>(&recipientsRead)) {
        skip(*problem);
        view.writeLog(failedLine(*problem));
        return false;
    }
    const std::vector<AgeRecipient>& recipients =
        std::get<std::vector<AgeRecipient>>(recipientsRead);
    const slotnames::Form form =
        recipients.empty() ? slotnames::Form::Plain : slotnames::Form::Encrypted;

    env.status(QStringLiteral(" - Sunucu Bağlantı Kimlikleri kontrol edildi."));
    view.letEventsThrough();
    const StoreLayout layout(env.workingDirectory);
    const QString archivePath = layout.archive(runs.storeIdentifier());
    view.letEventsThrough();
    env.status(QStringLiteral(" - Yedek Dosya kontrol ediliyor."));
    view.letEventsThrough();
    env.status(QStringLiteral(" - Sunucuya Bağlanıtı deneniyor."));

    RemoteLogin login = cloudLogin(cloud, env.workingDirectory);
    login.trace = true;
    const RemoteStore::Progress progress = [&view](const QString& name, quint64 done,
                                                   quint64 total) {
        view.showProgress(name, done, total);
    };
    view.letEventsThrough();

    for (const QString& line : store.versionLines())
        env.status(QStringLiteral(" - ") + line);

    env.status(QStringLiteral(" - Sunucuya Bağlanıyor."));
    view.writeLog(QStringLiteral("Buluta Yükleme Başladı"));
    view.letEventsThrough();

    QString connectError;
    m_attempt = 0;
    for (;;) {
        try {
            store.connect(login, view);
            if (!store.connected()) {
                const QString refused = QStringLiteral(
                    "Sunucuya Bağlanılamıyor. Internet erişiminizin olduğunu kontrol edin.");
                env.status(QStringLiteral(" - ") + refused);
                m_failure = refused;
                view.writeLog(failedLine(refused));
                return false;
            }
            env.status(QStringLiteral(" - ") + store.sessionMethods());
            env.status(QStringLiteral(" - Sunucuya Bağlandı"));
        } catch (const CloudError& e) {
            // A line that drops or a server too busy to take the connection is tried again
            // within the run, with the transfer's tries; a refusal of the server is not.
            if (e.lineFailure() && !store.connected() && m_attempt < cloud.retries) {
                waitBeforeRetry(e.message(), cloud.retries);
                continue;
            }
            env.status(QStringLiteral(" - ") + e.message());
            connectError = e.message();
        }
        break;
    }
    view.letEventsThrough();
    if (!store.connected()) {
        env.status(QStringLiteral(" - Sunucuya Bağlanılamadı. İşlme İptal edildi."));
        m_failure = connectError;
        view.writeLog(failedLine(connectError));
        view.letEventsThrough();
        return false;
    }

    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        // The session is not left open behind an error the user sees in a box.
        store.disconnect();
        throw ArchiveOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                                   .arg(archivePath, archive.errorString())
                                   .toStdString());
    }

    bool completed = false;
    bool replaceTried = false;
    QString transferError;
    std::exception_ptr pending;
    SlotReplace replace(store);
    replace.onStep = onReplaceStep;
    try {
        const int slot = runs.slot();
        if (slot == 1 || slot == 2) {
            try {
                env.status(QStringLiteral(" - Dosya gönderilmeye başlandı.."));
                replaceTried = true;
                // Drawn once for the run, so that a try after a cut makes the same encrypted bytes
                // again from the server's size on; wiped when they go out of scope.
                std::optional<AgeFileSecrets> secrets;
                std::optional<AgeEncryptingSource> encrypted;
                if (form == slotnames::Form::Encrypted) {
                    secrets = AgeFileSecrets::generate(recipients.size());
                    encrypted.emplace(archive, recipients, *secrets);
                    if (!encrypted->open(QIODevice::ReadOnly))
                        throw CloudError(QStringLiteral("Could not read the data to send: ") +
                                         encrypted->errorString());
                }
                replace.put(
                    encrypted ? static_cast<QIODevice&>(*encrypted) : archive,
                    slotnames::remotePath(runs.storeIdentifier(), slot, form),
                    [&](const CloudError& e) {
                        return reconnect(e.message(), login, cloud.retries);
                    },
                    progress);
                runs.transferCompleted();
                completed = true;
                removeOtherForm(slot, form);
            } catch (const CloudError& e) {
                env.status(QStringLiteral(" - ") + e.message());
                transferError = e.message();
            } catch (const AgeError& e) {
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
        view.writeLog(failedLine(m_failure = transferError));
    if (replaceTried && !completed && replace.targetLeftAside()) {
        // Every try failed between the renames, so the slot name the chain reads may be missing
        // (when the cut lost the rename's answer, the server alone knows): say where the last
        // good archive is until the next run puts it back.
        const QString slotFile = slotnames::remotePath(runs.storeIdentifier(), runs.slot());
        const QString aside =
            QStringLiteral(
                "%1 yeniden adlandırılırken yükleme kesildi: son tam yedek sunucuda %1 ya "
                "da %2 adıyla duruyor, sonraki yükleme adını geri verecek.")
                .arg(slotFile, slotnames::aside(slotFile));
        view.writeLog(aside);
        view.reportFailure(aside);
    }
    view.writeLog(QStringLiteral("Buluta Yükleme Bitti"));
    // The archive file closes when it goes out of scope, also when disconnect throws.
    store.disconnect();
    // Only a checked, complete transfer counts as the store's last backup.
    if (completed)
        m_record.recordLastBackup(env.clock.now());
    if (pending)
        std::rethrow_exception(pending);
    view.letEventsThrough();
    return completed;
}
