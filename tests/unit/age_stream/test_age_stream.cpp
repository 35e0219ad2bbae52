// Encrypting and decrypting age v1 files: round trips at the chunk sizes that matter, the same
// bytes again from the same secrets (for a resumed transfer), files of the age tool kept as known
// answers, the stanza rules, the ASCII armor, and every kind of damage with the check it fails.
#include "age_cases.h"
#include "cloud/age/age_armor.h"
#include "cloud/age/age_encryptor.h"
#include "cloud/age/identity_file.h"
#include "cloud/age/x25519_stanza.h"
#include "tests/support/bytes.h"

#include <QFile>
#include <QTest>

using Kind = AgeError::Kind;
using namespace ageformat;

Q_DECLARE_METATYPE(AgeError::Kind)

namespace {

QByteArray encrypt(const QByteArray& plain, const std::vector<AgeRecipient>& recipients,
                   const AgeFileSecrets& secrets) {
    QByteArray out;
    AgeEncryptor encryptor(recipients, secrets, [&](QByteArrayView bytes) { out += bytes; });
    // Uneven pieces, so that chunk edges fall inside writes.
    for (qsizetype at = 0; at < plain.size(); at += 40000)
        encryptor.write(
            QByteArrayView(plain).sliced(at, std::min<qsizetype>(40000, plain.size() - at)));
    encryptor.finish();
    return out;
}

QByteArray vector(const char* name) {
    QFile file(QStringLiteral(QD_SOURCE_DIR "/tests/unit/age_format/vectors/") +
               QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A header with these stanzas and a correct MAC, then the payload of plain.
QByteArray fileWithStanzas(const std::vector<AgeStanza>& stanzas, const agecrypto::FileKey& fileKey,
                           const QByteArray& plain) {
    const QByteArray macInput = ageheader::macInput(stanzas);
    const agecrypto::DerivedKey macKey =
        agecrypto::hkdfSha256(agecrypto::view(fileKey), {}, headerMacInfo);
    const PayloadNonce nonce{};
    PayloadStream stream(fileKey, nonce, ChaChaPoly::Direction::Seal);
    QByteArray sealed(plain.size() + qsizetype(tagBytes), Qt::Uninitialized);
    stream.seal(0, true, reinterpret_cast<const std::uint8_t*>(plain.constData()),
                std::size_t(plain.size()), reinterpret_cast<std::uint8_t*>(sealed.data()));
    return ageheader::encode(macInput, agecrypto::hmacSha256(macKey, macInput)) +
           agecrypto::view(nonce).toByteArray() + sealed;
}

QByteArray armored(const QByteArray& binary) {
    const QByteArray text = binary.toBase64();
    QByteArray out = "-----BEGIN AGE ENCRYPTED FILE-----\n";
    for (qsizetype at = 0; at < text.size(); at += 64)
        out += text.mid(at, 64) + '\n';
    return out + "-----END AGE ENCRYPTED FILE-----\n";
}

} // namespace

class AgeStreamTest : public QObject {
    Q_OBJECT

    const AgeIdentity m_identity = AgeIdentity::generate();
    const AgeIdentity m_other = AgeIdentity::generate();
    const std::vector<AgeRecipient> m_both{m_identity.recipient(), m_other.recipient()};

private Q_SLOTS:
    void roundTrip_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("recipients");
        for (const qsizetype size : {qsizetype(0), qsizetype(1), chunkBytes - 1, chunkBytes,
                                     chunkBytes + 1, 3 * chunkBytes, 3 * chunkBytes + 17})
            for (const int recipients : {1, 2})
                QTest::addRow("%lld bytes, %d recipients", qlonglong(size), recipients)
                    << size << recipients;
    }
    void roundTrip() {
        QFETCH(qsizetype, size);
        QFETCH(int, recipients);
        const QByteArray plain = seededBytes(size, quint32(size));
        const std::vector<AgeRecipient> to(m_both.begin(), m_both.begin() + recipients);
        const AgeFileSecrets secrets = AgeFileSecrets::generate(to.size());
        const QByteArray file = encrypt(plain, to, secrets);
        QCOMPARE(file.size(), AgeEncryptor(to, secrets, [](QByteArrayView) {}).encryptedSize(size));
        // Every chunk but the final one is full; the final one is empty only for no bytes at all.
        const qsizetype chunks = size == 0 ? 1 : (size + chunkBytes - 1) / chunkBytes;
        const qsizetype payload = file.size() - (file.indexOf("\n--- ") + 49);
        QCOMPARE(payload - 16, size + chunks * 16);
        QCOMPARE(PayloadStream::plainSize(payload), std::optional<qint64>(size));
        for (int i = 0; i < recipients; ++i) {
            const agetest::Outcome outcome =
                agetest::decrypt(file, {i == 0 ? m_identity : m_other});
            QCOMPARE(outcome.message, QString());
            QCOMPARE(outcome.released, plain);
        }
    }

    // The sizes no payload can have: what a copy's size tells without its key.
    void impossiblePayloadSizes_data() {
        QTest::addColumn<qint64>("sealed");
        QTest::newRow("nonce only") << qint64(16);
        QTest::newRow("nonce and half a tag") << qint64(16 + 8);
        QTest::newRow("one byte after a full chunk") << qint64(16 + sealedChunkBytes + 1);
        QTest::newRow("an empty chunk after a full one") << qint64(16 + sealedChunkBytes + 16);
        QTest::newRow("negative") << qint64(-5);
    }
    void impossiblePayloadSizes() {
        QFETCH(qint64, sealed);
        QCOMPARE(PayloadStream::plainSize(sealed), std::optional<qint64>());
        QCOMPARE(PayloadStream::plainSize(16 + sealedChunkBytes + 17),
                 std::optional<qint64>(chunkBytes + 1));
    }

    // Reading in small pieces gives the same bytes as whole chunks.
    void readInPieces() {
        const QByteArray plain = seededBytes(2 * chunkBytes + 5, 7);
        QBuffer source;
        source.setData(encrypt(plain, m_both, AgeFileSecrets::generate(2)));
        source.open(QIODevice::ReadOnly);
        AgeDecryptor decryptor(source, {m_other});
        QByteArray read;
        char piece[1000];
        for (qint64 got; (got = decryptor.read(piece, sizeof piece)) > 0;)
            read.append(piece, got);
        QCOMPARE(read, plain);
    }

    void sameSecretsSameBytes() {
        const QByteArray plain = seededBytes(chunkBytes + 100, 3);
        const AgeFileSecrets secrets = AgeFileSecrets::generate(2);
        QCOMPARE(encrypt(plain, m_both, secrets), encrypt(plain, m_both, secrets));
        QVERIFY(encrypt(plain, m_both, secrets) !=
                encrypt(plain, m_both, AgeFileSecrets::generate(2)));
    }

    // A transfer cut at any offset continues with exactly the bytes that follow it.
    void resumeAt_data() {
        QTest::addColumn<qsizetype>("plainSize");
        QTest::addColumn<QString>("where");
        for (const qsizetype size :
             {qsizetype(0), qsizetype(1000), 2 * chunkBytes, 2 * chunkBytes + 9})
            for (const char* where :
                 {"start", "in header", "header end - 1", "payload start", "first chunk + 1",
                  "second chunk", "second chunk + 7", "end - 1", "end"})
                QTest::addRow("%lld bytes, %s", qlonglong(size), where)
                    << size << QString::fromLatin1(where);
    }
    void resumeAt() {
        QFETCH(qsizetype, plainSize);
        QFETCH(QString, where);
        const QByteArray plain = seededBytes(plainSize, 11);
        const AgeFileSecrets secrets = AgeFileSecrets::generate(2);
        const QByteArray whole = encrypt(plain, m_both, secrets);
        const qsizetype header = whole.indexOf('\n', whole.indexOf("\n--- ") + 1) + 1 + 16;
        const QHash<QString, qsizetype> offsets{{"start", 0},
                                                {"in header", 30},
                                                {"header end - 1", header - 1},
                                                {"payload start", header},
                                                {"first chunk + 1", header + 1},
                                                {"second chunk", header + sealedChunkBytes},
                                                {"second chunk + 7", header + sealedChunkBytes + 7},
                                                {"end - 1", whole.size() - 1},
                                                {"end", whole.size()}};
        const qsizetype offset = std::min(offsets.value(where), whole.size());
        QByteArray rest;
        AgeEncryptor encryptor(m_both, secrets, [&](QByteArrayView bytes) { rest += bytes; });
        QCOMPARE(encryptor.headerSize(), header);
        const qint64 plainFrom = encryptor.resumeAt(offset);
        QCOMPARE(plainFrom % chunkBytes, 0);
        encryptor.write(QByteArrayView(plain).sliced(std::min<qsizetype>(plainFrom, plain.size())));
        encryptor.finish();
        QCOMPARE(whole.left(offset) + rest, whole);
    }

    // Files the age tool made, kept in the tree: the binary and the armored form.
    void ageToolFiles_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("plain");
        QByteArray pattern(chunkBytes + 100, Qt::Uninitialized);
        for (qsizetype i = 0; i < pattern.size(); ++i)
            pattern[i] = char((7 * i + i / 65536) % 251);
        QTest::newRow("short") << vector("short.txt.age") << vector("short.txt");
        QTest::newRow("short, armored") << vector("short.txt.age.armored") << vector("short.txt");
        QTest::newRow("two chunks") << vector("two_chunks.bin.age") << pattern;
    }
    void ageToolFiles() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, plain);
        QVERIFY(!plain.isEmpty());
        const std::vector<AgeIdentity> identities = ageidentityfile::parse(vector("identity.txt"));
        const agetest::Outcome outcome = agetest::decrypt(file, identities);
        QCOMPARE(outcome.message, QString());
        QCOMPARE(outcome.released, plain);
        QCOMPARE(agetest::decrypt(file, {m_identity}).failure, Kind::NoIdentityMatched);
    }

    // Stanzas of other types are passed over; a malformed X25519 stanza ends the header even when
    // another stanza would open.
    void stanzas_data() {
        QTest::addColumn<QByteArray>("other");
        QTest::addColumn<bool>("oursToo");
        QTest::addColumn<int>("kind");
        QTest::newRow("foreign type beside ours")
            << QByteArray("-> ssh-ed25519 abc def\nAAAA") << true << -1;
        QTest::newRow("only a foreign type")
            << QByteArray("-> scrypt c2FsdA 18\nAAAA") << false << int(Kind::NoIdentityMatched);
        QTest::newRow("X25519 with three arguments")
            << "-> X25519 " + QByteArray(43, 'A') + " extra\n" + QByteArray(43, 'A') << true
            << int(Kind::HeaderMalformed);
        QTest::newRow("X25519 share of 30 bytes")
            << "-> X25519 " + QByteArray(41, 'A') + "\n" + QByteArray(43, 'A') << true
            << int(Kind::HeaderMalformed);
        QTest::newRow("X25519 body of 33 bytes")
            << "-> X25519 " + QByteArray(43, 'B').replace(42, 1, "A") + "\n" + QByteArray(44, 'A')
            << true << int(Kind::HeaderMalformed);
        // u = 0 is of low order: the shared secret is all zero and must be refused.
        QTest::newRow("X25519 share of low order")
            << "-> X25519 " + QByteArray(43, 'A') + "\n" + QByteArray(43, 'A') << false
            << int(Kind::HeaderMalformed);
    }
    void stanzas() {
        QFETCH(QByteArray, other);
        QFETCH(bool, oursToo);
        QFETCH(int, kind);
        const QList<QByteArray> lines = other.split('\n');
        const AgeStanza foreign{lines.at(0).mid(3).split(' '), QByteArray::fromBase64(lines.at(1))};
        agecrypto::FileKey fileKey;
        agecrypto::fillRandom(fileKey.data(), fileKey.size());
        agecrypto::X25519Secret ephemeral;
        agecrypto::fillRandom(ephemeral.data(), ephemeral.size());
        std::vector<AgeStanza> stanzas{foreign};
        if (oursToo)
            stanzas.push_back(x25519stanza::wrap(fileKey, m_identity.recipient(), ephemeral));
        const agetest::Outcome outcome =
            agetest::decrypt(fileWithStanzas(stanzas, fileKey, "inhalt"), {m_identity});
        QCOMPARE(outcome.failure ? int(*outcome.failure) : -1, kind);
        QCOMPARE(outcome.released, kind < 0 ? QByteArray("inhalt") : QByteArray());
    }

    void emptyFinalChunkAfterData() {
        agecrypto::FileKey fileKey;
        agecrypto::fillRandom(fileKey.data(), fileKey.size());
        agecrypto::X25519Secret ephemeral;
        agecrypto::fillRandom(ephemeral.data(), ephemeral.size());
        const QByteArray plain = seededBytes(chunkBytes, 5);
        QByteArray file = fileWithStanzas(
            {x25519stanza::wrap(fileKey, m_identity.recipient(), ephemeral)}, fileKey, {});
        file.chop(qsizetype(tagBytes));
        PayloadStream stream(fileKey, PayloadNonce{}, ChaChaPoly::Direction::Seal);
        QByteArray sealed(sealedChunkBytes, Qt::Uninitialized);
        stream.seal(0, false, reinterpret_cast<const std::uint8_t*>(plain.constData()),
                    std::size_t(chunkBytes), reinterpret_cast<std::uint8_t*>(sealed.data()));
        file += sealed;
        QByteArray empty(qsizetype(tagBytes), Qt::Uninitialized);
        stream.seal(1, true, nullptr, 0, reinterpret_cast<std::uint8_t*>(empty.data()));
        const agetest::Outcome outcome = agetest::decrypt(file + empty, {m_identity});
        QCOMPARE(outcome.failure, Kind::ChunkAuthentication);
        QCOMPARE(outcome.released, plain);
        // The same chunk as the final one is a valid file.
        stream.seal(0, true, reinterpret_cast<const std::uint8_t*>(plain.constData()),
                    std::size_t(chunkBytes), reinterpret_cast<std::uint8_t*>(sealed.data()));
        file.chop(sealedChunkBytes);
        QCOMPARE(agetest::decrypt(file + sealed, {m_identity}).released, plain);
    }

    void armor_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<int>("kind");
        // A plain text whose file ends its base64 with "==", so that the last character has
        // unused bits.
        QByteArray plain = "armored";
        QByteArray binary;
        while ((binary = encrypt(plain, m_both, AgeFileSecrets::generate(2))).size() % 3 != 1)
            plain += '!';
        const QByteArray good = armored(binary);
        const qsizetype padding = good.indexOf("==\n");
        QTest::newRow("as written") << good << plain << -1;
        QTest::newRow("whitespace around") << " \n\t" + good + "\n  \n" << plain << -1;
        QTest::newRow("CRLF") << QByteArray(good).replace("\n", "\r\n") << plain << -1;
        QTest::newRow("text before") << "x" + good << plain << int(Kind::HeaderMalformed);
        QTest::newRow("text after") << good + "x" << plain << int(Kind::HeaderMalformed);
        QTest::newRow("no end line")
            << good.left(good.indexOf("-----END")) << plain << int(Kind::HeaderMalformed);
        QTest::newRow("short line inside")
            << QByteArray(good).insert(35 + 32, '\n') << plain << int(Kind::HeaderMalformed);
        QTest::newRow("lower-case label")
            << QByteArray(good).replace("-----END AGE", "-----END age") << plain
            << int(Kind::HeaderMalformed);
        QTest::newRow("padding left out")
            << QByteArray(good).remove(padding, 2) << plain << int(Kind::HeaderMalformed);
        QByteArray loose = good;
        ++loose[padding - 1];
        QTest::newRow("unused bits set") << loose << plain << int(Kind::HeaderMalformed);
    }
    void armor() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, plain);
        QFETCH(int, kind);
        const agetest::Outcome outcome = agetest::decrypt(text, {m_identity});
        QCOMPARE(outcome.failure ? int(*outcome.failure) : -1, kind);
        QCOMPARE(outcome.released, kind < 0 ? plain : QByteArray());
    }

    // Every damage gives its own kind of failure and releases only whole authenticated chunks.
    void damage_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("released");
        for (const qsizetype size : {qsizetype(700), 3 * chunkBytes, 3 * chunkBytes + 1000}) {
            const QByteArray plain = seededBytes(size, 21);
            const QByteArray file = encrypt(plain, m_both, AgeFileSecrets::generate(2));
            for (const agetest::Damage& damage : agetest::damages(file, size, size < 1000))
                QTest::addRow("%lld bytes, %s", qlonglong(size), qPrintable(damage.name))
                    << damage.file << int(damage.kind) << plain.left(damage.released);
        }
    }
    void damage() {
        QFETCH(QByteArray, file);
        QFETCH(int, kind);
        QFETCH(QByteArray, released);
        const agetest::Outcome outcome = agetest::decrypt(file, {m_identity});
        QVERIFY2(outcome.failure, "the damaged file decrypted");
        QCOMPARE(int(*outcome.failure), kind);
        QCOMPARE(outcome.released, released);
    }

    void wrongIdentity() {
        const QByteArray file = encrypt("x", {m_identity.recipient()}, AgeFileSecrets::generate(1));
        const agetest::Outcome outcome = agetest::decrypt(file, {m_other});
        QCOMPARE(outcome.failure, Kind::NoIdentityMatched);
        QVERIFY(outcome.released.isEmpty());
    }
};

QTEST_GUILESS_MAIN(AgeStreamTest)
#include "test_age_stream.moc"
