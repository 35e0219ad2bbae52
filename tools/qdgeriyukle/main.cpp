// qdgeriyukle: restores a store's database from the cloud copy or a local archive (see --help
// and docs/restore.md).
#include "cloud/age/age_error.h"
#include "cloud/age/identity_file.h"
#include "common/settings_file.h"
#include "common/store_layout.h"
#include "tools/qdgeriyukle/archive_decryption.h"
#include "tools/qdgeriyukle/restore_job.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <cstdio>

namespace {

// Exit status of the process: Usage when the command line is wrong or the settings file is absent,
// Failed for any error raised while working, Ok otherwise.
enum ExitCode { Ok = 0, Failed = 1, Usage = 2 };

// Given to the parser as the application description, so --help prints it above the option list;
// the key generation and decrypt-only modes are described here and not in their options.
const char kHelp[] = R"(Mağazanın veritabanını yedek arşivinden geri yükler.

Ayarlar (BAGLANTI/DB_SIFRE, BULUT bölümü) mağaza klasöründeki qdayarlar.ini dosyasından okunur.
Buluttaki en yeni yedek (ya da --yuva ile seçilen) indirilir, sunucu anahtarı yüklemedeki gibi
denetlenir (mağaza klasöründeki known_hosts), arşiv denetlenir (CRC, tek girdi 2013.fbk),
yerel Firebird sunucusu veritabanını geçici bir adla geri yükler, doğrular, satırlar sayılır
ve veritabanı ancak bundan sonra hedef adına konur. Hedef klasör Firebird sunucusunun
kullanıcısı (firebird) tarafından yazılabilir olmalıdır.

Şifreli yedekler (<mağaza>-<yuva>.zip.age, age v1) --kimlik ile verilen kimlik dosyasıyla
açılır: her parça doğrulanır, arşiv ancak bütün dosya çözülüp doğrulandıktan sonra denetlenir.
Bir yuvada iki biçim birden varsa değişiklik zamanı daha yeni olan alınır (aynıysa şifreli
olan). En yeni yedek şifreliyse ve --kimlik verilmediyse hiçbir şey geri yüklenmez. --liste
şifreli yedekleri "şifreli" diye işaretler.

  qdgeriyukle --anahtar-uret DOSYA   yeni kimlik (age-keygen biçiminde, 0600); alıcısı
                                     (age1...) standart çıktıya yazılır
  qdgeriyukle --coz GIRDI --kimlik DOSYA --cikti CIKTI
                                     yalnızca şifre çözer (sunucu yok); CIKTI ancak her şey
                                     doğrulanınca oluşur, var olan dosyanın üzerine yazılmaz

Çıkış kodları: 0 tamam, 1 hata (ne olduğu yazılır), 2 yanlış kullanım.)";

// Flushes after every write, so lines on stdout keep their order against the progress and error
// text written to stderr.
void print(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Each error goes to stderr on one line, prefixed with the program's name.
void complain(const QString& text) {
    std::fprintf(stderr, "qdgeriyukle: %s\n", text.toUtf8().constData());
}

QString bytes(quint64 count) {
    return QLocale(QLocale::Turkish).toString(count) + QStringLiteral(" bayt");
}

// Only the recipient goes to stdout and the notice to stderr, so the recipient line can be
// captured alone; an AgeError from writing the file returns Failed before the notice.
int generateIdentity(const QString& path) {
    // age-keygen writes the local time with its offset (RFC 3339).
    const QDateTime now = QDateTime::currentDateTime();
    try {
        const AgeIdentity identity =
            ageidentityfile::write(path, now.toOffsetFromUtc(now.offsetFromUtc()));
        print(QString::fromLatin1(identity.recipient().toString()) + u'\n');
    } catch (const AgeError& e) {
        complain(e.message());
        return Failed;
    }
    // Reached only once the identity file was written and its recipient printed.
    std::fprintf(stderr,
                 "Kimlik %s dosyasına yazıldı. Saklayın: o olmadan bu alıcıya şifrelenen "
                 "yedekler açılamaz.\n",
                 path.toUtf8().constData());
    return Ok;
}

// Needs neither the settings file nor a server: reads every identity from the file, then decrypts
// into a new file; an AgeError from either step is reported and returns Failed.
int decryptOnly(const QString& input, const QString& identityFile, const QString& output) {
    try {
        const std::vector<AgeIdentity> identities = ageidentityfile::read(identityFile);
        // Raises instead of returning when the output already exists or any check fails, so the
        // message below is printed only for a complete, authenticated output.
        const qint64 size = decryptToNewFile(input, identities, output);
        print(QStringLiteral("Şifre çözüldü, her parça doğrulandı: %1 (%2)\n")
                  .arg(output, bytes(quint64(size))));
        return Ok;
    } catch (const AgeError& e) {
        complain(QStringLiteral("Şifre çözülemedi: ") + e.message());
        return Failed;
    }
}

} // namespace

