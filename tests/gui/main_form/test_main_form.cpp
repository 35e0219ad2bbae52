#include "backup_service/gui/application_title.h"
#include "backup_service/gui/main_form.h"
#include "backup_service/gui/style.h"
#include "common/settings_file.h"
#include "support/fixed_clock.h"
#include "support/form_children.h"
#include "support/scripted_dialogs.h"
#include "support/test_environment.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <clocale>
#include <memory>
#include <qpa/qplatformwindow.h>

namespace {
// Thrown by the test's exit hook so that nothing after an exit runs, as in the real process.
struct ProcessEnded {
    int code;
};

// The title the X11 platform hands the window manager: Qt's own rule, which appends the
// application's display name when one is set.
struct X11Title : QPlatformWindow {
    static QString of(const QString& title) {
        return formatWindowTitle(title, QStringLiteral(" \u2014 "));
    }
};

// Where a label paints its text, in its parent's coordinates: the text's advance (or its ink,
// if that reaches further) placed in the label's contents by the label's alignment.
QRectF paintedText(const QLabel* l) {
    const QFontMetricsF metrics(l->font());
    const qreal width =
        std::max(metrics.horizontalAdvance(l->text()), metrics.boundingRect(l->text()).right());
    const QRectF contents = QRectF(l->contentsRect()).translated(l->pos());
    const qreal left =
        (l->alignment() & Qt::AlignRight) ? contents.right() - width : contents.left();
    return {left, contents.top(), width, contents.height()};
}
} // namespace

