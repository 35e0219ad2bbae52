/*
 * Builds the fixed-size service window by hand at pixel positions and hands all work to a
 * BackupService, which talks back through the private ServiceView overrides. Construction creates
 * the engine first, then the controls, then reads the settings file; a missing file is reported
 * and the process is ended. Timer1 ticks the engine every 30 s and "Başla" runs the sequence, both
 * inside guardedRun, which turns a stop or an exception into a status line, a standard-error line
 * and a log line. A stop from outside sets m_stopReason and ends the loop, and the next
 * letEventsThrough raises RunStopped. While a run is busy, questions get a negative answer without
 * any dialog.
 */
#include "backup_service/gui/main_form.h"
#include "common/settings_keys.h"

#include "backup_service/core/activity_log.h"
#include "backup_service/core/address_discovery.h"
#include "backup_service/core/time_mask.h"
#include "backup_service/core/transfer_progress.h"
#include "backup_service/gui/resources.h"
#include "backup_service/gui/wrapping_button.h"
#include "common/settings_file.h"
#include "common_gui/dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <algorithm>
#include <cmath>

namespace {

using namespace settingskeys;

// Sized in pixels, not points, so the text matches the fixed pixel geometry of the controls.
QFont tahoma(int pixels) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixels);
    return f;
}

// Created as a child of parent, so Qt's parent deletes it; the object name is how tests find it.
template <typename W>
W* place(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(left, top, width, height);
    return w;
}

QLabel* label(QWidget* parent, const char* name, const QString& caption, int left, int top,
              int width, int height) {
    auto* l = place<QLabel>(parent, name, left, top, width, height);
    l->setText(caption);
    return l;
}

// What the text needs when painted: the fraction of a pixel past a whole advance is still ink.
int textWidth(const QLabel* l, const QString& text) {
    return int(std::ceil(QFontMetricsF(l->font()).horizontalAdvance(text)));
}

// Zero for an empty list, so the caller's max keeps the label's own width.
int widest(const QLabel* l, const QStringList& texts) {
    int width = 0;
    for (const QString& text : texts)
        width = std::max(width, textWidth(l, text));
    return width;
}

// A caption as wide as its text; its colon stays where the designer lined the colons up.
void fitCaption(QLabel* l) {
    // Example: a caption at x 29, width 61 (right edge 89) whose text needs 70 px becomes 70 wide
    // and moves to x 20, keeping its right edge at 89; it never narrows.
    const int right = l->geometry().right();
    l->resize(std::max(l->width(), textWidth(l, l->text())), l->height());
    l->move(right - l->width() + 1, l->y());
}

// A value column starts where the design puts it and is as wide as its widest figure, so the
// right-aligned figures never grow leftwards over their captions.
void widenColumn(QLabel* l, const QStringList& shapes) {
    l->resize(std::max(l->width(), widest(l, shapes)), l->height());
}

// The value labels keep their own colour under the dark style.
void colour(QLabel* l, const char* css) {
    l->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(css)));
}

} // namespace

// The clock and working directory go to the engine before any control exists; an unset
// createZipfile leaves the setup's own default.
TMainForm::TMainForm(Environment env, QWidget* parent) : QWidget(parent), m_env(std::move(env)) {
    BackupService::Setup setup;
    setup.clock = m_env.clock;
    setup.workingDirectory = m_env.workingDirectory;
    if (m_env.createZipfile)
        setup.createZipfile = m_env.createZipfile;
    // The engine holds this form as its ServiceView while every control pointer is still null,
    // until buildControls runs.
    m_service = std::make_unique<BackupService>(static_cast<ServiceView&>(*this), std::move(setup));

    // FormCreate fills the time fields, the list and the labels, so the controls must exist before
    // it.
    buildControls();
    FormCreate();
    // Without a notification area the hidden window could never be reached.
    if (m_started && !m_env.trayAvailable())
        show();
}

TMainForm::~TMainForm() = default;

