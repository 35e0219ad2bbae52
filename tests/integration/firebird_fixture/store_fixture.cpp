/*
 * Helpers that let the integration tests reach the local Firebird server from outside the code
 * under test. They start child processes for isql-fb, fbsvcmgr and the store-building script,
 * count the sockets this process holds, and make a temporary store folder that the server's user
 * can write. run and isql both merge stdout and stderr, and leave exitCode at -1 when the child
 * does not finish in time. isqlValue builds on isql to pull out one value, and fbsvcmgrBackup
 * builds on run. A StoreDirectory is checked with isValid first, then filled by makeStoreDb and
 * writeSettings.
 */
#include "store_fixture.h"

#include "common/settings_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <pwd.h>
#include <unistd.h>

namespace fbtest {

QString serverPassword() {
    return serverSetting("BAGLANTI", "DB_SIFRE");
}

Output run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.closeWriteChannel();
    Output out;
    // 600000 ms is ten minutes. On a timeout or a failed start the text holds QProcess's error
    // string and exitCode stays at its default of -1.
    if (!process.waitForFinished(600000)) {
        out.text = process.errorString();
        return out;
    }
    // A crash counts as -1, so a caller that compares with 0 never takes a crashed child for a
    // success.
    out.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    out.text = QString::fromUtf8(process.readAll());
    return out;
}

Output isql(const QString& database, const QString& sql) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("isql-fb"),
                  {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-ch"),
                   QStringLiteral("UTF8"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                   QStringLiteral("-password"), serverPassword(),
                   QStringLiteral("localhost:") + database});
    // The SQL goes in on stdin. The write channel is then closed so isql sees the end of its input
    // and exits after the last statement.
    process.write(sql.toUtf8() + "\n");
    process.closeWriteChannel();
    Output out;
    // On a two-minute timeout the text stays empty, so isqlValue falls through to its "(no
    // output)" marker.
    if (!process.waitForFinished(120000))
        return out;
    out.exitCode = process.exitCode();
    out.text = QString::fromUtf8(process.readAll());
    return out;
}

QString isqlValue(const QString& database, const QString& sql) {
    // SET LIST ON prints each column on its own line as the name then the value, so a one-column
    // query yields a single line.
    const Output out = isql(database, QStringLiteral("SET LIST ON;\n") + sql);
    // SET LIST gives "NAME    value" lines.
    for (const QString& line : out.text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        const qsizetype blank = trimmed.indexOf(u' ');
        // Only the first non-blank line counts. For example "COUNT    3" gives "3"; a line with no
        // blank at all gives an empty string.
        return blank < 0 ? QString() : trimmed.mid(blank).trimmed();
    }
    return QStringLiteral("(no output)");
}

Output fbsvcmgrBackup(const QString& password, const QString& database, const QString& backup) {
    return run(QStringLiteral("fbsvcmgr"),
               {QStringLiteral("localhost:service_mgr"), QStringLiteral("user"),
                QStringLiteral("SYSDBA"), QStringLiteral("password"), password,
                QStringLiteral("action_backup"), QStringLiteral("dbname"), database,
                QStringLiteral("bkp_file"), backup, QStringLiteral("verbose")});
}

// Each entry of /proc/self/fd is a symlink. Those pointing at a "socket:[...]" target are counted,
// so a connection left open shows up as a higher count than the one taken before the call.
int openSockets() {
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System))
        count += fd.symLinkTarget().contains(QStringLiteral("socket:")) ? 1 : 0;
    return count;
}

// m_valid stays false when the temporary folder, or db/ inside it, cannot be made, so callers
// check isValid before any other use.
StoreDirectory::StoreDirectory() {
    if (!m_dir.isValid())
        return;
    // The server's user must pass through the temp folder and own db/.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::ExeOther);
    const QString db = m_dir.path() + QStringLiteral("/db");
    if (!QDir().mkpath(db))
        return;
    // chown needs the firebird account to exist and enough rights to give db/ to it. If either is
    // missing, the fallback below applies.
    const passwd* firebird = getpwnam("firebird");
    const QByteArray dbName = QFile::encodeName(db);
    if (!firebird || chown(dbName.constData(), firebird->pw_uid, firebird->pw_gid) != 0) {
        // Not root: let everyone write instead.
        QFile::setPermissions(db, QFile::Permissions(0x7777));
    }
    // In Qt's flag layout, 0x7777 gives read, write and execute to owner, user, group and others.
    m_valid = true;
}

void StoreDirectory::writeSettings(const std::optional<QString>& password) const {
    SettingsFile settings(SettingsFile::pathIn(path()));
    settings.writeString(QStringLiteral("BAGLANTI"), QStringLiteral("SUNUCU_IP"),
                         QStringLiteral("localhost"));
    if (password)
        settings.writeString(QStringLiteral("BAGLANTI"), QStringLiteral("DB_SIFRE"), *password);
}

QString StoreDirectory::makeStoreDb(const QStringList& arguments) const {
    // The script path is QD_SOURCE_DIR joined at compile time with /scripts/make-store-db. The
    // store folder always comes before the caller's arguments.
    const Output out = run(QStringLiteral(QD_SOURCE_DIR "/scripts/make-store-db"),
                           QStringList{path()} + arguments);
    // On failure the merged output is returned (or QProcess's error text on a timeout), so a
    // QCOMPARE against an empty string shows why the script failed.
    return out.exitCode == 0 ? QString() : out.text;
}

} // namespace fbtest
