// Late binding of the Firebird client library: which file is tried, what a failure names, that
// the library stays loaded; and the texts of a status vector as the library gives them. The
// functions run in order: the library is loaded once per process.
#include "common/firebird_client.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>

class FirebirdClientLoading : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missingEverywhere();
    void unloadableLocalFileIsNamed();
    void localLibraryWins();
    void loadedOnceForTheProcess();
    void statusText_data();
    void statusText();
};

namespace {

QString loadFailure(const firebird::LibraryLocation& where) {
    try {
        firebird::Client::load(where);
    } catch (const firebird::LoadError& e) {
        return QString::fromLocal8Bit(e.what());
    }
    return {};
}

// The system's libfbclient.so.2 as the dynamic loader's cache lists it.
QString systemLibraryFile() {
    QProcess ldconfig;
    ldconfig.start(QStringLiteral("/sbin/ldconfig"), {QStringLiteral("-p")});
    ldconfig.waitForFinished();
    const QRegularExpression line(
        QStringLiteral(R"(libfbclient\.so\.2 \(libc6,x86-64\) => (\S+))"));
    const QRegularExpressionMatch m = line.match(QString::fromLocal8Bit(ldconfig.readAll()));
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

void FirebirdClientLoading::missingEverywhere() {
    QTemporaryDir dir;
    const QString message = loadFailure({dir.path(), "libfbclient-absent.so.2"});
    QVERIFY2(message.contains(dir.path() + QStringLiteral("/libfbclient.so (not present)")),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("libfbclient-absent.so.2: cannot open shared object")),
             qPrintable(message));
}

void FirebirdClientLoading::unloadableLocalFileIsNamed() {
    QTemporaryDir dir;
    QFile broken(dir.path() + QStringLiteral("/libfbclient.so"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a shared object");
    broken.close();
    // The file that lies there is the one meant: no fallback to the system's library.
    const QString message = loadFailure({dir.path(), firebird::LibraryLocation::kSystemLibrary});
    QVERIFY2(message.contains(broken.fileName() + QStringLiteral(": ")), qPrintable(message));
    QVERIFY2(!message.contains(QStringLiteral("libfbclient.so.2")), qPrintable(message));
}

void FirebirdClientLoading::localLibraryWins() {
    const QString system = systemLibraryFile();
    QVERIFY2(!system.isEmpty(), "libfbclient.so.2 is not installed (libfbclient2)");
    QTemporaryDir dir;
    const QString local = dir.path() + QStringLiteral("/libfbclient.so");
    QVERIFY(QFile::copy(system, local));
    const firebird::Client& client =
        firebird::Client::load({dir.path(), "libfbclient-absent.so.2"});
    QCOMPARE(QString::fromStdString(client.file()), local);
}

void FirebirdClientLoading::loadedOnceForTheProcess() {
    const firebird::Client& first = firebird::Client::load({QString(), "libfbclient-absent.so.2"});
    QTemporaryDir other;
    const firebird::Client& second =
        firebird::Client::load({other.path(), firebird::LibraryLocation::kSystemLibrary});
    QCOMPARE(&second, &first);
    QVERIFY(QString::fromStdString(second.file()).endsWith(QStringLiteral("/libfbclient.so")));
}

void FirebirdClientLoading::statusText_data() {
    QTest::addColumn<QList<qintptr>>("vector");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("failure"); // check() raises: the vector begins with an error code

    static const char openText[] = "open";
    static const char fileText[] = "/magaza/db/2013.VRM";
    static const char ownText[] = "a text of our own";
    const QString systemError = QStringLiteral("Unsuccessful execution caused by a system error "
                                               "that precludes successful execution of "
                                               "subsequent statements");

    QTest::newRow("login refused") << QList<qintptr>{isc_arg_gds, isc_login, isc_arg_end}
                                   << QStringLiteral("Your user name and password are not "
                                                     "defined. Ask your database administrator "
                                                     "to set up a Firebird login.\n") +
                                          systemError
                                   << true;
    QTest::newRow("no database file")
        << QList<qintptr>{isc_arg_gds,    isc_io_error,
                          isc_arg_string, reinterpret_cast<qintptr>(openText),
                          isc_arg_string, reinterpret_cast<qintptr>(fileText),
                          isc_arg_gds,    isc_io_open_err,
                          isc_arg_unix,   ENOENT,
                          isc_arg_end}
        << QStringLiteral("I/O error during \"open\" operation for file "
                          "\"/magaza/db/2013.VRM\"\nError while trying to open file\n"
                          "No such file or directory\n") +
               systemError
        << true;
    // No error code the library can map to an SQL code (-999): no SQL line.
    QTest::newRow("interpreted text only")
        << QList<qintptr>{isc_arg_interpreted, reinterpret_cast<qintptr>(ownText), isc_arg_end}
        << QStringLiteral("a text of our own") << false;
}

void FirebirdClientLoading::statusText() {
    QFETCH(QList<qintptr>, vector);
    QFETCH(QString, expected);
    QFETCH(bool, failure);
    const firebird::Client& client = firebird::Client::load({QString(), "libfbclient.so.2"});
    std::vector<ISC_STATUS> status(vector.begin(), vector.end());
    QCOMPARE(client.statusText(status.data()), expected);
    bool raised = false;
    try {
        client.check(status.data());
    } catch (const firebird::Error& e) {
        raised = true;
        QCOMPARE(QString::fromLocal8Bit(e.what()), expected);
    }
    QCOMPARE(raised, failure);
}

QTEST_GUILESS_MAIN(FirebirdClientLoading)
#include "test_firebird_client_loading.moc"