void TMainForm::buildControls() {
    setWindowTitle(QStringLiteral("Quendra Yedek v.26.01"));
    // No maximise button and a fixed size; closing or minimising only hides the window
    // (closeEvent, changeEvent).
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(623, 442);
    setFont(tahoma(11));

    label(this, "Label17", QStringLiteral("Ext_IP"), 312, 8, 32, 13);
    label(this, "Label1", QStringLiteral("DB Path:"), 8, 8, 42, 13);
    Label2 = label(this, "Label2", QStringLiteral("Label1"), 73, 8, 31, 13);
    label(this, "Label3", QStringLiteral("Yedek Logu:"), 8, 37, 59, 13);
    label(this, "Label14", QStringLiteral("1.Yedek Saati:"), 405, 9, 70, 13);
    Label15 = label(this, "Label15", QStringLiteral("Int_IP"), 314, 27, 30, 13);
    label(this, "Label16", QStringLiteral("2.Yedek Saati:"), 405, 36, 70, 13);
    // Fetched by object name because the pointer from label() was not kept.
    Label17 = findChild<QLabel*>(QStringLiteral("Label17"));
    // Labels on the form grow with their text, as auto-sized labels do.
    for (QLabel* l : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        l->adjustSize();

    // Display only: with no selection and no focus, keyboard input never lands in the status list.
    ListBox1 = place<QListWidget>(this, "ListBox1", 2, 62, 393, 365);
    ListBox1->setSelectionMode(QAbstractItemView::NoSelection);
    ListBox1->setFocusPolicy(Qt::NoFocus);

    // BitBtn2 and BitBtn3 are built hidden and get no click connection here, unlike BitBtn4 and
    // BitBtn5.
    BitBtn2 = place<QPushButton>(this, "BitBtn2", 401, 371, 75, 25);
    BitBtn2->setText(QStringLiteral("Yedek Başlat"));
    BitBtn2->hide();
    BitBtn3 = place<QPushButton>(this, "BitBtn3", 401, 402, 75, 25);
    BitBtn3->setText(QStringLiteral("Buluta Yükle"));
    BitBtn3->hide();
    BitBtn4 = place<QPushButton>(this, "BitBtn4", 540, 8, 75, 54);
    BitBtn4->setText(QStringLiteral("Başla"));
    BitBtn5 = place<WrappingButton>(this, "BitBtn5", 540, 380, 75, 54);
    BitBtn5->setText(QStringLiteral("Servisi Kapat"));
    BitBtn5->setFont(tahoma(16));

    // Both time fields start with the empty mask, disabled and limited to five characters, such as
    // "09:50"; FormCreate fills them.
    for (auto [edit, name, top] :
         {std::tuple{&MaskEdit1, "MaskEdit1", 8}, std::tuple{&MaskEdit2, "MaskEdit2", 35}}) {
        *edit = place<QLineEdit>(this, name, 481, top, 42, 21);
        (*edit)->setMaxLength(5);
        (*edit)->setText(QString::fromLatin1(timemask::kEmptyText));
        (*edit)->setEnabled(false);
    }
    // Only MaskEdit1 is filtered, so only its focus changes reach MaskEdit1Enter and
    // MaskEdit1Exit.
    MaskEdit1->installEventFilter(this);

    GroupBox1 = place<QGroupBox>(this, "GroupBox1", 398, 62, 217, 272);
    GroupBox1->setTitle(QStringLiteral("Bulut Yedek Durumu"));
    GroupBox1->setFont(tahoma(13));
    // Fourteen dots stand in each value label until the first progress report.
    const QString dots(14, u'.');
    Label13 = label(GroupBox1, "Label13", QStringLiteral("Dosya Adı:"), 29, 39, 61, 16);
    Label13->hide();
    Label4 = label(GroupBox1, "Label4", dots, 95, 39, 56, 16);
    Label4->hide();
    QLabel* Label7 = label(GroupBox1, "Label7", QStringLiteral("Toplam:"), 42, 65, 48, 16);
    Label5 = label(GroupBox1, "Label5", dots, 95, 65, 56, 16);
    QLabel* Label8 = label(GroupBox1, "Label8", QStringLiteral("Gönderilen:"), 24, 109, 66, 16);
    Label9 = label(GroupBox1, "Label9", dots, 95, 106, 56, 16);
    QLabel* Label10 = label(GroupBox1, "Label10", QStringLiteral("Kalan:"), 54, 128, 36, 16);
    Label11 = label(GroupBox1, "Label11", dots, 95, 128, 56, 16);
    QLabel* Label6 = label(GroupBox1, "Label6", QStringLiteral("Tamamlanan:"), 10, 221, 80, 16);
    Label12 = label(GroupBox1, "Label12", QStringLiteral("%0"), 102, 221, 19, 16);
    for (QLabel* l : {Label5, Label9, Label11, Label12})
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Under the application's style sheet the group box's font does not reach its children.
    for (QLabel* l : GroupBox1->findChildren<QLabel*>())
        l->setFont(GroupBox1->font());
    // Fitted after the group box font is applied, because textWidth measures with the label's
    // current font.
    for (QLabel* l : {Label13, Label7, Label8, Label10, Label6})
        fitCaption(l);
    // Each size column becomes as wide as the widest text in the shapes that progress::sizeShapes
    // gives for the locale's decimal separator.
    const QStringList sizes = progress::sizeShapes(localeformat::decimalSeparator());
    for (QLabel* l : {Label5, Label9, Label11})
        widenColumn(l, sizes);
    widenColumn(Label12, progress::percentShapes());
    for (QLabel* l : {Label4, Label5, Label9})
        colour(l, "yellow");
    for (QLabel* l : {Label11, Label12})
        colour(l, "red");
    ProgressBar1 = place<QProgressBar>(GroupBox1, "ProgressBar1", 2, 240, 213, 30);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: lime; }"));

    m_ipWatch = new IpWatcher(m_env.localAddress, this);
    m_ipWatch->setObjectName(QStringLiteral("IdIPWatch1"));
    m_ipWatch->setActive(true);

    // Started before FormCreate, so it ticks whether or not the settings were read;
    // setScheduleEnabled stops and restarts it.
    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(30000);
    connect(m_timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
    m_timer1->start();

    // The resources must be registered before the icon is loaded from its ":/" path.
    registerResources();
    const QIcon icon(QStringLiteral(":/icons/qdyedek.png"));
    setWindowIcon(icon);
    m_trayIcon1 = new QSystemTrayIcon(this);
    m_trayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    m_trayIcon1->setIcon(icon);
    m_trayIcon1->setToolTip(QCoreApplication::applicationName());
    connect(m_trayIcon1, &QSystemTrayIcon::activated, this, [this](auto reason) {
        // A single or double click shows the window, and other activations such as the context
        // menu are ignored.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            TrayIcon1Click();
    });
    // Without a notification area the icon stays hidden; the constructor then shows the window
    // instead.
    if (m_env.trayAvailable())
        m_trayIcon1->show();

    connect(BitBtn4, &QPushButton::clicked, this, &TMainForm::BitBtn4Click);
    connect(BitBtn5, &QPushButton::clicked, this, &TMainForm::BitBtn5Click);
}

void TMainForm::FormCreate() {
    SettingsFile settings(SettingsFile::pathIn(m_env.workingDirectory));
    // A missing file leaves m_started false, so started() reports it and the constructor does not
    // show the window.
    if (!settings.exists()) {
        const QString message = QStringLiteral("Ayar Dosyası okunamadı.. Program sonlandırılacak");
        m_env.standardError(message);
        // Started at boot with nobody at the screen, the message must not hold the process.
        m_env.dialogs->information(this, message, kUnattendedLimit);
        // exitProcess may return (tests only record the code), hence the explicit return.
        m_env.exitProcess(0);
        return;
    }
    m_started = true;
    // m_started is already true here, so an exception while applying the settings only reaches the
    // error box.
    guarded([&] {
        const QString databasePath = settings.readString(kConnection, kDatabasePath);
        QString time1 = settings.readString(kBackupTimes, kFirstTime);
        QString time2 = settings.readString(kBackupTimes, kSecondTime);
        m_serverHost = settings.readString(kConnection, kServerHost);
        const QString empty = QString::fromLatin1(timemask::kEmptyText);
        // An empty mask in the file falls back to 09:50, and the second one to 18:50.
        if (time1 == empty)
            time1 = QStringLiteral("09:50");
        if (time2 == empty)
            time2 = QStringLiteral("18:50");
        MaskEdit1->setText(timemask::apply(time1));
        MaskEdit2->setText(timemask::apply(time2));
        ListBox1->clear();
        Label2->setText(databasePath);
        Label2->adjustSize();
        // The shown times, defaults included, are written straight back, so a file with empty
        // masks gets the defaults stored.
        writeBackupTimes();

        m_ipWatch->setActive(true);
        Label15->setText(addresses::InternalAddressText());
        Label15->adjustSize();
        // An empty setting uses addresses::kDefaultEchoService; the lookup blocks, so the
        // constructor waits for it.
        QString echo = settings.readString(kCloud, kEchoService);
        if (echo.isEmpty())
            echo = QString::fromLatin1(addresses::kDefaultEchoService);
        Label17->setText(m_env.externalAddress(echo));
        Label17->adjustSize();
    });
}

// Writes both fields each time, even when only the first was edited.
void TMainForm::writeBackupTimes() {
    SettingsFile settings(SettingsFile::pathIn(m_env.workingDirectory));
    settings.writeString(kBackupTimes, kFirstTime, MaskEdit1->text());
    settings.writeString(kBackupTimes, kSecondTime, MaskEdit2->text());
}

// Passed to the engine's status(); the list itself is written only by addStatusText.
void TMainForm::addStatusLine(const QString& message) {
    m_service->status(message);
}

// Label2's text, not the settings file, gives the log its path; before FormCreate it still holds
// the placeholder "Label1".
void TMainForm::CreateLogfile(const QString& aLine) {
    activitylog::CreateLogfile(Label2->text(), m_env.clock->now(), aLine);
}

// Passes only when the configured host is exactly "localhost"; any other value, empty included,
// posts a status line and ends the process.
void TMainForm::sunucukontrol() {
    if (m_serverHost == QStringLiteral("localhost"))
        return;
    const QString message = QStringLiteral(" - Bu işlem sadece sunucuda (localhost) yapılır");
    addStatusLine(message);
    // mid(3) drops the status line's leading " - " for standard error.
    m_env.standardError(message.mid(3));
    m_env.exitProcess(0);
}

void TMainForm::addStatusText(const QString& line) {
    ListBox1->addItem(line);
}

QString TMainForm::firstTime() const {
    return MaskEdit1->text();
}

QString TMainForm::secondTime() const {
    return MaskEdit2->text();
}

void TMainForm::setScheduleEnabled(bool on) {
    // Enabling a running timer changes nothing; enabling a stopped one starts a fresh period.
    if (on && !m_timer1->isActive())
        m_timer1->start();
    else if (!on)
        m_timer1->stop();
}

// The out-parameter starts false, so a handler that leaves it alone counts as No.
bool TMainForm::retryLogin() {
    bool go = false;
    SFTPAuthFailed(go);
    return go;
}

bool TMainForm::continueWithoutStartFolder() {
    bool go = false;
    SFTPCantChangeStartDir(go);
    return go;
}

// Only std::exception is caught; the message goes to standard error before the blocking box.
void TMainForm::guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        // Also on standard error: the window is usually hidden.
        m_env.standardError(QString::fromUtf8(e.what()));
        m_env.dialogs->error(this, QString::fromUtf8(e.what()));
    }
}

