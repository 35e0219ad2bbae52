// The service parameter buffer, the backup request buffer and the reading of one output reply,
// byte for byte as the services API documents them.
#include "common/firebird_backup.h"
#include "support/bytes.h"

#include <QTest>

class FirebirdBackupBuffers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void serviceParameters_data();
    void serviceParameters();
    void backupRequest_data();
    void backupRequest();
    void outputLine_data();
    void outputLine();
};

void FirebirdBackupBuffers::serviceParameters_data() {
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("expected");

    // After the leading bytes 2, 2 and 28, each value follows a one-byte length: 6 for SYSDBA,
    // then byte 29 and 9 for pondhaven.
    QTest::newRow("SYSDBA") << QByteArray("SYSDBA") << QByteArray("pondhaven")
                            << bytes({2, 2, 28, 6}) + "SYSDBA" + bytes({29, 9}) + "pondhaven";
    // An empty password still gets its byte 29, with a length of 0.
    QTest::newRow("empty password")
        << QByteArray("SYSDBA") << QByteArray() << bytes({2, 2, 28, 6}) + "SYSDBA" + bytes({29, 0});
    // UTF-8 bytes are counted, not characters.
    QTest::newRow("Turkish password")
        << QByteArray("SYSDBA") << QByteArray("şifreİ")
        << bytes({2, 2, 28, 6}) + "SYSDBA" + bytes({29, 8}) + QByteArray("şifreİ");
    // A single length byte holds at most 255, so a password of 255 bytes is kept whole.
    QTest::newRow("255 bytes kept")
        << QByteArray("SYSDBA") << QByteArray(255, 'p')
        << bytes({2, 2, 28, 6}) + "SYSDBA" + bytes({29, 255}) + QByteArray(255, 'p');
    // A longer password is cut to its first 255 bytes, and its length byte reads 255.
    QTest::newRow("300 bytes cut at 255")
        << QByteArray("SYSDBA") << QByteArray(300, 'p')
        << bytes({2, 2, 28, 6}) + "SYSDBA" + bytes({29, 255}) + QByteArray(255, 'p');
}

void FirebirdBackupBuffers::serviceParameters() {
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, expected);
    // Compares space-separated hex so that a failure shows which byte differs.
    QCOMPARE(firebirdbackup::serviceParameters(user, password).toHex(' '), expected.toHex(' '));
}

void FirebirdBackupBuffers::backupRequest_data() {
    QTest::addColumn<QByteArray>("database");
    QTest::addColumn<QByteArray>("backup");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray db = "/srv/magaza/db/2013.VRM";
    const QByteArray fbk = "/srv/magaza/db/2013.fbk";
    // Each path follows its own leading bytes and a two-byte length; this path is 23 bytes,
    // written as 23, 0.
    QTest::newRow("plain") << db << fbk
                           << bytes({1, 106, 23, 0}) + db + bytes({107, 5, 23, 0}) + fbk;
    // "mağaza" has the two-byte ğ, so this 19-character path takes 20 bytes.
    QTest::newRow("Turkish folder")
        << QByteArray("/mağaza/db/2013.VRM") << QByteArray("/mağaza/db/2013.fbk")
        << bytes({1, 106, 20, 0}) + QByteArray("/mağaza/db/2013.VRM") + bytes({107, 5, 20, 0}) +
               QByteArray("/mağaza/db/2013.fbk");
    // Lengths are two bytes, low byte first.
    const QByteArray longPath = "/" + QByteArray(299, 'a');
    // 300 is 0x012C, so it is stored as 0x2C and then 0x01.
    QTest::newRow("300 bytes") << longPath << fbk
                               << bytes({1, 106, 0x2C, 0x01}) + longPath + bytes({107, 5, 23, 0}) +
                                      fbk;
    const QByteArray huge(70000, 'b');
    // A 70000-byte path is cut to 65535 bytes, the largest two-byte length, which is stored as
    // 0xFF, 0xFF.
    QTest::newRow("cut at 65535") << db << huge
                                  << bytes({1, 106, 23, 0}) + db + bytes({107, 5, 0xFF, 0xFF}) +
                                         QByteArray(65535, 'b');
}

void FirebirdBackupBuffers::backupRequest() {
    QFETCH(QByteArray, database);
    QFETCH(QByteArray, backup);
    QFETCH(QByteArray, expected);
    const QByteArray actual = firebirdbackup::backupRequest(database, backup);
    // Checks the sizes first and then the first 64 bytes as hex, so a mismatch in a long buffer
    // gives a readable difference before the full comparison.
    QCOMPARE(actual.size(), expected.size());
    QCOMPARE(actual.left(64).toHex(' '), expected.left(64).toHex(' '));
    QCOMPARE(actual, expected);
}

void FirebirdBackupBuffers::outputLine_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ends");
    QTest::addColumn<QByteArray>("line");

    // Byte 62 is followed by the two-byte length 22 (this text with its CR LF), then the text and
    // byte 1; the rest of the 1024-byte reply is zeros and must be ignored.
    QByteArray padded = bytes({62, 22, 0}) + "gbak:writing domains\r\n" + bytes({1});
    padded.resize(1024, '\0');
    QTest::newRow("line") << padded << false << QByteArray("gbak:writing domains\r\n");
    const QByteArray text(300, 'x');
    QTest::newRow("two-byte length")
        << bytes({62, 0x2C, 0x01}) + text + bytes({1}) << false << text;
    // A line of length zero means the output is over, so no line is returned.
    QTest::newRow("empty line ends") << bytes({62, 0, 0, 1}) << true << QByteArray();
    // A reply that does not start with byte 62 also ends the output, whatever follows.
    QTest::newRow("truncated ends") << bytes({2, 1}) << true << QByteArray();
    QTest::newRow("end item ends") << bytes({1}) << true << QByteArray();
    QTest::newRow("other item ends") << bytes({63, 4, 0, 0, 0, 0, 1}) << true << QByteArray();
}

void FirebirdBackupBuffers::outputLine() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, ends);
    QFETCH(QByteArray, line);
    const std::optional<QByteArray> actual = firebirdbackup::outputLine(reply);
    // An empty optional means the output has ended; a present value is the text of the line.
    QCOMPARE(!actual.has_value(), ends);
    if (actual)
        QCOMPARE(*actual, line);
}

QTEST_GUILESS_MAIN(FirebirdBackupBuffers)
#include "test_firebird_backup_buffers.moc"
