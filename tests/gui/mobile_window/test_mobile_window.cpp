#include "mobile_server/gui/program.h"
#include "support/mobile_free_port.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <thread>

class TestMobileWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_errors;
    QStringList m_warnings;

    void writeSettings(const QString& directory, const QByteArray& text) {
        QFile f(directory + QStringLiteral("/qdayarlar.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    MobileServerProgram::Environment environment(const QString& directory) {
        return {directory, [] { return QStringLiteral("192.168.1.20"); },
                [this](const QString& text) { m_errors << text; },
                [this](const QString& text) { m_warnings << text; }};
    }

    static QString text(TForm1& form, const char* name) {
        return form.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_errors.clear();
        m_warnings.clear();
    }

    void labels_data() {
        QTest::addColumn<QByteArray>("file"); // empty: no settings file
        QTest::addColumn<QString>("label2");
        QTest::addColumn<QString>("label4");

        QTest::newRow("no settings file") << QByteArray() << "Label2"
                                          << "Label4";
        QTest::newRow("both keys") << QByteArray("[BAGLANTI]\r\nSUNUCU_IP=localhost\r\nDB_ADRES="
                                                 "localhost:d:\\dorvali\\db\\2013.vrm\r\n")
                                   << "localhost"
                                   << "localhost:d:\\dorvali\\db\\2013.vrm";
        QTest::newRow("without DB_ADRES")
            << QByteArray("[BAGLANTI]\nSUNUCU_IP=10.0.0.5\n") << "10.0.0.5"
            << "";
        QTest::newRow("without SUNUCU_IP")
            << QByteArray("[BAGLANTI]\nDB_ADRES=/srv/magaza/db/2013.VRM\n") << ""
            << "/srv/magaza/db/2013.VRM";
        QTest::newRow("without the section") << QByteArray("[MOBIL]\nPORT=211\n") << ""
                                             << "";
        QTest::newRow("values as read, unchecked")
            << QByteArray("[BAGLANTI]\nSUNUCU_IP= 'bir sunucu?' \nDB_ADRES=\"  şube/ÇAY.vrm  \"\n")
            << "bir sunucu?"
            << "  şube/ÇAY.vrm  ";
    }

    void labels() {
        QFETCH(QByteArray, file);
        if (!file.isEmpty())
            writeSettings(m_dir->path(), file);
        TForm1 form({m_dir->path(), [] { return QStringLiteral("10.1.2.3"); }});
        QTEST(text(form, "Label2"), "label2");
        QTEST(text(form, "Label4"), "label4");
        QCOMPARE(text(form, "Label6"), QStringLiteral("10.1.2.3"));
        QCOMPARE(form.databaseTarget().server, text(form, "Label2"));
        QCOMPARE(form.databaseTarget().database, text(form, "Label4"));
        // Value labels grow with their text.
        QVERIFY(form.Label4->width() >= form.Label4->sizeHint().width());
    }

    void emptyLocalAddress() {
        TForm1 form({m_dir->path(), [] { return QString(); }});
        QCOMPARE(text(form, "Label6"), QString());
    }

    // A settings file beside the program is not the one in the working directory.
    void fromAnotherWorkingDirectory() {
        const QString programDir = QCoreApplication::applicationDirPath();
        writeSettings(programDir, "[BAGLANTI]\nSUNUCU_IP=yanlis\nDB_ADRES=yanlis\n");
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir->path()));
        TForm1 form({QDir::currentPath(), [] { return QString(); }});
        QDir::setCurrent(before);
        QFile::remove(programDir + QStringLiteral("/qdayarlar.ini"));
        QCOMPARE(text(form, "Label2"), QStringLiteral("Label2"));
        QCOMPARE(text(form, "Label4"), QStringLiteral("Label4"));
    }

    void fixedLook() {
        TForm1 form({m_dir->path(), [] { return QStringLiteral("192.168.1.20"); }});
        QCOMPARE(form.windowTitle(), QStringLiteral("Quendra Mobil Sunucusu"));
        QCOMPARE(form.size(), QSize(382, 254));
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QCOMPARE(form.pos(), QPoint(0, 0));
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
        QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(form.font().pixelSize(), 11);

        QCOMPARE(form.Image1->geometry(), QRect(0, 0, 382, 177));
        QCOMPARE(form.Image1->pixmap().size(), QSize(372, 177));
        QVERIFY(form.Image1->hasScaledContents());

        // Captions end at x = 69 (placed by their right edge, whatever font stands in for
        // Tahoma); values start at x = 75.
        struct Expected {
            const char* name;
            QPoint at; // x: the right edge of a caption, the left edge of a value
            const char* text;
            int pixels;
            bool caption;
        };
        for (const Expected& e : {Expected{"Label1", {69, 183}, "Sunucu:", 13, true},
                                  Expected{"Label2", {75, 186}, "Label2", 11, false},
                                  Expected{"Label3", {69, 230}, "DB_Path:", 13, true},
                                  Expected{"Label4", {75, 233}, "Label4", 11, false},
                                  Expected{"Label5", {69, 205}, "Local IP:", 13, true},
                                  Expected{"Label6", {75, 208}, "192.168.1.20", 11, false}}) {
            const QLabel* l = form.findChild<QLabel*>(QString::fromLatin1(e.name));
            QVERIFY2(l, e.name);
            QCOMPARE(e.caption ? QPoint(l->geometry().right(), l->y()) : l->pos(), e.at);
            QCOMPARE(l->text(), QString::fromUtf8(e.text));
            QCOMPARE(l->font().pixelSize(), e.pixels);
            QCOMPARE(l->font().bold(), e.caption);
            QCOMPARE(l->palette().color(QPalette::WindowText),
                     e.caption ? QColor(0, 0, 0x80) : QColor(0xFF, 0, 0));
        }
    }

    // Window first, then the server, which listens before the window is shown; closing the
    // window ends the loop and releases the server before the window.
    void startUpAndEnd() {
        const quint16 port = freePort();
        writeSettings(m_dir->path(),
                      QStringLiteral("[BAGLANTI]\nSUNUCU_IP=dbhost\nDB_ADRES=dbhost:/db/2013.VRM\n"
                                     "[MOBIL]\nPORT=%1\nKULLANICI=mobil\nSIFRE=s\n")
                          .arg(port)
                          .toUtf8());
        MobileServerProgram program(environment(m_dir->path()));
        QVERIFY(program.start());
        QCOMPARE(m_warnings,
                 QStringList{QStringLiteral("sessions are unencrypted: SERTIFIKA and OZEL_ANAHTAR "
                                            "of section [MOBIL] in qdayarlar.ini are not set, so "
                                            "logins and data cross the network in the clear")});
        QVERIFY(!program.Form1()->isVisible());
        QCOMPARE(program.ServerContainer1()->DSServer1().port(), port);
        QTcpSocket early;
        early.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(early.waitForConnected(5000));

        // Each module connects with the window's two labels.
        const auto module = program.ServerContainer1()->DSServerClass1GetClass()();
        QCOMPARE(module->connectionTarget().server, QStringLiteral("dbhost"));
        QCOMPARE(module->connectionTarget().database, QStringLiteral("dbhost:/db/2013.VRM"));

        bool shown = false;
        QTimer::singleShot(0, [&] {
            shown = program.Form1()->isVisible();
            program.Form1()->close();
        });
        QCOMPARE(program.run(), 0);
        QVERIFY(shown);
        QCOMPARE(program.ServerContainer1(), nullptr);
        QVERIFY(program.Form1());
        // The server is gone: the early connection was ended, new ones are refused.
        QTRY_COMPARE(early.state(), QAbstractSocket::UnconnectedState);
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!late.waitForConnected(2000));
    }

    // A session's failed connection: an error box on the UI thread with the program's title,
    // while the session's thread goes on without waiting for it.
    void connectionFailureBox() {
        QApplication::setApplicationName(QStringLiteral("qdsunucu"));
        TForm1 form({m_dir->path(), [] { return QString(); }});
        QStringList shown;
        form.setErrorBox([&](const QString& caption, const QString& text) {
            QCOMPARE(QThread::currentThread(), qApp->thread());
            shown << caption << text;
        });
        std::thread session([&] { form.connectionFailed(QStringLiteral("Sunucu yok.")); });
        session.join();
        QVERIFY(shown.isEmpty());
        QTRY_COMPARE(shown,
                     (QStringList{QStringLiteral("qdsunucu"), QStringLiteral("Sunucu yok.")}));
    }

    void portInUseEndsBeforeTheWindow() {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::Any, 0));
        writeSettings(m_dir->path(),
                      QStringLiteral("[MOBIL]\nPORT=%1\n").arg(holder.serverPort()).toUtf8());
        MobileServerProgram program(environment(m_dir->path()));
        QVERIFY(!program.start());
        QCOMPARE(m_errors, QStringList{QStringLiteral("Could not listen on TCP port %1: Address "
                                                      "already in use")
                                           .arg(holder.serverPort())});
        QCOMPARE(program.run(), 1);
        QVERIFY(!program.Form1()->isVisible());
    }

    void noLoginIsReported() {
        writeSettings(m_dir->path(),
                      QStringLiteral("[MOBIL]\nPORT=%1\nSIFRE=s\n").arg(freePort()).toUtf8());
        MobileServerProgram program(environment(m_dir->path()));
        QVERIFY(program.start());
        QCOMPARE(m_warnings.size(), 2);
        QVERIFY(m_warnings[0].startsWith(QStringLiteral("no login for mobile clients")));
        QVERIFY(m_warnings[1].startsWith(QStringLiteral("sessions are unencrypted")));
    }

    // Saves the shown window as a PNG in the build folder, to look at.
    void screenshot() {
        writeSettings(m_dir->path(), "[BAGLANTI]\nSUNUCU_IP=localhost\n"
                                     "DB_ADRES=localhost:/srv/magaza/db/2013.VRM\n");
        TForm1 form({m_dir->path(), [] { return QStringLiteral("192.168.1.20"); }});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QString path = QStringLiteral(QD_BINARY_DIR "/qdsunucu-window.png");
        QVERIFY(form.grab().save(path));
        QCOMPARE(QImage(path).size(), QSize(382, 254));
    }
};

QTEST_MAIN(TestMobileWindow)
#include "test_mobile_window.moc"