// RunStopped is handled first and reported with m_stopReason naming the cause, as a stop rather
// than a failure.
void TMainForm::guardedRun(const std::function<void()>& handler) {
    // The log is written last: a log that cannot be written must not hide the run's failure.
    const auto report = [this](const QString& status, const QString& log) {
        addStatusLine(status);
        m_env.standardError(status.mid(3));
        try {
            CreateLogfile(log);
        } catch (const std::exception& e) {
            m_env.standardError(QString::fromUtf8(e.what()));
        }
    };
    try {
        handler();
    } catch (const RunStopped&) {
        report(QStringLiteral(" - Servis durduruluyor (%1): işlem yarıda bırakıldı.")
                   .arg(m_stopReason),
               QStringLiteral("Yedekleme Durduruldu: ") + m_stopReason);
    } catch (const std::exception& e) {
        // One line each: the library's texts can span several.
        const QString message = QString::fromUtf8(e.what()).simplified();
        report(QStringLiteral(" - İşlem Başarısız: ") + message,
               QStringLiteral("Yedekleme Başarısız: ") + message);
        // The box never blocks: the schedule goes on whether or not anybody answers it.
        m_env.dialogs->error(this, QString::fromUtf8(e.what()));
    }
}

// Runs pending events, which may include a stop request, then raises RunStopped once stop() has
// set a reason; an empty reason never stops.
void TMainForm::letEventsThrough() {
    QApplication::processEvents();
    if (!m_stopReason.isEmpty())
        throw RunStopped();
}

