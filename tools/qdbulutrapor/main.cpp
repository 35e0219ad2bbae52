// qdbulutrapor: the chain's report on its stores' cloud copies (see --help and docs/cloud.md).
#include "common/printable_text.h"
#include "tools/qdbulutrapor/report_job.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// As monitoring plugins exit: the worst verdict, or 3 when the report could not be made.
enum ExitCode { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

const char kHelp[] = R"(Zincirin bulut sunucusundaki mağaza yedeklerini denetler.

Sunucudaki klasörde bulunan her mağazanın <no>-1.zip ve <no>-2.zip dosyaları (ya da --liste
ile verilen mağazalar) listelenir; her arşivin başı ve sonu SFTP ile okunup indirilmeden
denetlenir (--derin ile indirilip CRC'leri de denetlenir). Her mağaza için en yeni yedeğin
yaşı, iki yuvanın boyutu ve zamanı, boyut değişimi ve yarım kalmış .part/.eski dosyaları
gösterilir.

Şifreli kopyalar (<no>-1.zip.age ve <no>-2.zip.age, age v1) da yuvadır. Anahtarsız
denetlenirler: başlıkları ilk 8 KiB içinde bitmeli ve kurallı olmalı, boyutları başlığa ve
64 KiB'lık parçalara uymalı. --derin ile verilerini denetlemek için --kimlik ile bir age
kimlik dosyası gerekir: şifreli kopya indirilip parça parça çözülür ve doğrulanır, içindeki
arşivin CRC'leri denetlenir. --kimlik verilmezse şifreli kopyalar yalnızca anahtarsız
denetlenir ve bu standart hataya yazılır. Bir yuvada hem düz hem şifreli kopya varsa eskisi
(zamanları aynıysa düz olanı) yarım kalmış dosya gibi uyarıdır.

Giriş: --ayarlar ile bir qdayarlar.ini dosyasının BULUT bölümü (sunucu anahtarı ANAHTAR ya da
dosyanın yanındaki known_hosts ile, yüklemedeki gibi denetlenir) ya da --sunucu, --kullanici,
--parola-dosyasi ve --anahtar veya --known-hosts. Parola komut satırında verilmez.

Mağaza başına hesap (qdbuluthesap): giriş klasöründe (/) mağaza numaralı klasörler varsa her
mağazanın dosyaları kendi /<no>/var/sftp/ klasöründen okunur, yoksa /var/sftp/ klasöründen;
--klasor ile verilen klasör, yedek dosyası tutmayıp mağaza numaralı klasörler tutuyorsa aynı
biçimde okunur. Bir mağazanın klasöründeki başka bir mağazanın numaralı dosyası hiçbir mağazanın
yedeği sayılmaz (klasörün sorunu, UYARI); okunamayan mağaza klasörü KRİTİK'tir.

Birden çok sunucu: --ayarlar her sunucu için bir kez verilir (her dosyada o sunucunun girişi ve
anahtarı); bütün sunucuların mağazaları tek tabloda, SUNUCU sütunuyla gösterilir. Birden çok
sunucuda bulunan mağazanın en yeni yedeği olan sunucudaki dosyaları sayılır (ötekiler UYARI).
Sunuculardan birine bağlanılamazsa rapor yapılmaz (çıkış kodu 3).

Karar: TAMAM; UYARI (en yeni yedek --uyari-saat saatten eski, boyut --dusus-yuzde yüzdesinden
fazla düştü, yarım kalmış dosya var); KRİTİK (en yeni yedek --kritik-gun günden eski, arşiv
bozuk, listedeki mağazanın dosyası yok).

Çıkış kodları: 0 tamam, 1 uyarı, 2 kritik, 3 rapor yapılamadı (bağlantı, ayar, kullanım).)";

void complain(const QString& text) {
    // Errors carry the server's and the library's texts, and names from the server.
    std::fprintf(stderr, "qdbulutrapor: %s\n", printableText(text).toUtf8().constData());
}

bool positiveNumber(const QString& text, double& value) {
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && value > 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qdbulutrapor"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kHelp));
    parser.addHelpOption();
    const auto option = [](const char* name, const char* text, const char* value = nullptr) {
        return value ? QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(text),
                                          QString::fromUtf8(value))
                     : QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(text));
    };
    const auto settingsOption =
        option("ayarlar", "Girişin okunacağı ayar dosyası (BULUT bölümü).", "DOSYA");
    const auto hostOption = option("sunucu", "Bulut sunucusunun adresi.", "ADRES");
    const auto portOption = option("port", "SSH portu (varsayılan: 22).", "PORT");
    const auto userOption = option("kullanici", "Bulut hesabı.", "AD");
    const auto passwordOption =
        option("parola-dosyasi", "Parolanın ilk satırında olduğu dosya.", "DOSYA");
    const auto fingerprintOption =
        option("anahtar", "Sunucunun beklenen anahtarı (SHA256:...).", "PARMAK_IZI");
    const auto knownHostsOption =
        option("known-hosts", "Sunucu anahtarının denetleneceği known_hosts dosyası.", "DOSYA");
    const auto folderOption =
        option("klasor", "Sunucudaki yedek klasörü (varsayılan: /var/sftp/).", "KLASOR");
    const auto listOption =
        option("liste", "Yalnızca bu dosyadaki mağazalar (satır başına bir numara).", "DOSYA");
    const auto warnOption =
        option("uyari-saat", "Bundan eski yedek uyarıdır (varsayılan: 26).", "SAAT");
    const auto criticalOption =
        option("kritik-gun", "Bundan eski yedek kritiktir (varsayılan: 7).", "GUN");
    const auto dropOption =
        option("dusus-yuzde", "Boyut bundan fazla düşerse uyarı (varsayılan: 50).", "YUZDE");
    const auto deepOption = option("derin", "Arşivleri indirip CRC'lerini de denetle.");
    const auto identityOption =
        option("kimlik", "--derin ile şifreli kopyaları çözecek age kimlik dosyası.", "DOSYA");
    const auto jsonOption = option("json", "Tablo yerine JSON yaz.");
    const auto prometheusOption = option("prometheus", "Tablo yerine Prometheus metrikleri yaz.");
    const auto outputOption =
        option("cikti", "Standart çıktı yerine bu dosyaya yaz (bitince yerine konur).", "DOSYA");
    const auto parallelOption =
        option("paralel", "Aynı anda açık tutulan arşiv sayısı (varsayılan: 256).", "SAYI");
    parser.addOptions({settingsOption, hostOption, portOption, userOption, passwordOption,
                       fingerprintOption, knownHostsOption, folderOption, listOption, warnOption,
                       criticalOption, dropOption, deepOption, identityOption, jsonOption,
                       prometheusOption, outputOption, parallelOption});
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        complain(QStringLiteral("beklenmeyen argüman: ") + parser.positionalArguments().join(u' '));
        return Unknown;
    }

    try {
        ReportJob::Options options;
        if (parser.isSet(settingsOption) == parser.isSet(hostOption))
            throw ReportFailure("--ayarlar ya da --sunucu verilmeli (ikisi birden değil)");
        const QStringList settingsFiles = parser.values(settingsOption);
        if (settingsFiles.size() > 1 &&
            (parser.isSet(fingerprintOption) || parser.isSet(knownHostsOption)))
            throw ReportFailure("birden çok --ayarlar ile --anahtar ve --known-hosts verilemez "
                                "(her sunucunun anahtarı kendi ayar dosyasında)");
        if (parser.isSet(settingsOption)) {
            // Each settings file a server, read in the order given.
            QStringList names;
            for (const QString& file : settingsFiles) {
                options.servers.push_back(loginFromSettings(QFileInfo(file).absoluteFilePath()));
                const QString name = ReportJob::serverName(options.servers.back());
                if (names.contains(name))
                    throw ReportFailure(
                        ("aynı sunucu ve hesap iki kez verildi: " + name).toStdString());
                names << name;
            }
        } else {
            if (!parser.isSet(userOption) || !parser.isSet(passwordOption))
                throw ReportFailure("--sunucu ile --kullanici ve --parola-dosyasi gerekli");
            if (!parser.isSet(fingerprintOption) && !parser.isSet(knownHostsOption))
                throw ReportFailure("sunucu anahtarı için --anahtar ya da --known-hosts gerekli");
            RemoteLogin login;
            login.host = parser.value(hostOption);
            login.userName = parser.value(userOption);
            login.password = passwordFromFile(parser.value(passwordOption));
            if (parser.isSet(portOption)) {
                bool ok = false;
                const uint port = parser.value(portOption).toUInt(&ok);
                if (!ok || port == 0 || port > 65535)
                    throw ReportFailure("--port 1 ile 65535 arasında olmalı");
                login.port = quint16(port);
            }
            options.servers.push_back(login);
        }
        // One server here: with several, each file pins its own key.
        if (parser.isSet(fingerprintOption))
            options.servers.front().hostKeyFingerprint = parser.value(fingerprintOption);
        if (parser.isSet(knownHostsOption))
            options.servers.front().knownHostsPath = parser.value(knownHostsOption);
        if (parser.isSet(folderOption))
            options.folder = parser.value(folderOption);
        if (parser.isSet(listOption))
            options.stores = storesFromFile(parser.value(listOption));
        double value = 0;
        if (parser.isSet(warnOption)) {
            if (!positiveNumber(parser.value(warnOption), value))
                throw ReportFailure("--uyari-saat pozitif bir sayı olmalı");
            options.limits.warningAgeSeconds = qint64(value * 3600);
        }
        if (parser.isSet(criticalOption)) {
            if (!positiveNumber(parser.value(criticalOption), value))
                throw ReportFailure("--kritik-gun pozitif bir sayı olmalı");
            options.limits.criticalAgeSeconds = qint64(value * 86400);
        }
        if (parser.isSet(dropOption)) {
            if (!positiveNumber(parser.value(dropOption), value) || value > 100)
                throw ReportFailure("--dusus-yuzde 0 ile 100 arasında olmalı");
            options.limits.maxDropPercent = value;
        }
        if (parser.isSet(parallelOption)) {
            if (!positiveNumber(parser.value(parallelOption), value) || value > 1024)
                throw ReportFailure("--paralel 1 ile 1024 arasında olmalı");
            options.filesInFlight = int(value);
        }
        if (parser.isSet(jsonOption) && parser.isSet(prometheusOption))
            throw ReportFailure("--json ve --prometheus birlikte verilemez");
        options.deep = parser.isSet(deepOption);
        if (parser.isSet(identityOption)) {
            if (!options.deep)
                throw ReportFailure("--kimlik yalnızca --derin ile kullanılır");
            options.identities = identitiesFromFile(parser.value(identityOption));
        }
        options.now = QDateTime::currentDateTimeUtc();

        ReportJob job(options);
        job.say = [](const QString& line) { complain(line); };
        const cloudreport::Report report = job.run();
        if (report.stores.empty())
            throw ReportFailure("sunucuda hiç mağaza yedeği bulunamadı");
        const QByteArray text =
            parser.isSet(jsonOption) ? cloudreport::json(report, options.limits, options.now)
            : parser.isSet(prometheusOption) ? cloudreport::prometheus(report, options.now)
                                             : cloudreport::table(report).toUtf8();
        if (parser.isSet(outputOption)) {
            // A node exporter reading the folder sees the old file or the new one, never half.
            QSaveFile file(parser.value(outputOption));
            if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() ||
                !file.commit())
                throw ReportFailure(
                    ("çıktı dosyası yazılamadı: " + file.errorString()).toStdString());
        } else if (std::fwrite(text.constData(), 1, size_t(text.size()), stdout) !=
                       size_t(text.size()) ||
                   std::fflush(stdout) != 0) {
            // A monitor reading a cut report must not take the verdict's exit code for it.
            throw ReportFailure(std::string("çıktı yazılamadı: ") + std::strerror(errno));
        }
        return int(cloudreport::worst(report));
    } catch (const ReportFailure& e) {
        complain(QString::fromUtf8(e.what()));
        return Unknown;
    } catch (const std::exception& e) {
        // The SSH library missing and the like.
        complain(QString::fromLocal8Bit(e.what()));
        return Unknown;
    }
}
