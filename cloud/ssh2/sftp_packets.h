#pragma once

#include "cloud/ssh2/sftp_client.h"

#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <vector>

// SFTP version 3 packets as bytes: the requests the pipelined reader sends and the server's
// answers it parses. Pure functions over buffers, so the parser can be fuzzed without a server.
namespace sftpwire {

enum Type : quint8 {
    Init = 1,
    Version = 2,
    Open = 3,
    Close = 4,
    Read = 5,
    OpenDir = 11,
    ReadDir = 12,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
};

enum StatusCode : quint32 { Ok = 0, Eof = 1, NoSuchFile = 2, PermissionDenied = 3 };

// The server's bytes do not form a valid answer; the message says what was wrong.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Longest answer accepted: a READ of kMaxReadLength and its header, or a directory batch.
constexpr quint32 kMaxPacketLength = 256 * 1024;
constexpr quint32 kMaxReadLength = 64 * 1024;

QByteArray init();
QByteArray open(quint32 id, const QByteArray& path);
QByteArray openDir(quint32 id, const QByteArray& path);
QByteArray readDir(quint32 id, const QByteArray& handle);
QByteArray read(quint32 id, const QByteArray& handle, quint64 offset, quint32 length);
QByteArray close(quint32 id, const QByteArray& handle);

// One answer. Fields beyond type and id are set as the type carries them.
struct Reply {
    quint8 type = 0;
    quint32 id = 0;
    quint32 status = 0;
    QString message;
    QByteArray handle;
    QByteArray data;
    std::vector<TSFTPItem> names;
};

// Decodes one packet's body (type byte onwards); raises ProtocolError.
Reply decode(const QByteArray& body);

// Cuts the byte stream into packet bodies. Memory stays within one packet plus one fed block.
class PacketReader {
public:
    // Raises ProtocolError when a length exceeds kMaxPacketLength or is zero.
    void feed(const char* bytes, qsizetype size);
    // The next complete body, or false.
    bool next(QByteArray& body);

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;
};

} // namespace sftpwire
