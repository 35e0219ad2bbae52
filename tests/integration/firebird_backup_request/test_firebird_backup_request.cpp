// The backup request against the local Firebird server: every verbose line read, and the
// server's own texts on failure (checked against fbsvcmgr, which prints the same status).
#include "common/firebird_backup.h"
#include "store_fixture.h"

#include <QFileInfo>
#include <QTest>

using fbtest::StoreDirectory;

class FirebirdBackupRequestTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void longVerboseOutputIsReadToTheEnd();
    void failureCarriesServerTexts_data();
    void failureCarriesServerTexts();

private:
    const firebird::Client& client() {
        return firebird::Client::load({QString(), "libfbclient.so.2"});
    }
};

namespace {
// fbsvcmgr prints the same status texts, continuation lines led by "-".
QStringList statusLines(const QString& fbsvcmgrOutput) {
    QStringList lines;
    for (QString line : fbsvcmgrOutput.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u'-'))
            line.remove(0, 1);
        lines << line;
    }
    return lines;
}
} // namespace

void FirebirdBackupRequestTest::longVerboseOutputIsReadToTheEnd() {
    StoreDirectory store;
    QVERIFY(store.isValid());
    QCOMPARE(store.makeStoreDb({"--rows", "2000", "--extra-tables", "150"}), QString());

    QStringList lines;
    const int socketsBefore = fbtest::openSockets();
    FirebirdBackupRequest request;
    request.password = fbtest::serverPassword();
    request.database = store.database();
    request.backupFile = store.backupFile();
    request.progress = [&lines](const QString& line) { lines << line; };
    runFirebirdBackup(client(), request);
    QCOMPARE(fbtest::openSockets(), socketsBefore);

    qInfo("verbose output: %lld lines, the last: %s", static_cast<long long>(lines.size()),
          qPrintable(lines.value(lines.size() - 1)));
    QVERIFY2(lines.size() > 3000, qPrintable(QString::number(lines.size())));
    QVERIFY(!lines.contains(QString()));
    // The same request through fbsvcmgr gives the same lines, the closing ones included.
    const fbtest::Output reference =
        fbtest::fbsvcmgrBackup(request.password, store.database(), store.backupFile());
    QCOMPARE(reference.exitCode, 0);
    // The server ends each line with a blank, which fbsvcmgr drops.
    QStringList ours;
    for (const QString& line : lines) {
        QVERIFY(line.endsWith(u' '));
        ours << line.chopped(1);
    }
    const QStringList expected = reference.text.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(ours.size(), expected.size());
    QCOMPARE(ours, expected);
    QVERIFY(ours.last().contains(QStringLiteral("closing file, committing, and finishing")));
}

void FirebirdBackupRequestTest::failureCarriesServerTexts_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("expected"); // a text the server's status must hold

    QTest::newRow("wrong password") << "wrong-password"
                                    << "db/2013.VRM"
                                    << "Your user name and password are not defined";
    QTest::newRow("no database") << QString() << "db/missing.VRM"
                                 << "I/O error during \"open\" operation for file";
    QTest::newRow("not a database") << QString() << "qdayarlar.ini"
                                    << "File size is less than expected";
}

void FirebirdBackupRequestTest::failureCarriesServerTexts() {
    QFETCH(QString, password);
    QFETCH(QString, database);
    QFETCH(QString, expected);
    StoreDirectory store;
    QVERIFY(store.isValid());
    QCOMPARE(store.makeStoreDb(), QString());
    store.writeSettings(QStringLiteral("x"));

    FirebirdBackupRequest request;
    request.password = password.isEmpty() ? fbtest::serverPassword() : password;
    request.database = store.path() + u'/' + database;
    request.backupFile = store.backupFile();
    request.progress = [](const QString&) {};
    QString message;
    client();
    const int socketsBefore = fbtest::openSockets();
    try {
        runFirebirdBackup(client(), request);
    } catch (const firebird::Error& e) {
        message = QString::fromLocal8Bit(e.what());
    }
    qInfo("%s", qPrintable(message));
    QVERIFY(message.contains(expected));
    // Detached after the failure: no connection to the server is left.
    QCOMPARE(fbtest::openSockets(), socketsBefore);
    const fbtest::Output reference =
        fbtest::fbsvcmgrBackup(request.password, request.database, request.backupFile);
    QVERIFY(reference.exitCode != 0);
    const QStringList referenceLines = statusLines(reference.text);
    QVERIFY(!referenceLines.isEmpty());
    // fb_interpret's lines as fbsvcmgr prints them, then at most the SQL code's text.
    const QStringList ours = message.split(u'\n');
    QCOMPARE(ours.mid(0, referenceLines.size()), referenceLines);
    QVERIFY(ours.size() <= referenceLines.size() + 1);
}

QTEST_GUILESS_MAIN(FirebirdBackupRequestTest)
#include "test_firebird_backup_request.moc"
