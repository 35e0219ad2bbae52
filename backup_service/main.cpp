#include "backup_service/core/address_discovery.h"
#include "backup_service/core/instance_lock.h"
#include "backup_service/gui/application_title.h"
#include "backup_service/gui/main_form.h"
#include "backup_service/gui/style.h"
#include "common/stop_signals.h"
#include "common_gui/dialogs.h"

#include <QApplication>
#include <QDir>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

void writeStandardError(const QString& line) {
    std::fprintf(stderr, "qdyedek: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char* argv[]) {
    // Before any thread exists, so that every thread inherits the mask.
    StopSignals::block();
    // A file-size limit (ulimit -f) must fail the write that meets it, as a full disk does, not
    // kill the service: the packing then reports failure and the schedule goes on.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    // Until the window exists a stop just ends the program, also from inside a message box.
    StopSignals stopSignals;
    // exit(), not quit(): quit() is ignored before the main loop runs.
    QMetaObject::Connection early = QObject::connect(&stopSignals, &StopSignals::received, &app,
                                                     [] { QCoreApplication::exit(0); });
    Dialogs dialogs;
    applyStyle(app, QStringLiteral("Calypso"), dialogs);
    setApplicationTitle();
    // The window starts hidden; the tray icon is the service's only sign.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString workingDirectory = QDir::currentPath();
    // Before the window: a second service in the folder must not write the settings file back.
    std::optional<InstanceLock> lock;
    try {
        lock = InstanceLock::acquire(workingDirectory);
    } catch (const std::exception& e) {
        writeStandardError(QString::fromLocal8Bit(e.what()));
        return 1;
    }
    if (!lock) {
        writeStandardError(InstanceLock::alreadyRunningMessage());
        dialogs.information(nullptr, InstanceLock::alreadyRunningMessage(),
                            TMainForm::kUnattendedLimit);
        return 1;
    }

    SystemClock clock;
    TMainForm::Environment env;
    env.clock = &clock;
    env.workingDirectory = workingDirectory;
    env.dialogs = &dialogs;
    env.exitProcess = [](int code) {
        std::fflush(nullptr);
        std::_Exit(code);
    };
    env.externalAddress = [](const QString& service) {
        return addresses::ExternalAddressText(service);
    };
    env.standardError = &writeStandardError;
    TMainForm MainForm(env);
    QObject::disconnect(early);
    QObject::connect(&stopSignals, &StopSignals::received, &MainForm, [&](const QString& name) {
        writeStandardError(QStringLiteral("%1 alındı, servis kapatılıyor.").arg(name));
        MainForm.stop(name);
    });
    return QApplication::exec();
}
