#pragma once

#include "backup_service/core/ssh2_client.h"

#include <QDateTime>
#include <QIODevice>
#include <optional>
#include <vector>

// One entry of a remote directory.
struct TSFTPItem {
    QString FileName;
    quint64 Size = 0;
    unsigned Permissions = 0;
    QDateTime LastModified;
    bool IsDirectory = false;
};

// SFTP over a TSSH2Client session. Remote names are UTF-8.
class TSFTPClient final : public TSSH2Client {
public:
    using TransferProgressEvent = std::function<void(TSFTPClient& sender, const QString& fileName,
                                                     quint64 transferred, quint64 total)>;

    static constexpr qint64 kDefaultWriteBufferLen = 32767;
    static constexpr qint64 kMaxWriteBufferLen = 4194304;
    // Progress comes at least once per this many bytes, whatever the write unit.
    static constexpr quint64 kProgressStep = 32767;

    TSFTPClient() = default;
    ~TSFTPClient() override;

    // After every write call of Put, in steps of at most kProgressStep bytes.
    TransferProgressEvent OnTransferProgress;
    // The login folder is unknown, or the start folder cannot be opened; aContinue starts as
    // true, false ends Connect without a connection and without an exception.
    ContinueEvent OnCantChangeStartDir;

    // Connects, authenticates, starts SFTP and enters startDir (see OnCantChangeStartDir).
    // Raises ESSH2Exception; any failure leaves the client unconnected.
    void Connect(const QString& startDir = QStringLiteral("."));

    // The folder List reads. Set only over a live session after the folder opened; returns
    // whether it was accepted.
    const QString& CurrentDirectory() const { return m_currentDirectory; }
    bool SetCurrentDirectory(const QString& directory);

    // Reads startPath (empty: CurrentDirectory) into DirectoryItems; does nothing when not
    // connected. Raises "Could not open dir: " + libssh2's description.
    void List(const QString& startPath = {});
    const std::vector<TSFTPItem>& DirectoryItems() const { return m_items; }

    // The bytes one read of Put hands to the write call; 32767 to 4194304 (std::out_of_range).
    qint64 WriteBufferLen() const { return m_writeBufferLen; }
    void SetWriteBufferLen(qint64 bytes);

    // Writes source from its position to its end into remoteFile (created with mode 0644, or
    // truncated when overwrite; with overwrite false an existing file fails). The remote file
    // is closed on every path.
    void Put(QIODevice& source, const QString& remoteFile, bool overwrite = true);

    // Size of a remote file; nullopt when there is none.
    std::optional<quint64> FileSize(const QString& path);
    // A plain SFTP rename: fails when target exists.
    void Rename(const QString& from, const QString& to);
    void Remove(const QString& path);
    // Puts newFile in place of target so that target is at every moment either the old or the
    // new file: the old one is moved aside, the new one renamed in, then the old one removed.
    // A failure puts the old file back.
    void ReplaceFile(const QString& newFile, const QString& target);

protected:
    QString className() const override { return QStringLiteral("TSFTPClient"); }
    void releaseChannels() noexcept override { m_sftp.reset(); }

private:
    void requireConnected() const;
    QString realPath(const QString& path);
    bool canOpenDirectory(const QString& path);
    bool continueAfterDirectoryRefused();
    [[noreturn]] void raiseSftpError(int rc, const QString& prefix = {});
    void reportProgress(const QString& remoteFile, quint64 from, quint64 to, quint64 total);

    ssh2::SftpSession m_sftp;
    QString m_currentDirectory;
    std::vector<TSFTPItem> m_items;
    qint64 m_writeBufferLen = kDefaultWriteBufferLen;
};
