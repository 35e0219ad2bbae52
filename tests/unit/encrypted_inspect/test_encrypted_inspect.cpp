// What the report sees of an encrypted copy without its key: sound copies of every payload shape
// pass with their plain size; a header that is not age's, cut, out of form or longer than the
// one read, and sizes no payload of whole chunks can have, are found, each by its own check.
#include "cloud/age/age_encryptor.h"
#include "cloud/age/age_format.h"
#include "cloud/encrypted_inspect.h"

#include <QBuffer>
#include <QTest>
#include <limits>

using ageformat::chunkBytes;
using encryptedinspect::Shape;

// Lets Shape serve as a row column and a QFETCH target.
Q_DECLARE_METATYPE(encryptedinspect::Shape)

namespace {

// An age file of plainSize bytes to recipients, as the upload encrypts it.
QByteArray encrypted(qsizetype plainSize, int recipients = 1) {
    // Each recipient gets a newly generated identity, so every call makes a different file.
    std::vector<AgeRecipient> to;
    for (int i = 0; i < recipients; ++i)
        to.push_back(AgeIdentity::generate().recipient());
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // The file secrets are generated for exactly as many recipients as the header will carry.
    AgeEncryptor encryptor(to, AgeFileSecrets::generate(to.size()), out);
    encryptor.write(QByteArray(plainSize, 'x'));
    // finish writes the final chunk; only after it does the buffer hold a complete file.
    encryptor.finish();
    return out.data();
}

qsizetype headerSize(const QByteArray& file) {
    // The header ends with the line that starts with "--- ", and its size runs up to and includes
    // that line's newline; if "\n--- " starts at 200 and the next newline is at 244, the size is
    // 245.
    return file.indexOf('\n', file.indexOf("\n--- ") + 1) + 1;
}

encryptedinspect::Finding inspect(quint64 size, const QByteArray& file) {
    // Only the first kHeadBytes are passed, together with the size a listing would give, the same
    // view the report has of a remote copy.
    return encryptedinspect::inspect(size, file.left(encryptedinspect::kHeadBytes));
}

} // namespace

class TestEncryptedInspect : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void soundCopies_data();
    void soundCopies();
    void damagedCopies_data();
    void damagedCopies();
};

void TestEncryptedInspect::soundCopies_data() {
    QTest::addColumn<qsizetype>("plainSize");
    QTest::addColumn<int>("recipients");
    QTest::newRow("one byte") << qsizetype(1) << 1;
    // These sizes fall around chunkBytes, so the final chunk is short, exactly full, one byte long
    // or 17 bytes long.
    QTest::newRow("a short final chunk") << qsizetype(20000) << 1;
    QTest::newRow("exactly one chunk") << qsizetype(chunkBytes) << 1;
    QTest::newRow("a chunk and one byte") << qsizetype(chunkBytes + 1) << 2;
    QTest::newRow("a final chunk of 17 bytes") << qsizetype(2 * chunkBytes + 17) << 1;
    // About 80 X25519 recipients fit the bound.
    QTest::newRow("70 recipients") << qsizetype(3000) << 70;
}

void TestEncryptedInspect::soundCopies() {
    QFETCH(qsizetype, plainSize);
    QFETCH(int, recipients);
    const QByteArray file = encrypted(plainSize, recipients);
    const encryptedinspect::Finding finding = inspect(quint64(file.size()), file);
    QVERIFY2(finding.shape == Shape::Sound, qPrintable(finding.detail));
    // The header size the inspector reports must match the one found by scanning the file for its
    // closing line.
    QCOMPARE(finding.headerSize, headerSize(file));
    QCOMPARE(finding.plainSize, plainSize);
}

