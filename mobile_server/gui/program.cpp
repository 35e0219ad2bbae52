/*
 * Starts and runs the mobile server's GUI process. start() builds the form, reads the settings,
 * opens the operations log and creates the server container, and reports any failure through the
 * environment's startupError. The form and log are made before the container, which receives both,
 * and announce() is handed to the container as a callback that writes to the log and the warning
 * channel. run() shows the form, gives notice of a missing login and runs the Qt event loop. A
 * failed start leaves m_container empty, so run() returns 1.
 */
#include "mobile_server/gui/program.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

MobileServerProgram::MobileServerProgram(Environment env) : m_env(std::move(env)) {}

MobileServerProgram::~MobileServerProgram() = default;

bool MobileServerProgram::start() {
    // The form comes first because the container takes its database target, and the form itself as
    // a connection setting.
    m_form =
        std::make_unique<TForm1>(TForm1::Environment{m_env.workingDirectory, m_env.localAddress});
    try {
        const ServerSettings settings =
            readServerSettings(SettingsFile(SettingsFile::pathIn(m_env.workingDirectory)));
        m_log = std::make_unique<OperationsLog>(m_env.workingDirectory, m_clock, m_env.warning);
        m_container = std::make_unique<TServerContainer1>(
            settings, m_form->databaseTarget(),
            VrmConnection::Settings{
                m_env.workingDirectory,
                {m_env.workingDirectory, firebird::LibraryLocation::kSystemLibrary},
                m_form.get()},
            m_log.get(), [this](const TServerContainer1& container) { announce(container); });
    } catch (const std::exception& e) {
        // Any exception from reading the settings, opening the log or creating the container ends
        // the start here.
        m_env.startupError(QString::fromLocal8Bit(e.what()));
        return false;
    }
    return true;
}

void MobileServerProgram::announce(const TServerContainer1& container) {
    // Every session will be refused: said where the person at the machine looks, not only on
    // standard error.
    if (!container.loginConfigured())
        m_log->write(QStringLiteral("no login for mobile clients: KULLANICI and SIFRE of section "
                                    "[MOBIL] in qdayarlar.ini are not both set, so every session "
                                    "is refused"));
    // An empty fingerprint means sessions have no TLS; either way the message goes to the warning
    // channel.
    if (container.certificateFingerprint().isEmpty())
        m_env.warning(QStringLiteral("sessions are unencrypted: SERTIFIKA and OZEL_ANAHTAR of "
                                     "section [MOBIL] in qdayarlar.ini are not set, so logins "
                                     "and data cross the network in the clear"));
    else
        m_env.warning(QStringLiteral("sessions use TLS; clients pin the certificate's SHA-256 "
                                     "fingerprint %1")
                          .arg(container.certificateFingerprint()));
}

int MobileServerProgram::run() {
    if (!m_container)
        return 1;
    m_form->show();
    // Not modal: a start with nobody at the screen (or headless) goes on at once.
    if (!m_container->loginConfigured())
        m_env.dialogs->notice(m_form.get(),
                              QStringLiteral("Mobil kullanıcı tanımlı değil: qdayarlar.ini "
                                             "dosyasının [MOBIL] bölümünde KULLANICI ve SIFRE "
                                             "birlikte verilmedikçe mobil cihazların tüm "
                                             "bağlantıları reddedilir."),
                              kNoticeLimit);
    const int code = QApplication::exec();
    // The container is destroyed right after the event loop ends, while the form and the log it
    // was given still exist.
    m_container.reset();
    return code;
}

void MobileServerProgram::writeWarning(const QString& text) {
    std::fprintf(stderr, "qdsunucu: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void MobileServerProgram::showStartupError(const QString& text) {
    writeWarning(text);
    const QString platform = QGuiApplication::platformName();
    // On these platforms there is no display to show a message box on, so the error stays on
    // standard error only.
    if (platform == u"offscreen" || platform == u"minimal")
        return;
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(), text);
}
