#include "mobile_server/core/local_address.h"
#include "mobile_server/core/program_title.h"
#include "mobile_server/gui/program.h"

#include <QApplication>
#include <QDir>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(programTitle(QString::fromLocal8Bit(argv[0])));

    MobileServerProgram program(
        {QDir::currentPath(), [] { return localaddress::LocalAddressText(); },
         &MobileServerProgram::showStartupError, &MobileServerProgram::writeWarning});
    program.start();
    return program.run();
}
