#include "common/stop_signals.h"
#include "mobile_server/core/local_address.h"
#include "mobile_server/core/program_title.h"
#include "mobile_server/gui/program.h"

#include <QApplication>
#include <QDir>

int main(int argc, char* argv[]) {
    // Before any thread exists: the Firebird client library's own handlers would otherwise take
    // SIGTERM and SIGINT, shut every connection down and leave the program running.
    StopSignals::block();
    QApplication app(argc, argv);
    // A stop from outside ends the program as closing the window does.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::received, &app, [] { QCoreApplication::exit(0); });
    QApplication::setApplicationName(programTitle(QString::fromLocal8Bit(argv[0])));

    Dialogs dialogs;
    MobileServerProgram program(
        {QDir::currentPath(), [] { return localaddress::LocalAddressText(); },
         &MobileServerProgram::showStartupError, &MobileServerProgram::writeWarning, &dialogs});
    program.start();
    return program.run();
}