// The reason is set before the loop is ended, so a run still inside it sees the reason at its next
// letEventsThrough.
void TMainForm::stop(const QString& reason) {
    m_stopReason = reason;
    m_env.quit();
}

// Each tick passes the clock's current time to the engine, inside guardedRun.
void TMainForm::Timer1Timer() {
    guardedRun([this] { m_service->tick(m_env.clock->now()); });
}

void TMainForm::BitBtn4Click() {
    guardedRun([this] { m_service->runSequence(); });
}

// Unlike BitBtn4, these two are not wrapped in guardedRun, so an exception from the engine leaves
// to the caller.
void TMainForm::BitBtn2Click() {
    m_service->backup();
}

void TMainForm::BitBtn3Click() {
    m_service->upload();
}

// Example: 300 of 1000 bytes gives Label5 the total 1000, Label9 300 and Label11 700, each
// formatted by progress::FormatBytes with the locale's separator.
void TMainForm::SFTPTransferProgress(const QString& fileName, quint64 transferred, quint64 total) {
    const auto bar = progress::barFor(transferred, total);
    ProgressBar1->setMaximum(bar.maximum);
    ProgressBar1->setValue(bar.position);
    Label4->setText(fileName);
    const QChar separator = localeformat::decimalSeparator();
    Label5->setText(progress::FormatBytes(qint64(total), separator));
    Label9->setText(progress::FormatBytes(qint64(transferred), separator));
    Label11->setText(progress::FormatBytes(qint64(total - transferred), separator));
    Label12->setText(progress::percentText(transferred, total));
    for (QLabel* l : {Label4, Label5, Label9, Label11, Label12})
        fitToText(l);
    // Painted at once, before letEventsThrough, where a pending stop raises RunStopped out of the
    // transfer.
    ProgressBar1->repaint();
    letEventsThrough();
}

