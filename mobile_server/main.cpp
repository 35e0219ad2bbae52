#include <QApplication>
#include <QWidget>

// The mobile data server's window comes with its own work; for now it only opens.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("qdsunucu"));
    window.show();
    return app.exec();
}
