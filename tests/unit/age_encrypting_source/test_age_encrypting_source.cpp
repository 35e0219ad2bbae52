// The encrypted archive as the upload reads it: the same bytes as one pass of the encryptor from
// wherever a (resumed) transfer seeks, its exact size, and failures that end the read.
#include "cloud/age/age_decryptor.h"
#include "cloud/age/age_encrypting_source.h"
#include "cloud/age/age_error.h"
#include "tests/support/bytes.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTest>

using namespace ageformat;

namespace {

// The encryptor's output in one pass, the reference for every read.
QByteArray onePass(const QByteArray& plain, const std::vector<AgeRecipient>& recipients,
                   const AgeFileSecrets& secrets) {
    QByteArray out;
    AgeEncryptor encryptor(recipients, secrets, [&](QByteArrayView bytes) { out += bytes; });
    encryptor.write(plain);
    encryptor.finish();
    return out;
}

// Reads to the end in pieces of the given sizes, in turn.
QByteArray readRest(QIODevice& device, const QList<qint64>& pieces) {
    QByteArray out;
    for (int i = 0;; ++i) {
        const qint64 want = pieces[i % pieces.size()];
        QByteArray piece(want, Qt::Uninitialized);
        const qint64 got = device.read(piece.data(), want);
        if (got < 0)
            qFatal("read failed: %s", qPrintable(device.errorString()));
        if (got == 0)
            return out;
        out += piece.left(got);
    }
}

// A plain file whose reads fail from a given byte on.
class FailingDevice : public QBuffer {
public:
    FailingDevice(QByteArray* data, qint64 failAt) : QBuffer(data), m_failAt(failAt) {}

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (pos() + maxSize > m_failAt) {
            setErrorString(QStringLiteral("disk read error"));
            return -1;
        }
        return QBuffer::readData(data, maxSize);
    }

private:
    qint64 m_failAt;
};

const std::vector<AgeIdentity> kIdentities{AgeIdentity::generate(), AgeIdentity::generate()};
const std::vector<AgeRecipient> kRecipients{kIdentities[0].recipient(), kIdentities[1].recipient()};

} // namespace

class TestAgeEncryptingSource : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameBytesFromEveryOffset_data() {
        QTest::addColumn<qsizetype>("plainSize");
        QTest::newRow("empty archive") << qsizetype(0);
        QTest::newRow("one byte") << qsizetype(1);
        QTest::newRow("one chunk less a byte") << chunkBytes - 1;
        QTest::newRow("exactly one chunk") << chunkBytes;
        QTest::newRow("one chunk and a byte") << chunkBytes + 1;
        QTest::newRow("four chunks") << 4 * chunkBytes;
        QTest::newRow("five chunks and some") << 5 * chunkBytes + 12345;
    }
    void sameBytesFromEveryOffset() {
        QFETCH(qsizetype, plainSize);
        QByteArray plain = seededBytes(plainSize, quint32(plainSize));
        QBuffer file(&plain);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const AgeFileSecrets secrets = AgeFileSecrets::generate(kRecipients.size());
        const QByteArray reference = onePass(plain, kRecipients, secrets);
        AgeEncryptingSource source(file, kRecipients, secrets);
        QCOMPARE(source.size(), reference.size());
        QVERIFY(source.open(QIODevice::ReadOnly));
        QCOMPARE(source.pos(), qint64(0));
        QVERIFY(!source.isSequential());

        // One pass through small and large reads alike, then the file opens to the plain bytes.
        const QByteArray whole = readRest(source, {1, 7000, 300000, 65552});
        QCOMPARE(whole, reference);
        QVERIFY(source.atEnd());
        QBuffer encrypted;
        encrypted.setData(whole);
        QVERIFY(encrypted.open(QIODevice::ReadOnly));
        QBuffer opened;
        QVERIFY(opened.open(QIODevice::WriteOnly));
        ageDecrypt(encrypted, opened, {AgeIdentity(kIdentities[1].secret())});
        QCOMPARE(opened.data(), plain);

        // Every chunk boundary and the bytes beside it, the header's end, the file's end, and
        // some offsets drawn at random; seeks go backward as well as forward.
        AgeEncryptor probe(kRecipients, secrets, [](QByteArrayView) {});
        const qint64 header = probe.headerSize();
        QList<qint64> offsets{
            0, 1, header - 1, header, header + 1, reference.size() - 1, reference.size()};
        for (qint64 at = header; at <= reference.size(); at += sealedChunkBytes)
            offsets << at - 1 << at << at + 1;
        QRandomGenerator generator(7);
        for (int i = 0; i < 20; ++i)
            offsets << generator.bounded(reference.size() + 1);
        for (const qint64 offset : std::as_const(offsets)) {
            if (offset < 0 || offset > reference.size())
                continue;
            QVERIFY(source.seek(offset));
            QCOMPARE(source.pos(), offset);
            const QByteArray rest = readRest(source, {65536 + 16, 5});
            QVERIFY2(rest == reference.mid(offset),
                     qPrintable(QStringLiteral("from %1 of %2").arg(offset).arg(reference.size())));
            QCOMPARE(source.pos(), reference.size());
        }
    }

    // A seek outside the file, writing, and a plain file that cannot be read all fail; the read
    // that failed gives no bytes, and only a seek starts the encryption again.
    void failures() {
        QByteArray plain = seededBytes(3 * chunkBytes, 3);
        const AgeFileSecrets secrets = AgeFileSecrets::generate(kRecipients.size());
        const QByteArray reference = onePass(plain, kRecipients, secrets);
        FailingDevice file(&plain, 2 * chunkBytes);
        QVERIFY(file.open(QIODevice::ReadOnly));
        AgeEncryptingSource source(file, kRecipients, secrets);
        QVERIFY(!source.open(QIODevice::ReadWrite));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QVERIFY(!source.seek(-1));
        QVERIFY(!source.seek(source.size() + 1));
        QCOMPARE(source.write("x"), qint64(-1));

        QByteArray buffer(source.size(), Qt::Uninitialized);
        QCOMPARE(source.read(buffer.data(), buffer.size()), qint64(-1));
        QVERIFY2(source.errorString().contains(QStringLiteral("disk read error")),
                 qPrintable(source.errorString()));
        QCOMPARE(source.read(buffer.data(), 1), qint64(-1));
        // The first chunk needs none of the bytes that fail.
        QVERIFY(source.seek(0));
        QCOMPARE(source.read(buffer.data(), 1000), qint64(1000));
        QCOMPARE(buffer.left(1000), reference.left(1000));
    }

    void needsARecipient() {
        QByteArray plain("x");
        QBuffer file(&plain);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const AgeFileSecrets secrets = AgeFileSecrets::generate(0);
        QVERIFY_THROWS_EXCEPTION(AgeError, AgeEncryptingSource(file, {}, secrets));
    }
};

QTEST_GUILESS_MAIN(TestAgeEncryptingSource)
#include "test_age_encrypting_source.moc"