void TestEncryptedInspect::damagedCopies_data() {
    QTest::addColumn<QByteArray>("file");
    // The size the listing gives; -1: the file's own.
    QTest::addColumn<qint64>("listedSize");
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<QString>("detail");
    // Two full chunks and a final chunk of 100 bytes.
    const QByteArray good = encrypted(2 * chunkBytes + 100);
    const qsizetype header = headerSize(good);
    // Start of the third and final chunk: the header, the 16-byte nonce and two sealed chunks.
    const qsizetype lastChunk = header + 16 + 2 * ageformat::sealedChunkBytes;

    QByteArray version = good;
    // Replaces the first 21 bytes, the length of that version text, so only the last character
    // differs.
    version.replace(0, 21, "age-encryption.org/v2");
    QTest::newRow("another version")
        << version << qint64(-1) << Shape::HeaderMalformed << "desteklenmeyen sürüm";
    QTest::newRow("a ZIP archive under the encrypted name")
        << QByteArray("PK\x03\x04").append(QByteArray(30000, 'z')) << qint64(-1)
        << Shape::HeaderMalformed << "age dosyası değil";
    QByteArray stanza = good;
    // Four base64 characters add three bytes in front of the 32-byte share, making it 35 bytes.
    stanza.insert(stanza.indexOf("-> X25519 ") + 10, "AAAA");
    QTest::newRow("an X25519 share of 35 bytes")
        << stanza << qint64(-1) << Shape::HeaderMalformed << "X25519 alıcısı";
    QTest::newRow("an empty file")
        << QByteArray() << qint64(-1) << Shape::Cut << "başlığın ortasında";
    QTest::newRow("cut inside the header")
        << good.left(header - 10) << qint64(-1) << Shape::Cut << "başlığın ortasında";
    // Ten bytes past the header fall short of the 16-byte nonce.
    QTest::newRow("cut after the header, before the nonce's end")
        << good.left(header + 10) << qint64(-1) << Shape::SizesDisagree << "olamaz";
    QTest::newRow("the nonce and nothing more")
        << good.left(header + 16) << qint64(-1) << Shape::SizesDisagree << "olamaz";
    QTest::newRow("a final chunk of 16 bytes: nothing in it after others")
        << good.left(lastChunk + 16) << qint64(-1) << Shape::SizesDisagree << "olamaz";
    QTest::newRow("a final chunk of 1 byte")
        << good.left(lastChunk + 1) << qint64(-1) << Shape::SizesDisagree << "olamaz";
    // An empty plaintext still gives one final chunk, and the inspector reports it as an empty
    // archive, not as sound.
    QTest::newRow("one empty final chunk: an empty archive")
        << encrypted(0) << qint64(-1) << Shape::SizesDisagree << "arşiv boş";
    // Ninety recipients push the header past the kHeadBytes that are read, while 70 still fit in
    // soundCopies.
    QTest::newRow("a header longer than the bound")
        << encrypted(3000, 90) << qint64(-1) << Shape::HeaderMalformed << "ilk 8192 baytta";
    // The minimum qint64 converts to the quint64 value 2^63.
    QTest::newRow("a listed size past 2^63") << good << qint64(std::numeric_limits<qint64>::min())
                                             << Shape::SizesDisagree << "olamayacak kadar büyük";
    QTest::newRow("a listed size shorter than the header read")
        << good << qint64(header - 1) << Shape::SizesDisagree << "olamaz";
}

void TestEncryptedInspect::damagedCopies() {
    QFETCH(QByteArray, file);
    QFETCH(qint64, listedSize);
    QFETCH(Shape, shape);
    QFETCH(QString, detail);
    // -1 means the file's own length; any other value is passed as the listed size, so it may
    // disagree with the bytes read.
    const quint64 size = listedSize == -1 ? quint64(file.size()) : quint64(listedSize);
    const encryptedinspect::Finding finding = inspect(size, file);
    QVERIFY2(finding.shape == shape, qPrintable(encryptedinspect::shapeText(finding.shape) +
                                                QStringLiteral(": ") + finding.detail));
    // The detail is matched only by a fragment, so the wording around that fragment may change.
    QVERIFY2(finding.detail.contains(detail), qPrintable(finding.detail));
}

QTEST_GUILESS_MAIN(TestEncryptedInspect)
#include "test_encrypted_inspect.moc"
