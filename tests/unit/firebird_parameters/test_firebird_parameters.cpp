// Parameter buffers of the Firebird C API and the store database's attach parameters, byte for
// byte as the API documents them.
#include "common/firebird_parameters.h"
#include "common/firebird_store.h"
#include "support/bytes.h"

#include <QTest>

class FirebirdParameters : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void items_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("shortItem");
        QTest::addColumn<QByteArray>("longItem");

        QTest::newRow("empty") << QByteArray() << bytes({7, 0}) << bytes({7, 0, 0});
        QTest::newRow("short") << QByteArray("ab") << bytes({7, 2}) + "ab"
                               << bytes({7, 2, 0}) + "ab";
        // UTF-8 bytes are counted, not characters.
        QTest::newRow("Turkish") << QByteArray("şİ") << bytes({7, 4}) + QByteArray("şİ")
                                 << bytes({7, 4, 0}) + QByteArray("şİ");
        QTest::newRow("255 bytes") << QByteArray(255, 'x') << bytes({7, 255}) + QByteArray(255, 'x')
                                   << bytes({7, 255, 0}) + QByteArray(255, 'x');
        QTest::newRow("256 bytes") << QByteArray(256, 'x') << bytes({7, 255}) + QByteArray(255, 'x')
                                   << bytes({7, 0, 1}) + QByteArray(256, 'x');
        QTest::newRow("65,535 bytes")
            << QByteArray(0xFFFF, 'x') << bytes({7, 255}) + QByteArray(255, 'x')
            << bytes({7, 255, 255}) + QByteArray(0xFFFF, 'x');
        QTest::newRow("65,536 bytes")
            << QByteArray(0x10000, 'x') << bytes({7, 255}) + QByteArray(255, 'x')
            << bytes({7, 255, 255}) + QByteArray(0xFFFF, 'x');
    }
    void items() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, shortItem);
        QFETCH(QByteArray, longItem);
        QCOMPARE(firebird::ParameterBuffer().addShortText(7, text).bytes().toHex(' '),
                 shortItem.toHex(' '));
        QCOMPARE(firebird::ParameterBuffer().addLongText(7, text).bytes().toHex(' '),
                 longItem.toHex(' '));
    }

    void tagsAndItemsInOrder() {
        const QByteArray buffer = firebird::ParameterBuffer()
                                      .add(1)
                                      .addShortText(28, "u")
                                      .add(0xFE)
                                      .addLongText(106, "pq")
                                      .bytes();
        QCOMPARE(buffer.toHex(' '),
                 (bytes({1, 28, 1}) + "u" + bytes({0xFE, 106, 2, 0}) + "pq").toHex(' '));
    }

    void storeAttachParameters_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray user = bytes({isc_dpb_user_name, 6}) + "SYSDBA";
        const QByteArray charset = bytes({isc_dpb_lc_ctype, 7}) + "WIN1254";
        QTest::newRow("password") << "pondhaven"
                                  << bytes({isc_dpb_version1}) + user +
                                         bytes({isc_dpb_password, 9}) + "pondhaven" + charset;
        QTest::newRow("empty password")
            << "" << bytes({isc_dpb_version1}) + user + bytes({isc_dpb_password, 0}) + charset;
        QTest::newRow("300 characters cut at 255")
            << QString(300, u'p')
            << bytes({isc_dpb_version1}) + user + bytes({isc_dpb_password, 255}) +
                   QByteArray(255, 'p') + charset;
    }
    void storeAttachParameters() {
        QFETCH(QString, password);
        QFETCH(QByteArray, expected);
        QCOMPARE(firebird::storeAttachParameters(password).toHex(' '), expected.toHex(' '));
    }
};

QTEST_GUILESS_MAIN(FirebirdParameters)
#include "test_firebird_parameters.moc"
