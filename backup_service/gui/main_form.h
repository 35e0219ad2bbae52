#pragma once

#include "backup_service/core/backup_service.h"
#include "backup_service/core/ip_watcher.h"
#include "backup_service/core/service_view.h"
#include "common/clock.h"
#include "common_gui/dialogs.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

// The backup service's window: a thin view over the engine BackupService in core/. Each fixed
// handler forwards to the engine; the engine shows and asks through the ServiceView part.
//
// Fixed names (object names, so tests find them):
//   Label2      database path (DB_ADRES); the activity log cuts its folder out of it
//   Label15     internal address          Label17  external address
//   ListBox1    status list
//   MaskEdit1   first backup time         MaskEdit2  second backup time
//   BitBtn2     hidden "Yedek Başlat": the backup step
//   BitBtn3     hidden "Buluta Yükle": the upload step
//   BitBtn4     "Başla": the run sequence
//   BitBtn5     "Servisi Kapat": ends the service
//   GroupBox1   transfer progress: Label4 file name, Label5 total, Label9 sent,
//               Label11 remaining, Label12 percentage, ProgressBar1
//   Timer1      30-second schedule tick   IdIPWatch1  online flag
class TMainForm : public QWidget, private ServiceView {
    Q_OBJECT
public:
    struct Environment {
        const Clock* clock = nullptr;
        QString workingDirectory;
        Dialogs* dialogs = nullptr;
        // Ends the process at once; tests record the code instead.
        std::function<void(int)> exitProcess;
        IpWatcher::AddressSource localAddress = IpWatcher::systemLocalAddress;
        // Blocking lookup of the external address at the given echo service.
        std::function<QString(const QString&)> externalAddress;
        // One line of the service's own on standard error (the "qdyedek: " prefix is added
        // there): the trace a service started without a desktop leaves.
        std::function<void(const QString&)> standardError;
        // Ends the message loop, also from inside a nested one (exit(), not quit(): quit() is
        // ignored before the main loop runs).
        std::function<void()> quit = [] { QCoreApplication::exit(0); };
        // Whether the desktop has a notification area for the tray icon.
        std::function<bool()> trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
        // Test seam: replaces the engine's own packing when set.
        CreateZipfileFunction createZipfile;
    };

    // How long a question asked during a scheduled run waits for somebody at the screen.
    static constexpr std::chrono::seconds kUnattendedLimit{60};

    explicit TMainForm(Environment env, QWidget* parent = nullptr);
    ~TMainForm() override;

    void addStatusLine(const QString& message);
    // A stop asked for from outside (SIGTERM, SIGINT): the service ends as by "Servisi Kapat",
    // and a run in progress stops at its next point that lets events through.
    void stop(const QString& reason);
    void CreateLogfile(const QString& aLine);
    void sunucukontrol();

    // The engine, for reading its state.
    const BackupService& service() const { return *m_service; }
    IpWatcher& ipWatch() { return *m_ipWatch; }
    // False when the settings file was missing and the process was told to end.
    bool started() const { return m_started; }

    void Timer1Timer();
    void BitBtn4Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void BitBtn5Click();
    void TrayIcon1Click();
    void MaskEdit1Enter();
    void MaskEdit1Exit();
    void SFTPTransferProgress(const QString& fileName, quint64 transferred, quint64 total);
    void SFTPAuthFailed(bool& aContinue);
    void SFTPCantChangeStartDir(bool& aContinue);
    void SFTPKeybdInteractive(QString& password);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void FormCreate();
    void writeBackupTimes();
    // Runs a handler; an error that leaves it goes to the standard error box.
    void guarded(const std::function<void()>& handler);
    // Runs a run's handler: its failure is reported without blocking the schedule.
    void guardedRun(const std::function<void()>& handler);
    // What the engine shows and asks.
    void addStatusText(const QString& line) override;
    void writeLog(const QString& line) override { CreateLogfile(line); }
    void letEventsThrough() override;
    void gate() override { sunucukontrol(); }
    void reportFailure(const QString& reason) override { m_env.standardError(reason); }
    QString firstTime() const override;
    QString secondTime() const override;
    void setScheduleEnabled(bool on) override;
    bool isOnline() const override { return m_ipWatch->IsOnline(); }
    bool retryLogin() override;
    bool continueWithoutStartFolder() override;
    void keyboardInteractivePassword(QString& password) override { SFTPKeybdInteractive(password); }
    void showProgress(const QString& fileName, quint64 transferred, quint64 total) override {
        SFTPTransferProgress(fileName, transferred, total);
    }

    // Asks a question of the upload step, unless a scheduled run is in progress.
    Dialogs::Answer ask(const std::function<Dialogs::Answer()>& question, const QString& what);
    // Widens a value label to the right when its text outgrows the column (a file name, an
    // archive of terabytes).
    static void fitToText(QLabel* label);

    Environment m_env;
    QString m_serverHost;
    QString m_oldTimeText;
    QString m_stopReason;
    bool m_started = false;
    std::unique_ptr<BackupService> m_service;
    IpWatcher* m_ipWatch = nullptr;
    QTimer* m_timer1 = nullptr;
    QSystemTrayIcon* m_trayIcon1 = nullptr;

    // The controls, reached by tests through their object names.
    QLabel* Label2 = nullptr;
    QLabel* Label15 = nullptr;
    QLabel* Label17 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QLineEdit* MaskEdit1 = nullptr;
    QLineEdit* MaskEdit2 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QPushButton* BitBtn4 = nullptr;
    QPushButton* BitBtn5 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label13 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
};
