#pragma once

#include "common/settings_file.h"
#include "mobile_server/core/providers/vrm_connection.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

// The mobile data server's window: a thin view of where the sessions connect to.
//
// Fixed names (object names, so tests find them):
//   Image1   banner picture
//   Label1   "Sunucu:"     Label2  database server host (BAGLANTI/SUNUCU_IP)
//   Label5   "Local IP:"   Label6  the machine's local address
//   Label3   "DB_Path:"    Label4  database path (BAGLANTI/DB_ADRES)
// Label2 and Label4 are written once, in FormCreate; the server's sessions connect with them.
//
// It reports a session's failed database connection (ConnectionFailureReport): an application
// error box on the user-interface thread, the sessions' threads never waiting for it.
class TForm1 : public QWidget, public ConnectionFailureReport {
    Q_OBJECT
public:
    // Shows an error box: caption and text. Tests put their own in place of the message box.
    using ErrorBox = std::function<void(const QString& caption, const QString& text)>;

    // Right edge of the three caption labels.
    static constexpr int kCaptionRight = 69;

    struct Environment {
        QString workingDirectory;
        std::function<QString()> localAddress;
    };

    explicit TForm1(Environment env, QWidget* parent = nullptr);

    // The texts of Label2 and Label4.
    DatabaseTarget databaseTarget() const;

    // From any thread: the box follows on the user-interface thread.
    void connectionFailed(const QString& text) override;
    void setErrorBox(ErrorBox box) { m_errorBox = std::move(box); }

    QLabel* Image1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label6 = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildControls();
    void FormCreate();

    Environment m_env;
    ErrorBox m_errorBox;
    // The settings file, only while the window is being created.
    std::optional<SettingsFile> FIni;
};