// The modes are checked in a fixed order: key generation, then decrypt-only, then the restore (or
// the cloud listing); each mode rejects options of the others.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qdgeriyukle"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kHelp));
    parser.addHelpOption();
    const QCommandLineOption settingsOption(
        QStringLiteral("ayarlar"), QStringLiteral("Ayar dosyası (varsayılan: ./qdayarlar.ini)."),
        QStringLiteral("DOSYA"));
    const QCommandLineOption archiveOption(
        QStringLiteral("arsiv"), QStringLiteral("Buluttan indirmek yerine bu yerel arşivi kullan."),
        QStringLiteral("DOSYA"));
    const QCommandLineOption slotOption(QStringLiteral("yuva"),
                                        QStringLiteral("Buluttaki 1. ya da 2. yedek (varsayılan: "
                                                       "en yenisi)."),
                                        QStringLiteral("1|2"));
    const QCommandLineOption targetOption(
        QStringLiteral("hedef"),
        QStringLiteral("Oluşturulacak veritabanı (varsayılan: mağaza klasöründe db/2013.VRM)."),
        QStringLiteral("DOSYA"));
    const QCommandLineOption listOption(QStringLiteral("liste"),
                                        QStringLiteral("Yalnızca buluttaki yedekleri listele."));
    const QCommandLineOption replaceOption(
        QStringLiteral("replace"),
        QStringLiteral("Var olan hedefi değiştir (kullanımdayken değiştirilmez)."));
    const QCommandLineOption identityOption(
        QStringLiteral("kimlik"),
        QStringLiteral("Şifreli yedekleri açan age kimlik dosyası (birden çok kimlik olabilir)."),
        QStringLiteral("DOSYA"));
    const QCommandLineOption keygenOption(
        QStringLiteral("anahtar-uret"),
        QStringLiteral("Yeni bir kimlik dosyası yaz (0600, var olan dosyaya yazılmaz) ve "
                       "alıcısını (age1...) yazdır."),
        QStringLiteral("DOSYA"));
    const QCommandLineOption decryptOption(
        QStringLiteral("coz"),
        QStringLiteral("Yalnızca bu şifreli arşivin şifresini --kimlik ile çöz ve --cikti "
                       "dosyasına yaz; sunucuya bağlanılmaz."),
        QStringLiteral("DOSYA"));
    const QCommandLineOption outputOption(
        QStringLiteral("cikti"),
        QStringLiteral("--coz ile çözülen arşivin yazılacağı yeni dosya (var olana yazılmaz)."),
        QStringLiteral("DOSYA"));
    parser.addOptions({settingsOption, archiveOption, slotOption, targetOption, listOption,
                       replaceOption, identityOption, keygenOption, decryptOption, outputOption});
    // Handles --help and unknown options itself, ending the process before the checks below.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        complain(QStringLiteral("beklenmeyen argüman: ") + parser.positionalArguments().join(u' '));
        return Usage;
    }
    // The restore's own options; --kimlik is left out because decrypt-only needs it too.
    const auto restoreOptionSet = [&] {
        for (const QCommandLineOption* option : {&settingsOption, &archiveOption, &slotOption,
                                                 &targetOption, &listOption, &replaceOption})
            if (parser.isSet(*option))
                return true;
        return false;
    };
    // Key generation must stand alone: any other option, including --kimlik, is a usage error.
    if (parser.isSet(keygenOption)) {
        if (restoreOptionSet() || parser.isSet(identityOption) || parser.isSet(decryptOption) ||
            parser.isSet(outputOption)) {
            complain(QStringLiteral("--anahtar-uret başka bir seçenekle kullanılmaz"));
            return Usage;
        }
        return generateIdentity(parser.value(keygenOption));
    }
    // Either --coz or --cikti chooses decrypt-only, so --cikti without --coz is a usage error
    // rather than being ignored by a restore.
    if (parser.isSet(decryptOption) || parser.isSet(outputOption)) {
        if (!parser.isSet(decryptOption) || !parser.isSet(identityOption) ||
            !parser.isSet(outputOption) || restoreOptionSet()) {
            complain(QStringLiteral("şifre çözmek için: --coz GIRDI --kimlik DOSYA --cikti CIKTI "
                                    "(başka seçenek olmadan)"));
            return Usage;
        }
        return decryptOnly(parser.value(decryptOption), parser.value(identityOption),
                           parser.value(outputOption));
    }

    RestoreJob::Options options;
    // Made absolute here; the default is the settings file in the current directory.
    options.settingsFile = parser.isSet(settingsOption)
                               ? QFileInfo(parser.value(settingsOption)).absoluteFilePath()
                               : SettingsFile::pathIn(QDir::currentPath());
    if (!QFileInfo::exists(options.settingsFile)) {
        complain(QStringLiteral("ayar dosyası yok: ") + options.settingsFile);
        return Usage;
    }
    // The store folder is taken from where the settings file lies, so --ayarlar also moves the
    // default target.
    const QString storeFolder = QFileInfo(options.settingsFile).absolutePath();
    options.target = parser.isSet(targetOption)
                         ? QFileInfo(parser.value(targetOption)).absoluteFilePath()
                         : StoreLayout(storeFolder).database();
    if (parser.isSet(archiveOption))
        options.localArchive = QFileInfo(parser.value(archiveOption)).absoluteFilePath();
    // Only the exact texts "1" and "2" pass; "01" or " 2" are usage errors. Without --yuva the
    // slot is left unset.
    if (parser.isSet(slotOption)) {
        const QString slot = parser.value(slotOption);
        if (slot != QLatin1String("1") && slot != QLatin1String("2")) {
            complain(QStringLiteral("--yuva 1 ya da 2 olmalı"));
            return Usage;
        }
        options.slot = slot.toInt();
    }
    options.replace = parser.isSet(replaceOption);
    if (parser.isSet(identityOption))
        options.identityFile = QFileInfo(parser.value(identityOption)).absoluteFilePath();

    // The callbacks capture print and shownPercent by reference; both live in main, which outlives
    // the job.
    RestoreJob job(options);
    job.say = [](const QString& line) { print(line + u'\n'); };
    // The last percentage shown, starting at -1 so the first report is always printed.
    int shownPercent = -1;
    job.downloadProgress = [&](quint64 done, quint64 total) {
        // A zero total counts as 100 to avoid dividing by zero. For 50000000 of 200000000 bytes
        // the percentage is 25; further reports that still give 25 print nothing. Each line starts
        // with a carriage return so it overwrites the previous one on a terminal.
        const int percent = total ? int(done * 100 / total) : 100;
        if (percent == shownPercent)
            return;
        shownPercent = percent;
        std::fprintf(stderr, "\r  %%%d  %s / %s", percent, bytes(done).toUtf8().constData(),
                     bytes(total).toUtf8().constData());
        // The line is ended only when the download reaches its total, so later text starts on a
        // fresh line.
        if (done == total)
            std::fputc('\n', stderr);
    };

    try {
        // Listing stops after printing and never restores; encrypted copies are marked "şifreli".
        if (parser.isSet(listOption)) {
            const auto archives = job.listCloudArchives();
            if (archives.empty())
                print(QStringLiteral("Bulutta bu mağazanın yedeği yok.\n"));
            for (const CloudArchive& a : archives)
                print(QStringLiteral("%1  %2  %3%4\n")
                          .arg(a.remotePath,
                               a.modified.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                               bytes(a.size),
                               a.encrypted() ? QStringLiteral("  şifreli") : QString()));
            return Ok;
        }
        // Raises RestoreFailure or another exception when any step fails; reaching the next line
        // means the database was restored and validated.
        const RestoreJob::Summary summary = job.run();
        quint64 total = 0;
        QString table;
        for (const auto& [name, rows] : summary.rows) {
            // A negative field width pads the table name on the right to 24 characters; the row
            // count is padded on the left to 12.
            table += QStringLiteral("  %1 %2\n").arg(name, -24).arg(rows, 12);
            total += rows;
        }
        // Present only when the archive was an encrypted copy; then the plain size follows the
        // encrypted one.
        const QString decrypted =
            summary.decryptedSize
                ? QStringLiteral(", şifreli; çözülen arşiv %1").arg(bytes(*summary.decryptedSize))
                : QString();
        // The three-argument arg fills %1 to %3 at once; each later arg fills the lowest
        // placeholder still left, so the order of calls must follow the numbers. Durations are
        // shown with two decimals.
        print(QStringLiteral("\n== Geri yükleme tamamlandı\n"
                             "Arşiv:          %1 (%2)\n"
                             "Yedek dosyası:  %3\n"
                             "Geri yükleme:   %4 sn\n"
                             "Doğrulama:      %5 sn, hata yok\n"
                             "Veritabanı:     %6\n"
                             "Tablolar ve satır sayıları:\n%7"
                             "Toplam: %8 tablo, %9 satır\n")
                  .arg(summary.archive, bytes(summary.archiveSize) + decrypted,
                       bytes(summary.backupSize))
                  .arg(summary.restoreSeconds, 0, 'f', 2)
                  .arg(summary.validationSeconds, 0, 'f', 2)
                  .arg(options.target, table)
                  .arg(summary.rows.size())
                  .arg(total));
        return Ok;
    } catch (const RestoreFailure& e) {
        // The message of a RestoreFailure is read as UTF-8.
        complain(QString::fromUtf8(e.what()));
        return Failed;
    } catch (const std::exception& e) {
        // The SSH library missing, a failed disconnect: nothing was put under the target's name.
        complain(QString::fromLocal8Bit(e.what()));
        return Failed;
    }
}
