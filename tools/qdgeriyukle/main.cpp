// qdgeriyukle: restores a store's database from the cloud copy or a local archive (see --help
// and docs/restore.md).
#include "common/settings_file.h"
#include "common/store_layout.h"
#include "tools/qdgeriyukle/restore_job.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <cstdio>

namespace {

enum ExitCode { Ok = 0, Failed = 1, Usage = 2 };

const char kHelp[] = R"(Mağazanın veritabanını yedek arşivinden geri yükler.

Ayarlar (BAGLANTI/DB_SIFRE, BULUT bölümü) mağaza klasöründeki qdayarlar.ini dosyasından okunur.
Buluttaki en yeni yedek (ya da --yuva ile seçilen) indirilir, sunucu anahtarı yüklemedeki gibi
denetlenir (mağaza klasöründeki known_hosts), arşiv denetlenir (CRC, tek girdi 2013.fbk),
yerel Firebird sunucusu veritabanını geçici bir adla geri yükler, doğrular, satırlar sayılır
ve veritabanı ancak bundan sonra hedef adına konur. Hedef klasör Firebird sunucusunun
kullanıcısı (firebird) tarafından yazılabilir olmalıdır.

Çıkış kodları: 0 tamam, 1 hata (ne olduğu yazılır), 2 yanlış kullanım.)";

void print(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void complain(const QString& text) {
    std::fprintf(stderr, "qdgeriyukle: %s\n", text.toUtf8().constData());
}

QString bytes(quint64 count) {
    return QLocale(QLocale::Turkish).toString(count) + QStringLiteral(" bayt");
}

} // namespace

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
    parser.addOptions(
        {settingsOption, archiveOption, slotOption, targetOption, listOption, replaceOption});
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        complain(QStringLiteral("beklenmeyen argüman: ") + parser.positionalArguments().join(u' '));
        return Usage;
    }

    RestoreJob::Options options;
    options.settingsFile = parser.isSet(settingsOption)
                               ? QFileInfo(parser.value(settingsOption)).absoluteFilePath()
                               : SettingsFile::pathIn(QDir::currentPath());
    if (!QFileInfo::exists(options.settingsFile)) {
        complain(QStringLiteral("ayar dosyası yok: ") + options.settingsFile);
        return Usage;
    }
    const QString storeFolder = QFileInfo(options.settingsFile).absolutePath();
    options.target = parser.isSet(targetOption)
                         ? QFileInfo(parser.value(targetOption)).absoluteFilePath()
                         : StoreLayout(storeFolder).database();
    if (parser.isSet(archiveOption))
        options.localArchive = QFileInfo(parser.value(archiveOption)).absoluteFilePath();
    if (parser.isSet(slotOption)) {
        const QString slot = parser.value(slotOption);
        if (slot != QLatin1String("1") && slot != QLatin1String("2")) {
            complain(QStringLiteral("--yuva 1 ya da 2 olmalı"));
            return Usage;
        }
        options.slot = slot.toInt();
    }
    options.replace = parser.isSet(replaceOption);

    RestoreJob job(options);
    job.say = [](const QString& line) { print(line + u'\n'); };
    int shownPercent = -1;
    job.downloadProgress = [&](quint64 done, quint64 total) {
        const int percent = total ? int(done * 100 / total) : 100;
        if (percent == shownPercent)
            return;
        shownPercent = percent;
        std::fprintf(stderr, "\r  %%%d  %s / %s", percent, bytes(done).toUtf8().constData(),
                     bytes(total).toUtf8().constData());
        if (done == total)
            std::fputc('\n', stderr);
    };

    try {
        if (parser.isSet(listOption)) {
            const auto archives = job.listCloudArchives();
            if (archives.empty())
                print(QStringLiteral("Bulutta bu mağazanın yedeği yok.\n"));
            for (const CloudArchive& a : archives)
                print(QStringLiteral("%1  %2  %3\n")
                          .arg(a.remotePath,
                               a.modified.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                               bytes(a.size)));
            return Ok;
        }
        const RestoreJob::Summary summary = job.run();
        quint64 total = 0;
        QString table;
        for (const auto& [name, rows] : summary.rows) {
            table += QStringLiteral("  %1 %2\n").arg(name, -24).arg(rows, 12);
            total += rows;
        }
        print(QStringLiteral("\n== Geri yükleme tamamlandı\n"
                             "Arşiv:          %1 (%2)\n"
                             "Yedek dosyası:  %3\n"
                             "Geri yükleme:   %4 sn\n"
                             "Doğrulama:      %5 sn, hata yok\n"
                             "Veritabanı:     %6\n"
                             "Tablolar ve satır sayıları:\n%7"
                             "Toplam: %8 tablo, %9 satır\n")
                  .arg(summary.archive, bytes(summary.archiveSize), bytes(summary.backupSize))
                  .arg(summary.restoreSeconds, 0, 'f', 2)
                  .arg(summary.validationSeconds, 0, 'f', 2)
                  .arg(options.target, table)
                  .arg(summary.rows.size())
                  .arg(total));
        return Ok;
    } catch (const RestoreFailure& e) {
        complain(QString::fromUtf8(e.what()));
        return Failed;
    } catch (const std::exception& e) {
        // The SSH library missing, a failed disconnect: nothing was put under the target's name.
        complain(QString::fromLocal8Bit(e.what()));
        return Failed;
    }
}
