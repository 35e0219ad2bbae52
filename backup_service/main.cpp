#include "backup_service/core/address_discovery.h"
#include "backup_service/core/data_module.h"
#include "backup_service/gui/data_module_wiring.h"
#include "backup_service/gui/dialogs.h"
#include "backup_service/gui/main_form.h"
#include "backup_service/gui/style.h"

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    Dialogs dialogs;
    applyStyle(app, QStringLiteral("Calypso"), dialogs);
    QApplication::setApplicationName(QStringLiteral("Quendra Bulut Yedek Servisi"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quendra Bulut Yedek Servisi"));
    // The window starts hidden; the tray icon is the service's only sign.
    QApplication::setQuitOnLastWindowClosed(false);

    SystemClock clock;
    TMainForm::Environment env;
    env.clock = &clock;
    env.workingDirectory = QDir::currentPath();
    env.dialogs = &dialogs;
    env.exitProcess = [](int code) {
        std::fflush(nullptr);
        std::_Exit(code);
    };
    env.externalAddress = [](const QString& service) {
        return addresses::ExternalAddressText(service);
    };
    TMainForm MainForm(env);
    // The data module comes after the window, so start-up never touches the store database.
    Tdm1 dm1(env.workingDirectory);
    connectDataModule(MainForm, dm1);
    return QApplication::exec();
}