class TestMainForm : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    FixedClock m_clock;
    ScriptedDialogs m_dialogs;
    QStringList m_externalQueries;
    QStringList m_standardError;
    bool m_trayAvailable = true;
    int m_quits = 0;
    QStringList m_packed;

    void writeSettings(const QByteArray& text) {
        QFile f(m_dir->filePath(QStringLiteral("qdayarlar.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    QString read(const char* section, const char* key) {
        return SettingsFile(SettingsFile::pathIn(m_dir->path()))
            .readString(QString::fromLatin1(section), QString::fromLatin1(key));
    }

    std::unique_ptr<TMainForm> makeForm() {
        TMainForm::Environment env;
        env.clock = &m_clock;
        env.workingDirectory = m_dir->path();
        env.dialogs = &m_dialogs;
        env.exitProcess = [](int code) { throw ProcessEnded{code}; };
        env.localAddress = [] { return QStringLiteral("192.168.1.20"); };
        env.externalAddress = [this](const QString& service) {
            m_externalQueries << service;
            return QStringLiteral("203.0.113.7");
        };
        env.standardError = [this](const QString& line) { m_standardError << line; };
        env.trayAvailable = [this] { return m_trayAvailable; };
        env.quit = [this] { ++m_quits; };
        env.createZipfile = [this](const QString& archive, const QString& source) {
            m_packed << archive + QStringLiteral(" <- ") + source;
            return false;
        };
        return std::make_unique<TMainForm>(env);
    }

    // A store whose log goes into the test's folder.
    void writeStoreSettings() {
        writeSettings(
            "[BAGLANTI]\nSUNUCU_IP=localhost\nDB_ADRES=localhost:" + m_dir->path().toUtf8() +
            "/db/2013.VRM\n[BULUT]\nMAGAZA_NO=77\n"
            "[YEDEKLEME_SAATLERI]\nSAAT1=09:50\nSAAT2=18:50\n");
    }

    QStringList logLines() const {
        QFile f(m_dir->filePath(QStringLiteral("Yedek_Log.txt")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }

    static QStringList statusLines(const TMainForm& form) {
        QStringList lines;
        for (int i = 0; i < child<QListWidget>(form, "ListBox1")->count(); ++i)
            lines << child<QListWidget>(form, "ListBox1")->item(i)->text();
        return lines;
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_dialogs = ScriptedDialogs();
        m_externalQueries.clear();
        m_standardError.clear();
        m_trayAvailable = true;
        m_quits = 0;
        m_packed.clear();
    }

    void startup_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("field1");
        QTest::addColumn<QString>("field2");
        QTest::addColumn<QString>("label2");
        QTest::addColumn<QString>("stored1");
        QTest::addColumn<QString>("stored2");

        const QByteArray conn = "[BAGLANTI]\nDB_ADRES=localhost:/srv/magaza/db/2013.VRM\n"
                                "SUNUCU_IP=localhost\n";
        QTest::newRow("both times") << conn + "[YEDEKLEME_SAATLERI]\nSAAT1=09:50\nSAAT2=18:50\n"
                                    << "09:50"
                                    << "18:50"
                                    << "localhost:/srv/magaza/db/2013.VRM"
                                    << "09:50"
                                    << "18:50";
        QTest::newRow("no time section") << conn << "  :  "
                                         << "  :  "
                                         << "localhost:/srv/magaza/db/2013.VRM"
                                         << ":"
                                         << ":";
        QTest::newRow("empty time text read back bare stays empty")
            << conn + "[YEDEKLEME_SAATLERI]\nSAAT1=  :  \nSAAT2=:\n"
            << "  :  "
            << "  :  "
            << "localhost:/srv/magaza/db/2013.VRM"
            << ":"
            << ":";
        QTest::newRow("quoted empty time gets the default")
            << conn + "[YEDEKLEME_SAATLERI]\nSAAT1=\"  :  \"\nSAAT2='  :  '\n"
            << "09:50"
            << "18:50"
            << "localhost:/srv/magaza/db/2013.VRM"
            << "09:50"
            << "18:50";
        QTest::newRow("no BAGLANTI section")
            << QByteArray("[YEDEKLEME_SAATLERI]\nSAAT1=07:05\nSAAT2=23:59\n") << "07:05"
            << "23:59"
            << ""
            << "07:05"
            << "23:59";
        QTest::newRow("value not of the form HH:MM")
            << conn + "[YEDEKLEME_SAATLERI]\nSAAT1=9:50\nSAAT2=0950\n"
            << " 9:50"
            << "09:50"
            << "localhost:/srv/magaza/db/2013.VRM"
            << "9:50"
            << "09:50";
    }

    void startup() {
        QFETCH(QByteArray, file);
        QFETCH(QString, field1);
        QFETCH(QString, field2);
        QFETCH(QString, label2);
        QFETCH(QString, stored1);
        QFETCH(QString, stored2);
        writeSettings(file);
        auto form = makeForm();
        QVERIFY(form->started());
        QCOMPARE(m_dialogs.errors, QStringList());
        QCOMPARE(child<QLineEdit>(*form, "MaskEdit1")->text(), field1);
        QCOMPARE(child<QLineEdit>(*form, "MaskEdit2")->text(), field2);
        QCOMPARE(child<QLabel>(*form, "Label2")->text(), label2);
        QCOMPARE(read("YEDEKLEME_SAATLERI", "SAAT1"), stored1);
        QCOMPARE(read("YEDEKLEME_SAATLERI", "SAAT2"), stored2);
        QCOMPARE(child<QListWidget>(*form, "ListBox1")->count(), 0);
        QVERIFY(!child<QLabel>(*form, "Label15")->text().isEmpty());
        QVERIFY(child<QLabel>(*form, "Label15")->text() != QStringLiteral("Int_IP"));
        QCOMPARE(child<QLabel>(*form, "Label17")->text(), QStringLiteral("203.0.113.7"));
        QCOMPARE(m_externalQueries, QStringList{QStringLiteral("http://ipinfo.io")});
        QVERIFY(!form->isVisible());
        QVERIFY(!child<QLineEdit>(*form, "MaskEdit1")->isEnabled());
        QVERIFY(!child<QLineEdit>(*form, "MaskEdit2")->isEnabled());
    }

    void startupNeverWritesConnectionKeys() {
        const QByteArray file =
            "[BAGLANTI]\r\nDB_ADRES=localhost:/srv/m/db/2013.VRM\r\n"
            "SUNUCU_IP=localhost\r\n[BULUT]\r\nIP_SERVISI=http://127.0.0.1:9\r\n"
            "[YEDEKLEME_SAATLERI]\r\nSAAT1=09:50\r\nSAAT2=18:50\r\n";
        writeSettings(file);
        auto form = makeForm();
        QFile f(SettingsFile::pathIn(m_dir->path()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), file);
        QCOMPARE(m_externalQueries, QStringList{QStringLiteral("http://127.0.0.1:9")});
    }

    void missingSettingsFileEndsBeforeShowing() {
        try {
            makeForm();
            QFAIL("the form started without its settings file");
        } catch (const ProcessEnded& ended) {
            QCOMPARE(ended.code, 0);
        }
        const QString message = QStringLiteral("Ayar Dosyası okunamadı.. Program sonlandırılacak");
        QCOMPARE(m_dialogs.informations, QStringList{message});
        // Nobody may be there to press OK at boot; the reason also goes to standard error.
        QCOMPARE(m_dialogs.limits, QList<Dialogs::Limit>{TMainForm::kUnattendedLimit});
        QCOMPARE(m_standardError, QStringList{message});
        QVERIFY(!QFile::exists(SettingsFile::pathIn(m_dir->path())));
        QVERIFY(m_externalQueries.isEmpty());
    }

    void refusedWriteShowsErrorAndKeepsRunning() {
        writeSettings("[BAGLANTI]\nSUNUCU_IP=localhost\n[YEDEKLEME_SAATLERI]\nSAAT1=09:50\n");
        QFile::setPermissions(SettingsFile::pathIn(m_dir->path()), QFileDevice::ReadOwner);
        auto form = makeForm();
        QVERIFY(form->started());
        QCOMPARE(m_dialogs.errors, QStringList{QStringLiteral("Unable to write to ") +
                                               SettingsFile::pathIn(m_dir->path())});
        // The rest of the start-up sequence was skipped.
        QCOMPARE(child<QLabel>(*form, "Label17")->text(), QStringLiteral("Ext_IP"));
        QCOMPARE(child<QLineEdit>(*form, "MaskEdit1")->text(), QStringLiteral("09:50"));
    }

    void gate_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("passes");
        QTest::newRow("localhost") << "localhost" << true;
        QTest::newRow("capital letters") << "LOCALHOST" << false;
        QTest::newRow("loopback address") << "127.0.0.1" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("quoted localhost reads bare") << "\"localhost\"" << true;
    }

    void gate() {
        QFETCH(QString, host);
        QFETCH(bool, passes);
        writeSettings("[BAGLANTI]\nSUNUCU_IP=" + host.toUtf8() +
                      "\n[YEDEKLEME_SAATLERI]\nSAAT1=09:50\nSAAT2=18:50\n");
        auto form = makeForm();
        m_clock.setTime(12, 0, 0);
        bool ended = false;
        try {
            form->Timer1Timer();
        } catch (const ProcessEnded& e) {
            QCOMPARE(e.code, 0);
            ended = true;
        }
        QCOMPARE(ended, !passes);
        QCOMPARE(m_standardError,
                 passes
                     ? QStringList()
                     : QStringList{QStringLiteral("Bu işlem sadece sunucuda (localhost) yapılır")});
        const QStringList lines = statusLines(*form);
        if (passes) {
            QCOMPARE(lines, QStringList());
        } else {
            QCOMPARE(lines.size(), 1);
            QCOMPARE(lines.front(),
                     localeformat::timestampText(m_clock.now()) +
                         QStringLiteral(" - Bu işlem sadece sunucuda (localhost) yapılır"));
        }
        QCOMPARE(m_dialogs.errors, QStringList());
    }

    void closeAndMinimiseHide() {
        writeSettings("[BAGLANTI]\nSUNUCU_IP=localhost\n");
        auto form = makeForm();
        form->TrayIcon1Click();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(!form->close());
        QVERIFY(form->isHidden());

        form->TrayIcon1Click();
        QVERIFY(form->isVisible());
        form->setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(form->isHidden());
    }

    void controlsAsDesigned() {
        writeSettings(
            "[BAGLANTI]\nSUNUCU_IP=localhost\nDB_ADRES=localhost:/srv/magaza/db/2013.VRM\n");
        auto form = makeForm();
        QCOMPARE(form->windowTitle(), QStringLiteral("Quendra Yedek v.26.01"));
        QCOMPARE(form->size(), QSize(623, 442));
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(!form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

        // Labels whose text the font may widen keep one edge where designed: a caption its
        // right edge (the colons line up there), a value column its left edge.
        enum Keeps { Geometry, LeftEdge, RightEdge };
        struct Expected {
            const char* name;
            QRect geometry;
            const char* text;
            bool hidden;
            Keeps keeps = Geometry;
        };
        const Expected controls[] = {
            {"BitBtn2", {401, 371, 75, 25}, "Yedek Başlat", true},
            {"BitBtn3", {401, 402, 75, 25}, "Buluta Yükle", true},
            {"BitBtn4", {540, 8, 75, 54}, "Başla", false},
            {"ListBox1", {2, 62, 393, 365}, nullptr, false},
            {"GroupBox1", {398, 62, 217, 272}, nullptr, false},
            {"MaskEdit1", {481, 8, 42, 21}, nullptr, false},
            {"MaskEdit2", {481, 35, 42, 21}, nullptr, false},
            {"Label4", {95, 39, 56, 16}, "..............", true},
            {"Label13", {29, 39, 61, 16}, "Dosya Adı:", true, RightEdge},
            {"Label7", {42, 65, 48, 16}, "Toplam:", false, RightEdge},
            {"Label5", {95, 65, 56, 16}, "..............", false, LeftEdge},
            {"Label8", {24, 109, 66, 16}, "Gönderilen:", false, RightEdge},
            {"Label9", {95, 106, 56, 16}, "..............", false, LeftEdge},
            {"Label10", {54, 128, 36, 16}, "Kalan:", false, RightEdge},
            {"Label11", {95, 128, 56, 16}, "..............", false, LeftEdge},
            {"Label6", {10, 221, 80, 16}, "Tamamlanan:", false, RightEdge},
            {"Label12", {102, 221, 19, 16}, "%0", false, LeftEdge},
            {"ProgressBar1", {2, 240, 213, 30}, nullptr, false},
        };
        for (const Expected& e : controls) {
            auto* w = form->findChild<QWidget*>(QString::fromLatin1(e.name));
            QVERIFY2(w, e.name);
            const QRect g = w->geometry();
            if (e.keeps == Geometry) {
                QCOMPARE(g, e.geometry);
            } else {
                QCOMPARE(e.keeps == LeftEdge ? g.left() : g.right(),
                         e.keeps == LeftEdge ? e.geometry.left() : e.geometry.right());
                QCOMPARE(g.top(), e.geometry.top());
                QCOMPARE(g.height(), e.geometry.height());
                QVERIFY2(g.width() >= e.geometry.width(), e.name);
            }
            QCOMPARE(w->isHidden(), e.hidden);
            if (auto* b = qobject_cast<QPushButton*>(w); b && e.text)
                QCOMPARE(b->text(), QString::fromUtf8(e.text));
            if (auto* l = qobject_cast<QLabel*>(w); l && e.text)
                QCOMPARE(l->text(), QString::fromUtf8(e.text));
        }
        auto* timer = form->findChild<QTimer*>(QStringLiteral("Timer1"));
        QVERIFY(timer && timer->isActive());
        QCOMPARE(timer->interval(), 30000);
        QCOMPARE(child<QListWidget>(*form, "ListBox1")->selectionMode(),
                 QAbstractItemView::NoSelection);
    }

    void statusListAppendsWithoutScrolling() {
        writeSettings("[BAGLANTI]\nSUNUCU_IP=localhost\n");
        auto form = makeForm();
        form->TrayIcon1Click();
        for (int i = 0; i < 100; ++i)
            form->addStatusLine(QStringLiteral(" - satır %1").arg(i));
        QCOMPARE(child<QListWidget>(*form, "ListBox1")->count(), 100);
        QCOMPARE(child<QListWidget>(*form, "ListBox1")->item(99)->text(),
                 localeformat::timestampText(m_clock.now()) + QStringLiteral(" - satır 99"));
        QCOMPARE(child<QListWidget>(*form, "ListBox1")->indexAt(QPoint(5, 5)).row(), 0);
        QVERIFY(child<QListWidget>(*form, "ListBox1")->selectedItems().isEmpty());
    }

    void timeChangeConfirmation_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("Yes writes both times") << true;
        QTest::newRow("No writes nothing") << false;
    }

    void timeChangeConfirmation() {
        QFETCH(bool, yes);
        writeSettings("[BAGLANTI]\nSUNUCU_IP=localhost\n[YEDEKLEME_SAATLERI]\nSAAT1=09:50\n"
                      "SAAT2=18:50\n");
        auto form = makeForm();
        form->MaskEdit1Enter();
        child<QLineEdit>(*form, "MaskEdit1")->setText(QStringLiteral("10:15"));
        child<QLineEdit>(*form, "MaskEdit2")->setText(QStringLiteral("20:30"));
        m_dialogs.confirmAnswers = {yes ? Dialogs::Answer::Yes : Dialogs::Answer::No};
        form->MaskEdit1Exit();
        QCOMPARE(m_dialogs.questions,
                 QStringList{QStringLiteral("Saat Değişikliği Kaydedilsin mi?")});
        QCOMPARE(read("YEDEKLEME_SAATLERI", "SAAT1"), yes ? QStringLiteral("10:15") : "09:50");
        QCOMPARE(read("YEDEKLEME_SAATLERI", "SAAT2"), yes ? QStringLiteral("20:30") : "18:50");
        QCOMPARE(child<QLineEdit>(*form, "MaskEdit1")->text(), QStringLiteral("10:15"));

        // Unchanged text asks nothing.
        form->MaskEdit1Enter();
        form->MaskEdit1Exit();
        QCOMPARE(m_dialogs.questions.size(), 1);
    }

    // A failed scheduled run (the backup step finds no DB_SIFRE): the upload step sends
    // nothing, and the failure is reported in the status list, the log and on standard error,
    // and in an error box that does not hold the schedule.
    void runErrorReachesErrorBoxAfterUpload() {
        writeStoreSettings();
        auto form = makeForm();
        form->ipWatch().check();
        m_clock.setTime(9, 50, 30);
        form->Timer1Timer();
        QCOMPARE(m_packed, QStringList{m_dir->path() + QStringLiteral("/db/77.zip <- ") +
                                       m_dir->path() + QStringLiteral("/db/2013.fbk")});
        const QString stamp = localeformat::timestampText(m_clock.now());
        const QStringList lines = statusLines(*form);
        QVERIFY(lines.size() >= 2);
        QCOMPARE(lines.at(lines.size() - 2),
                 stamp + QStringLiteral(" - Yedekleme başarısız olduğu için buluta yükleme "
                                        "yapılmadı."));
        const QString failed = QStringLiteral("İşlem Başarısız: ");
        QVERIFY2(lines.last().startsWith(stamp + QStringLiteral(" - ") + failed) &&
                     lines.last().contains(QStringLiteral("DB_SIFRE")),
                 qPrintable(lines.last()));
        const QString message = lines.last().mid(stamp.size() + 3 + failed.size());
        QCOMPARE(m_dialogs.errors, QStringList{message});
        QCOMPARE(m_standardError, QStringList{failed + message});
        QCOMPARE(logLines(),
                 (QStringList{stamp + QStringLiteral(" : Yedekleme Başladı"),
                              stamp + QStringLiteral(" : Yedekleme Başarısız: ") + message}));
        auto* timer = form->findChild<QTimer*>(QStringLiteral("Timer1"));
        QVERIFY(timer->isActive());
        QVERIFY(!form->service().runs().busy());
    }

    // The real error box: it never blocks its caller, and a second failure joins the open box.
    void errorBoxNeitherBlocksNorStacks() {
        Dialogs dialogs;
        dialogs.error(nullptr, QStringLiteral("birinci hata"));
        dialogs.error(nullptr, QStringLiteral("ikinci hata"));
        QList<QMessageBox*> open;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                open << box;
        QCOMPARE(open.size(), 1);
        QCOMPARE(open.front()->text(), QStringLiteral("birinci hata\n\nikinci hata"));
        QVERIFY(!open.front()->isModal());
        open.front()->close();
        QTRY_VERIFY(QApplication::topLevelWidgets().indexOf(open.front()) < 0);
        // Once answered, the next failure opens a box of its own.
        dialogs.error(nullptr, QStringLiteral("üçüncü hata"));
        QMessageBox* next = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                next = box;
        QVERIFY(next);
        QCOMPARE(next->text(), QStringLiteral("üçüncü hata"));
        next->close();
    }

    // A scheduled run shows no question: it takes the negative answer at once, and the
    // keyboard-interactive question the login's password; a person who pressed "Başla" is asked.
    void scheduledRunAsksNoQuestion() {
        writeStoreSettings();
        auto form = makeForm();
        bool retry = true;
        bool goOn = true;
        QString password = QStringLiteral("eski");
        // Asked at the run's first point that lets events through.
        const auto askAll = [&] {
            form->SFTPAuthFailed(retry);
            form->SFTPCantChangeStartDir(goOn);
            form->SFTPKeybdInteractive(password);
        };
        QTimer::singleShot(0, form.get(), askAll);
        m_clock.setTime(9, 50, 30);
        form->Timer1Timer();
        QVERIFY(!retry);
        QVERIFY(!goOn);
        QCOMPARE(password, QStringLiteral("eski"));
        QVERIFY(m_dialogs.questions.isEmpty());
        QVERIFY(m_dialogs.passwordPrompts.isEmpty());
        const QString stamp = localeformat::timestampText(m_clock.now());
        const QString unasked = stamp + QStringLiteral(" - Zamanlanmış işlemde soru sorulmadı, "
                                                       "\"Hayır\" sayıldı: ");
        QCOMPARE(statusLines(*form).mid(0, 3),
                 (QStringList{unasked + QStringLiteral("Yetkisiz Giriş. Yeniden Denensin mi??"),
                              unasked + QStringLiteral("Giriş Klasörü değiştirilemedi.. Devam "
                                                       "edilsin mi?"),
                              unasked + QStringLiteral("Kybdinteractive için Şifre girin")}));

        QTimer::singleShot(0, form.get(), askAll);
        form->BitBtn4Click();
        QCOMPARE(m_dialogs.questions.size(), 2);
        QCOMPARE(m_dialogs.passwordPrompts.size(), 1);
    }

    // The real message closes itself at its limit: the test would otherwise hang here.
    void realMessageClosesAtItsLimit() {
        Dialogs dialogs;
        dialogs.information(nullptr, QStringLiteral("Bilgi"),
                            Dialogs::Limit(std::chrono::milliseconds(50)));
    }

    // SIGTERM or SIGINT during a run: the run ends at its next point that lets events through,
    // with nothing uploaded, and says so; no error box.
    void stopDuringRunEndsTheRun() {
        writeStoreSettings();
        auto form = makeForm();
        form->ipWatch().check();
        // The stop arrives while the run lets events through the first time.
        QTimer::singleShot(0, form.get(), [&] { form->stop(QStringLiteral("SIGTERM")); });
        m_clock.setTime(9, 50, 30);
        form->Timer1Timer();
        QVERIFY(m_packed.isEmpty());
        QCOMPARE(m_quits, 1);
        const QString stamp = localeformat::timestampText(m_clock.now());
        QCOMPARE(statusLines(*form),
                 QStringList{stamp + QStringLiteral(" - Servis durduruluyor (SIGTERM): işlem "
                                                    "yarıda bırakıldı.")});
        QCOMPARE(logLines(),
                 QStringList{stamp + QStringLiteral(" : Yedekleme Durduruldu: SIGTERM")});
        QCOMPARE(m_standardError, QStringList{QStringLiteral(
                                      "Servis durduruluyor (SIGTERM): işlem yarıda bırakıldı.")});
        QCOMPARE(m_dialogs.errors, QStringList());
    }

    void sftpHandlersAskTheirQuestions() {
        writeSettings("[BAGLANTI]\nSUNUCU_IP=localhost\n");
        auto form = makeForm();
        m_dialogs.confirmAnswers = {Dialogs::Answer::Yes, Dialogs::Answer::No};
        bool go = false;
        form->SFTPAuthFailed(go);
        QVERIFY(go);
        form->SFTPCantChangeStartDir(go);
        QVERIFY(!go);
        QCOMPARE(m_dialogs.questions,
                 (QStringList{"Yetkisiz Giriş. Yeniden Denensin mi??",
                              "Giriş Klasörü değiştirilemedi.. Devam edilsin mi?"}));

        QString password = QStringLiteral("eski");
        m_dialogs.passwordAnswers = {QStringLiteral("yeni")};
        form->SFTPKeybdInteractive(password);
        QCOMPARE(password, QStringLiteral("yeni"));
        form->SFTPKeybdInteractive(password); // Cancel keeps it
        QCOMPARE(password, QStringLiteral("yeni"));
        QCOMPARE(m_dialogs.passwordPrompts,
                 (QStringList{"Kybdinteractive için Şifre girin|Şifre",
                              "Kybdinteractive için Şifre girin|Şifre"}));
        QCOMPARE(m_dialogs.passwordInitials, (QStringList{"eski", "yeni"}));
    }

    void passwordDialogMasksWhatIsTyped() {
        QInputDialog* seen = nullptr;
        QLineEdit::EchoMode mode = QLineEdit::Normal;
        QTimer::singleShot(0, this, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QInputDialog*>(w); d && d->isVisible())
                    seen = d;
            if (!seen)
                return;
            mode = seen->textEchoMode();
            seen->accept();
        });
        Dialogs dialogs;
        QString text = QStringLiteral("gizli");
        const auto answer =
            dialogs.password(nullptr, QStringLiteral("Kybdinteractive için Şifre girin"),
                             QStringLiteral("Şifre"), text);
        QVERIFY(seen);
        QCOMPARE(mode, QLineEdit::Password);
        QCOMPARE(answer, Dialogs::Answer::Yes);
        QCOMPARE(text, QStringLiteral("gizli"));
    }

    void progressDisplay_data() {
        QTest::addColumn<quint64>("done");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("percent");
        QTest::newRow("a third") << quint64(1) << quint64(3) << "1 Bytes"
                                 << "2 Bytes"
                                 << "%33";
        QTest::newRow("1024 bytes done") << quint64(1024) << quint64(1024) << "1024 Bytes"
                                         << "0 Bytes"
                                         << "%100";
        QTest::newRow("3 GiB half way") << quint64(1610612736) << quint64(3221225472) << "1,5 GB"
                                        << "1,5 GB"
                                        << "%50";
    }

    void progressDisplay() {
        QFETCH(quint64, done);
        QFETCH(quint64, total);
        QFETCH(QString, sent);
        QFETCH(QString, left);
        QFETCH(QString, percent);
        QVERIFY(useTurkishLocale());
        writeSettings("[BAGLANTI]\nSUNUCU_IP=localhost\n");
        auto form = makeForm();
        form->SFTPTransferProgress(QStringLiteral("/var/sftp/1001-1.zip"), done, total);
        QCOMPARE(child<QLabel>(*form, "Label9")->text(), sent);
        QCOMPARE(child<QLabel>(*form, "Label11")->text(), left);
        QCOMPARE(child<QLabel>(*form, "Label12")->text(), percent);
        QCOMPARE(child<QLabel>(*form, "Label4")->text(), QStringLiteral("/var/sftp/1001-1.zip"));
        QVERIFY(child<QLabel>(*form, "Label4")->isHidden());
        QCOMPARE(double(child<QProgressBar>(*form, "ProgressBar1")->value()) /
                     child<QProgressBar>(*form, "ProgressBar1")->maximum(),
                 double(done) / double(total));
    }

    // Under the window's real font, from the smallest figures to the largest the display is
    // laid out for: every caption and figure painted whole, each figure beside its caption.
    void progressTextsNeitherCutNorCovered_data() {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<quint64>("done");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<QStringList>("figures"); // total, sent, remaining, percentage
        const QByteArray none("C");
        QTest::newRow("nothing of a byte") << none << quint64(0) << quint64(1)
                                           << QStringList{"1 Bytes", "0 Bytes", "1 Bytes", "%0"};
        QTest::newRow("1023,99 GB sent")
            << none << quint64(1099500890357) << quint64(1099500890357)
            << QStringList{"1023,99 GB", "1023,99 GB", "0 Bytes", "%100"};
        QTest::newRow("1023,99 MB to go")
            << none << quint64(0) << quint64(1073731338)
            << QStringList{"1023,99 MB", "0 Bytes", "1023,99 MB", "%0"};
        QTest::newRow("1024 Bytes left of 1023,99 KB")
            << none << quint64(1047541) << quint64(1048565)
            << QStringList{"1023,99 KB", "1022,99 KB", "1024 Bytes", "%100"};
        QTest::newRow("half of 1024 GB") << none << quint64(549755813888) << quint64(1099511627776)
                                         << QStringList{"1024 GB", "512 GB", "512 GB", "%50"};
        QTest::newRow("1023.99 GB, en_US")
            << QByteArray("en_US.UTF-8") << quint64(1099500890357) << quint64(1099500890357)
            << QStringList{"1023.99 GB", "1023.99 GB", "0 Bytes", "%100"};
    }

    void progressTextsNeitherCutNorCovered() {
        QFETCH(QByteArray, locale);
        QFETCH(quint64, done);
        QFETCH(quint64, total);
        QFETCH(QStringList, figures);
        QVERIFY2(std::setlocale(LC_ALL, locale.constData()), "locale missing: run scripts/setup");
        // The look the service starts with, taken off again for the tests after this one.
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        const auto restore =
            qScopeGuard([app, sheet = app->styleSheet()] { app->setStyleSheet(sheet); });
        applyStyle(*app, QStringLiteral("Calypso"), m_dialogs);
        writeSettings("[BAGLANTI]\nSUNUCU_IP=localhost\n");
        auto form = makeForm();
        form->TrayIcon1Click();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->SFTPTransferProgress(QStringLiteral("/var/sftp/1001-1.zip"), done, total);

        const std::pair<const char*, const char*> rows[] = {{"Label7", "Label5"},
                                                            {"Label8", "Label9"},
                                                            {"Label10", "Label11"},
                                                            {"Label6", "Label12"}};
        for (size_t i = 0; i < std::size(rows); ++i) {
            auto* caption = child<QLabel>(*form, rows[i].first);
            auto* value = child<QLabel>(*form, rows[i].second);
            QCOMPARE(value->text(), figures[qsizetype(i)]);
            for (QLabel* l : {caption, value}) {
                const QString what = l->objectName() + u' ' + l->text();
                QVERIFY2(QFontInfo(l->font()).family() == QStringLiteral("Tahoma"),
                         "Tahoma missing: run scripts/setup");
                const QRectF painted = paintedText(l);
                const QRectF box = QRectF(l->geometry());
                QVERIFY2(painted.left() >= box.left() && painted.right() <= box.right(),
                         qPrintable(what + QStringLiteral(" is cut")));
            }
            const QString pair = caption->text() + u' ' + value->text();
            QVERIFY2(!caption->geometry().intersects(value->geometry()),
                     qPrintable(pair + QStringLiteral(": the labels overlap")));
            QVERIFY2(paintedText(caption).right() < paintedText(value).left(),
                     qPrintable(pair + QStringLiteral(": the texts touch")));
        }
    }

    // The caption alone, also where Qt would append the application's display name (X11), while
    // the tray's tool tip names the service.
    void captionAsTheDesktopShowsIt() {
        writeSettings("[BAGLANTI]\nSUNUCU_IP=localhost\n");
        auto form = makeForm();
        QCOMPARE(X11Title::of(form->windowTitle()), QStringLiteral("Quendra Yedek v.26.01"));
        QCOMPARE(form->findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1"))->toolTip(),
                 QStringLiteral("Quendra Bulut Yedek Servisi"));
    }

    void windowUsesTahoma() {
        writeSettings("[BAGLANTI]\nSUNUCU_IP=localhost\n");
        auto form = makeForm();
        for (QWidget* w : {static_cast<QWidget*>(form.get()),
                           static_cast<QWidget*>(child<QLabel>(*form, "Label5")),
                           static_cast<QWidget*>(child<QPushButton>(*form, "BitBtn5"))})
            QCOMPARE(QFontInfo(w->font()).family(), QStringLiteral("Tahoma"));
    }

    // One caption that wraps on the narrow button, not a caption with a line break in it.
    void closeButtonCaptionWraps() {
        writeSettings("[BAGLANTI]\nSUNUCU_IP=localhost\n");
        auto form = makeForm();
        QCOMPARE(child<QPushButton>(*form, "BitBtn5")->text(), QStringLiteral("Servisi Kapat"));
        // Rows of the painted button that hold ink: two bands of them, one per word.
        const QImage image = child<QPushButton>(*form, "BitBtn5")->grab().toImage();
        int bands = 0;
        bool inBand = false;
        for (int y = 6; y < image.height() - 6; ++y) {
            bool ink = false;
            for (int x = 6; x < image.width() - 6 && !ink; ++x)
                ink = qGray(image.pixel(x, y)) < 100;
            bands += ink && !inBand;
            inBand = ink;
        }
        QCOMPARE(bands, 2);
    }

    // The tray icon carries the program's own icon; with no notification area on the desktop
    // the window is shown at start-up, or nothing of the service could be reached.
    void trayIconAndItsAbsence() {
        writeSettings("[BAGLANTI]\nSUNUCU_IP=localhost\n");
        {
            auto form = makeForm();
            auto* tray = form->findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1"));
            QVERIFY(tray);
            QVERIFY(!tray->icon().isNull());
            QVERIFY(!tray->icon().pixmap(16, 16).isNull());
            QVERIFY(!form->isVisible());
        }
        m_trayAvailable = false;
        auto form = makeForm();
        QVERIFY(form->isVisible());
    }

    void unknownStyleShowsErrorBox() {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        const QString before = app->styleSheet();
        applyStyle(*app, QStringLiteral("Nope"), m_dialogs);
        QCOMPARE(m_dialogs.errors, QStringList{QStringLiteral("Style 'Nope' not found")});
        QCOMPARE(app->styleSheet(), before);
    }

    // Saves the shown window as a PNG in the build folder, to look at.
    void screenshot() {
        writeSettings(
            "[BAGLANTI]\nSUNUCU_IP=localhost\nDB_ADRES=localhost:/srv/magaza/db/2013.VRM\n"
            "[YEDEKLEME_SAATLERI]\nSAAT1=09:50\nSAAT2=18:50\n");
        applyStyle(*qobject_cast<QApplication*>(QCoreApplication::instance()),
                   QStringLiteral("Calypso"), m_dialogs);
        QCOMPARE(m_dialogs.errors, QStringList());
        auto form = makeForm();
        form->addStatusLine(QStringLiteral(" - Local Yedekleme Başlıyor.."));
        form->TrayIcon1Click();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QString path = QStringLiteral(QD_BINARY_DIR "/qdyedek-window.png");
        QVERIFY(form->grab().save(path));
        QVERIFY(QFile::exists(path));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setApplicationTitle();
    TestMainForm test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_main_form.moc"
