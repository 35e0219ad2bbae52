#pragma once

#include "common/settings_file.h"
#include "mobile_server/core/server_methods.h"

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
class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Right edge of the three caption labels.
    static constexpr int kCaptionRight = 69;

    struct Environment {
        QString workingDirectory;
        std::function<QString()> localAddress;
    };

    explicit TForm1(Environment env, QWidget* parent = nullptr);

    // The texts of Label2 and Label4.
    DatabaseTarget databaseTarget() const;

    QLabel* Image1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label6 = nullptr;

private:
    void buildControls();
    void FormCreate();

    Environment m_env;
    // The settings file, only while the window is being created.
    std::optional<SettingsFile> FIni;
};