// With a list of one text the label only grows and never shrinks back between reports.
void TMainForm::fitToText(QLabel* label) {
    widenColumn(label, {label->text()});
}

Dialogs::Answer TMainForm::ask(const std::function<Dialogs::Answer()>& question,
                               const QString& what) {
    // A scheduled run has nobody at the screen: it takes the negative answer at once instead of
    // holding the run (and a wrong password its retries) on a question nobody sees.
    if (m_service->runs().busy()) {
        // The unasked question's text goes into the status list, so the automatic No can still be
        // traced.
        addStatusLine(QStringLiteral(" - Zamanlanmış işlemde soru sorulmadı, \"Hayır\" sayıldı: ") +
                      what);
        return Dialogs::Answer::No;
    }
    return question();
}

// aContinue is true only for Answer::Yes; any other answer ends the retry.
void TMainForm::SFTPAuthFailed(bool& aContinue) {
    const QString text = QStringLiteral("Yetkisiz Giriş. Yeniden Denensin mi??");
    aContinue =
        ask([&] { return m_env.dialogs->confirm(this, text); }, text) == Dialogs::Answer::Yes;
}

void TMainForm::SFTPCantChangeStartDir(bool& aContinue) {
    const QString text = QStringLiteral("Giriş Klasörü değiştirilemedi.. Devam edilsin mi?");
    aContinue =
        ask([&] { return m_env.dialogs->confirm(this, text); }, text) == Dialogs::Answer::Yes;
}

void TMainForm::SFTPKeybdInteractive(QString& password) {
    const QString caption = QStringLiteral("Kybdinteractive için Şifre girin");
    // Unasked, the login's own password answers, as the dialog would have offered it.
    QString edited = password;
    const auto answer =
        ask([&] { return m_env.dialogs->password(this, caption, QStringLiteral("Şifre"), edited); },
            caption);
    // Only a Yes keeps the edited text; on any other answer the password keeps its value.
    if (answer == Dialogs::Answer::Yes)
        password = edited;
}

// Quits directly, not through m_env.quit, so no stop reason is set.
void TMainForm::BitBtn5Click() {
    QApplication::quit();
}

void TMainForm::TrayIcon1Click() {
    show();
}

// Remembers the text on focus-in; MaskEdit1Exit compares against it.
void TMainForm::MaskEdit1Enter() {
    m_oldTimeText = MaskEdit1->text();
}

// Unchanged text asks nothing; a confirmed change writes both times, and a failed write goes to
// the error box.
void TMainForm::MaskEdit1Exit() {
    if (MaskEdit1->text() == m_oldTimeText)
        return;
    if (m_env.dialogs->confirm(this, QStringLiteral("Saat Değişikliği Kaydedilsin mi?")) ==
        Dialogs::Answer::Yes)
        guarded([this] { writeBackupTimes(); });
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Brought in front of other windows without staying on top.
    raise();
    activateWindow();
}

// The close button only hides the window; the service goes on until BitBtn5 or stop().
void TMainForm::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

void TMainForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimising also hides the window, leaving the tray icon as the way back.
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        hide();
}

// The event is always passed on, so the edit still receives its focus change.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == MaskEdit1) {
        if (event->type() == QEvent::FocusIn)
            MaskEdit1Enter();
        else if (event->type() == QEvent::FocusOut)
            MaskEdit1Exit();
    }
    return QWidget::eventFilter(watched, event);
}
