/*
 * Tests the mobile server's window and its start-up and shutdown under Qt Test. Each test builds a
 * TForm1 or a MobileServerProgram over a fresh temporary directory, and some first write a
 * qdayarlar.ini there. The environment helper sends errors and warnings into two member lists and
 * sends dialogs into a ScriptedDialogs recorder, so tests check what was reported rather than real
 * boxes. init resets all three before every test function. A few tests swap in a real Dialogs to
 * check the boxes that actually appear on screen.
 */
#include "mobile_server/gui/program.h"
#include "support/mobile_free_port.h"
#include "support/scripted_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <thread>

class TestMobileWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Collects each text passed to the environment's error callback; cleared in init so a test
    // only sees its own reports.
    QStringList m_errors;
    QStringList m_warnings;
    // Records notices and their time limits instead of showing boxes; replaced by a fresh recorder
    // in init.
    ScriptedDialogs m_dialogs;

    // Replaces the settings file in directory with text. A failed open fails the test but returns
    // only from this helper, so the caller goes on.
    void writeSettings(const QString& directory, const QByteArray& text) {
        QFile f(directory + QStringLiteral("/qdayarlar.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    // The lambdas capture this and the dialogs pointer refers to a member, so the returned
    // environment must not outlive the test object. The local address is fixed at 192.168.1.20.
    MobileServerProgram::Environment environment(const QString& directory) {
        return {directory, [] { return QStringLiteral("192.168.1.20"); },
                [this](const QString& text) { m_errors << text; },
                [this](const QString& text) { m_warnings << text; }, &m_dialogs};
    }

    // Finds a label by object name and dereferences it unchecked, so a label that is absent
    // crashes the test instead of failing it.
    static QString text(TForm1& form, const char* name) {
        return form.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }

private Q_SLOTS:
    // Runs before every test function: a new temporary directory means there is no settings file
    // unless the test writes one.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_errors.clear();
        m_warnings.clear();
        m_dialogs = ScriptedDialogs();
    }

    void labels_data() {
        QTest::addColumn<QByteArray>("file"); // empty: no settings file
        QTest::addColumn<QString>("label2");
        QTest::addColumn<QString>("label4");

        // With no file, the value labels keep their design-time captions "Label2" and "Label4".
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
        // The expectations show the single quotes around SUNUCU_IP dropped along with the spaces
        // outside them, and the double quotes around DB_ADRES dropped with the inner spaces kept;
        // the labels show whatever was read, without any check.
        QTest::newRow("values as read, unchecked")
            << QByteArray("[BAGLANTI]\nSUNUCU_IP= 'bir sunucu?' \nDB_ADRES=\"  şube/ÇAY.vrm  \"\n")
            << "bir sunucu?"
            << "  şube/ÇAY.vrm  ";
    }

    void labels() {
        QFETCH(QByteArray, file);
        if (!file.isEmpty())
            writeSettings(m_dir->path(), file);
        // Built from just a directory and an address callback; Label6 must show the callback's
        // result.
        TForm1 form({m_dir->path(), [] { return QStringLiteral("10.1.2.3"); }});
        QTEST(text(form, "Label2"), "label2");
        QTEST(text(form, "Label4"), "label4");
        QCOMPARE(text(form, "Label6"), QStringLiteral("10.1.2.3"));
        // The database target must equal the two labels' texts, whatever they came from.
        QCOMPARE(form.databaseTarget().server, text(form, "Label2"));
        QCOMPARE(form.databaseTarget().database, text(form, "Label4"));
        // Value labels grow with their text.
        QVERIFY(form.Label4->width() >= form.Label4->sizeHint().width());
    }

    void emptyLocalAddress() {
        // An empty local address leaves Label6 empty rather than showing its design-time caption.
        TForm1 form({m_dir->path(), [] { return QString(); }});
        QCOMPARE(text(form, "Label6"), QString());
    }

    // A settings file beside the program is not the one in the working directory.
    void fromAnotherWorkingDirectory() {
        // Puts a settings file with wrong values beside the test executable, then builds the form
        // from a different working directory; the labels must keep their captions.
        const QString programDir = QCoreApplication::applicationDirPath();
        writeSettings(programDir, "[BAGLANTI]\nSUNUCU_IP=yanlis\nDB_ADRES=yanlis\n");
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir->path()));
        TForm1 form({QDir::currentPath(), [] { return QString(); }});
        // Restores the directory and removes the file before any compare, because a failing
        // QCOMPARE returns at once and would leave them changed.
        QDir::setCurrent(before);
        QFile::remove(programDir + QStringLiteral("/qdayarlar.ini"));
        QCOMPARE(text(form, "Label2"), QStringLiteral("Label2"));
        QCOMPARE(text(form, "Label4"), QStringLiteral("Label4"));
    }

    void fixedLook() {
        TForm1 form({m_dir->path(), [] { return QStringLiteral("192.168.1.20"); }});
        QCOMPARE(form.windowTitle(), QStringLiteral("Quendra Mobil Sunucusu"));
        QCOMPARE(form.size(), QSize(382, 254));
        // Equal minimum and maximum sizes keep the window from being resized.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QCOMPARE(form.pos(), QPoint(0, 0));
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        // The window background uses the button colour.
        QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
        QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(form.font().pixelSize(), 11);

        QCOMPARE(form.Image1->geometry(), QRect(0, 0, 382, 177));
        // The 372-pixel-wide picture is stretched across the 382-pixel label by scaled contents.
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
        // Captions are 13 px, bold and dark blue (0,0,0x80); values are 11 px, not bold, and red.
        // Label6 shows the environment's local address.
        for (const Expected& e : {Expected{"Label1", {69, 183}, "Sunucu:", 13, true},
                                  Expected{"Label2", {75, 186}, "Label2", 11, false},
                                  Expected{"Label3", {69, 230}, "DB_Path:", 13, true},
                                  Expected{"Label4", {75, 233}, "Label4", 11, false},
                                  Expected{"Label5", {69, 205}, "Local IP:", 13, true},
                                  Expected{"Label6", {75, 208}, "192.168.1.20", 11, false}}) {
            const QLabel* l = form.findChild<QLabel*>(QString::fromLatin1(e.name));
            QVERIFY2(l, e.name);
            // For a caption, the point is its right edge and top; for a value, its top-left
            // corner.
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
        // Settings carry a login but no certificate, so only the unencrypted-session warning is
        // expected.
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
        // After start the window is still hidden, yet the server already accepts a connection.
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
        // Fires once run() enters the event loop; it records whether the window was shown by then
        // and closes it, which ends the loop.
        QTimer::singleShot(0, [&] {
            shown = program.Form1()->isVisible();
            program.Form1()->close();
        });
        QCOMPARE(program.run(), 0);
        QVERIFY(shown);
        // After run the server container is released while the window object still exists, which
        // confirms the order.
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
        // Sets the caption that the error box is expected to carry.
        QApplication::setApplicationName(QStringLiteral("qdsunucu"));
        TForm1 form({m_dir->path(), [] { return QString(); }});
        QStringList shown;
        // The check inside the callback fails unless the box is raised on the application's main
        // thread.
        form.setErrorBox([&](const QString& caption, const QString& text) {
            QCOMPARE(QThread::currentThread(), qApp->thread());
            shown << caption << text;
        });
        // connectionFailed is called from another thread. After join, the box must not have been
        // shown yet, so the call is queued and not run synchronously; QTRY then processes events
        // until it arrives.
        std::thread session([&] { form.connectionFailed(QStringLiteral("Sunucu yok.")); });
        session.join();
        QVERIFY(shown.isEmpty());
        QTRY_COMPARE(shown,
                     (QStringList{QStringLiteral("qdsunucu"), QStringLiteral("Sunucu yok.")}));
    }

    void portInUseEndsBeforeTheWindow() {
        QTcpServer holder;
        // Port 0 lets the system choose; holding it makes the program's listen fail.
        QVERIFY(holder.listen(QHostAddress::Any, 0));
        writeSettings(m_dir->path(),
                      QStringLiteral("[MOBIL]\nPORT=%1\n").arg(holder.serverPort()).toUtf8());
        MobileServerProgram program(environment(m_dir->path()));
        QVERIFY(!program.start());
        QCOMPARE(m_errors, QStringList{QStringLiteral("Could not listen on TCP port %1: Address "
                                                      "already in use")
                                           .arg(holder.serverPort())});
        // A failed start makes run return 1 without ever showing the window.
        QCOMPARE(program.run(), 1);
        QVERIFY(!program.Form1()->isVisible());
    }

    void noLoginIsReported_data() {
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<bool>("refused");
        // Only the user and the password together avoid the refusal.
        QTest::newRow("user and password") << QByteArray("KULLANICI=mobil\nSIFRE=s\n") << false;
        QTest::newRow("password only") << QByteArray("SIFRE=s\n") << true;
        QTest::newRow("user only") << QByteArray("KULLANICI=mobil\n") << true;
        QTest::newRow("neither") << QByteArray() << true;
    }

    // Every session refused for want of a login: said in a box over the window that closes
    // itself after a minute, in Mobil_Log.txt and on standard error.
    void noLoginIsReported() {
        QFETCH(QByteArray, login);
        QFETCH(bool, refused);
        writeSettings(m_dir->path(),
                      QStringLiteral("[MOBIL]\nPORT=%1\n").arg(freePort()).toUtf8() + login);
        MobileServerProgram program(environment(m_dir->path()));
        QVERIFY(program.start());
        const QString line = QStringLiteral(
            " no login for mobile clients: KULLANICI and SIFRE of section [MOBIL] in "
            "qdayarlar.ini are not both set, so every session is refused");
        // When refused there are two warnings, the login one first; the unencrypted warning always
        // comes last.
        QCOMPARE(m_warnings.size(), refused ? 2 : 1);
        if (refused)
            QVERIFY2(m_warnings[0].endsWith(line), qPrintable(m_warnings[0]));
        QVERIFY(m_warnings.last().startsWith(QStringLiteral("sessions are unencrypted")));
        QFile log(m_dir->filePath(QStringLiteral("Mobil_Log.txt")));
        // The log file exists only when sessions are refused.
        QCOMPARE(log.open(QIODevice::ReadOnly), refused);
        if (refused) {
            const QString lines = QString::fromUtf8(log.readAll());
            // Exactly one CRLF-terminated line, whose text without the CRLF equals the first
            // warning.
            QVERIFY2(lines.endsWith(line + QStringLiteral("\r\n")) && lines.count(u'\n') == 1,
                     qPrintable(lines));
            QCOMPARE(lines.chopped(2), m_warnings[0]);
        }
        // The box comes with the window.
        QVERIFY(m_dialogs.notices.isEmpty());
        QTimer::singleShot(0, program.Form1(), &QWidget::close);
        QCOMPARE(program.run(), 0);
        QCOMPARE(m_dialogs.notices,
                 refused ? QStringList{QStringLiteral(
                               "Mobil kullanıcı tanımlı değil: qdayarlar.ini dosyasının [MOBIL] "
                               "bölümünde KULLANICI ve SIFRE birlikte verilmedikçe mobil "
                               "cihazların tüm bağlantıları reddedilir.")}
                         : QStringList());
        // The box is limited to 60 seconds.
        QCOMPARE(m_dialogs.limits, refused ? QList<Dialogs::Limit>{std::chrono::seconds(60)}
                                           : QList<Dialogs::Limit>());
        QVERIFY(m_dialogs.informations.isEmpty());
    }

    // The real box stands over the shown window without holding up the message loop or the
    // server, also headless.
    void noLoginBoxDoesNotWait() {
        writeSettings(m_dir->path(), QStringLiteral("[MOBIL]\nPORT=%1\n").arg(freePort()).toUtf8());
        // A real Dialogs, so an actual QMessageBox is created as a child of the window.
        Dialogs dialogs;
        MobileServerProgram::Environment env = environment(m_dir->path());
        env.dialogs = &dialogs;
        MobileServerProgram program(env);
        QVERIFY(program.start());
        QString shownText;
        bool modal = true;
        // Bound to the window as context; it reads the visible box's text, checks that no modal
        // widget is active, and closes the window.
        QTimer::singleShot(0, program.Form1(), [&] {
            const auto* box = program.Form1()->findChild<QMessageBox*>();
            if (box && box->isVisible())
                shownText = box->text();
            modal = QApplication::activeModalWidget() != nullptr;
            program.Form1()->close();
        });
        QCOMPARE(program.run(), 0);
        QVERIFY(shownText.startsWith(QStringLiteral("Mobil kullanıcı tanımlı değil")));
        QVERIFY(!modal);
    }

    // A notice returns at once and its box goes by itself after its limit.
    void noticeClosesItself() {
        QApplication::setApplicationName(QStringLiteral("qdsunucu"));
        QWidget parent;
        parent.show();
        Dialogs dialogs;
        // Must return at once with a 200 ms limit, leaving a visible, non-modal information box
        // under parent.
        dialogs.notice(&parent, QStringLiteral("Bilgi"), std::chrono::milliseconds(200));
        // QPointer becomes null when the box is deleted, which is what the final wait looks for.
        QPointer<QMessageBox> box = parent.findChild<QMessageBox*>();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowModality(), Qt::NonModal);
        QCOMPARE(box->text(), QStringLiteral("Bilgi"));
        QCOMPARE(box->windowTitle(), QStringLiteral("qdsunucu"));
        QCOMPARE(box->icon(), QMessageBox::Information);
        // The 30-second timeout only bounds the wait; the box should go after about 200 ms.
        QTRY_VERIFY_WITH_TIMEOUT(!box, 30000);
    }

    // A window manager that minimises the window anyway (its own minimise button) gets it back.
    void minimiseIsUndone_data() {
        QTest::addColumn<bool>("byWindowSystem");
        QTest::newRow("widget state") << false;
        QTest::newRow("window system state") << true;
    }

    void minimiseIsUndone() {
        QFETCH(bool, byWindowSystem);
        TForm1 form({m_dir->path(), [] { return QString(); }});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The window-system case sets the QWindow's state and sends the state change event by
        // hand, as a platform would.
        if (byWindowSystem) {
            // As the platform reports a window manager's minimise: the window's new state, then
            // the state change event (offscreen reports none of its own).
            const Qt::WindowStates before = form.windowHandle()->windowStates();
            form.windowHandle()->setWindowStates(Qt::WindowMinimized);
            // The event carries the states from before the minimise.
            QWindowStateChangeEvent report(before);
            QCoreApplication::sendEvent(form.windowHandle(), &report);
        } else {
            form.setWindowState(Qt::WindowMinimized);
        }
        // Undone from the event loop, once the window system is through with the minimise.
        QVERIFY(form.isMinimized());
        QTRY_VERIFY(!form.isMinimized());
        QVERIFY(form.isVisible());
        QVERIFY(!form.windowHandle()->windowStates().testFlag(Qt::WindowMinimized));
    }

    // Saves the shown window as a PNG in the build folder, to look at.
    void screenshot() {
        writeSettings(m_dir->path(), "[BAGLANTI]\nSUNUCU_IP=localhost\n"
                                     "DB_ADRES=localhost:/srv/magaza/db/2013.VRM\n");
        TForm1 form({m_dir->path(), [] { return QStringLiteral("192.168.1.20"); }});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // QD_BINARY_DIR is a build-defined string literal joined to the file name at compile time.
        const QString path = QStringLiteral(QD_BINARY_DIR "/qdsunucu-window.png");
        QVERIFY(form.grab().save(path));
        // The saved image must have the window's fixed size.
        QCOMPARE(QImage(path).size(), QSize(382, 254));
    }
};

// QTEST_MAIN makes a QApplication, which the widgets need.
QTEST_MAIN(TestMobileWindow)
#include "test_mobile_window.moc"
