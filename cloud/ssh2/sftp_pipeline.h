#pragma once

#include "cloud/ssh2/sftp_client.h"
#include "cloud/ssh2/sftp_packets.h"
#include "cloud/ssh2/ssh2_client.h"

#include <functional>
#include <vector>

// SFTP version 3 spoken over a libssh2 channel of its own, so that many requests are in flight at
// once: libssh2's SFTP calls wait for each answer before the next request. Made for reading a few
// small pieces of many files (the headers and end records of archives) where a round trip per
// request would dominate.
class TSFTPPipeline final : public TSSH2Client {
public:
    // At 50 ms a file takes three round trips (open, reads, close): 256 under way keep the line
    // busy, at about 5 KB of answers each.
    static constexpr int kDefaultFilesInFlight = 256;

    struct Range {
        quint64 offset = 0;
        quint32 length = 0;
    };
    struct FileRead {
        QString path;
        std::vector<Range> ranges;
    };
    // The bytes read for each range (shorter at the file's end), or the server's refusal.
    struct FileResult {
        std::vector<QByteArray> pieces;
        QString error;
    };
    using FileDone = std::function<void(std::size_t index, FileResult&& result)>;

    TSFTPPipeline() = default;
    ~TSFTPPipeline() override;

    // Connects, authenticates and starts the SFTP subsystem. Raises ESSH2Exception.
    void Connect();
    // The entries of a remote folder, read in one pass. Raises ESSH2Exception.
    std::vector<TSFTPItem> List(const QString& folder);
    // Reads the ranges of every file with up to filesInFlight files open at once; done is called
    // once per file, in the order the answers complete. Ranges longer than 64 KiB are refused.
    // A failure of one file goes to its result; a failure of the line raises ESSH2Exception.
    void ReadRanges(const std::vector<FileRead>& files, const FileDone& done,
                    int filesInFlight = kDefaultFilesInFlight);

protected:
    QString className() const override { return QStringLiteral("TSFTPPipeline"); }
    void releaseChannels() noexcept override;

private:
    quint32 nextId() { return m_nextId++; }
    void send(const QByteArray& bytes);
    // The next answer from the server, blocking until it is complete.
    QByteArray receive();
    [[noreturn]] void raiseChannelError(int rc);
    [[noreturn]] void raiseProtocol(const QString& text);

    ssh2::Channel m_channel;
    sftpwire::PacketReader m_reader;
    quint32 m_nextId = 1;
};
