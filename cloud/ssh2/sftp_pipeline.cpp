#include "cloud/ssh2/sftp_pipeline.h"

#include <deque>
#include <unordered_map>

using namespace ssh2;

namespace {

constexpr char kSessionType[] = "session";
constexpr char kRequest[] = "subsystem";
constexpr char kSubsystem[] = "sftp";

QString statusText(const sftpwire::Reply& reply) {
    if (!reply.message.isEmpty())
        return reply.message;
    return QStringLiteral("SFTP status %1").arg(reply.status);
}

} // namespace

TSFTPPipeline::~TSFTPPipeline() {
    releaseChannels();
}

void TSFTPPipeline::releaseChannels() noexcept {
    m_channel.reset();
    m_reader = {};
}

void TSFTPPipeline::raiseChannelError(int rc) {
    raiseLastError(rc);
}

void TSFTPPipeline::raiseProtocol(const QString& text) {
    lineLost();
    throw ESSH2Exception(QStringLiteral("SFTP: ") + text, ESSH2Exception::Cause::Line);
}

void TSFTPPipeline::Connect() {
    guardedConnect([&] {
        connectSession();
        m_channel = Channel(api::libssh2_channel_open_ex(
            session(), kSessionType, sizeof kSessionType - 1, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
            LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0));
        if (!m_channel)
            raiseChannelError(lastErrno());
        if (const int rc = api::libssh2_channel_process_startup(
                m_channel.get(), kRequest, sizeof kRequest - 1, kSubsystem, sizeof kSubsystem - 1))
            raiseChannelError(rc);
        m_reader = {};
        send(sftpwire::init());
        const sftpwire::Reply version = sftpwire::decode(receive());
        if (version.type != sftpwire::Version || version.status < 3)
            raiseProtocol(QStringLiteral("the server does not speak version 3"));
        trace(QStringLiteral("SFTP version %1 over a channel of its own").arg(version.status));
    });
}

void TSFTPPipeline::send(const QByteArray& bytes) {
    guarded([&] {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t sent = api::libssh2_channel_write_ex(
                m_channel.get(), 0, bytes.constData() + at, size_t(bytes.size() - at));
            if (sent < 0)
                raiseChannelError(int(sent));
            at += sent;
        }
    });
}

QByteArray TSFTPPipeline::receive() {
    return guarded([&] {
        QByteArray body;
        try {
            char block[32768];
            while (!m_reader.next(body)) {
                const ssize_t got =
                    api::libssh2_channel_read_ex(m_channel.get(), 0, block, sizeof block);
                if (got < 0)
                    raiseChannelError(int(got));
                if (got == 0)
                    raiseProtocol(QStringLiteral("the server closed the channel"));
                m_reader.feed(block, got);
            }
        } catch (const sftpwire::ProtocolError& e) {
            raiseProtocol(QString::fromUtf8(e.what()));
        }
        return body;
    });
}

std::vector<TSFTPItem> TSFTPPipeline::List(const QString& folder) {
    if (!m_channel)
        throw ESSH2Exception(QStringLiteral("Not connected."));
    const auto answer = [&](quint32 id) {
        try {
            sftpwire::Reply reply = sftpwire::decode(receive());
            if (reply.id != id)
                raiseProtocol(QStringLiteral("answer to an unknown request"));
            return reply;
        } catch (const sftpwire::ProtocolError& e) {
            raiseProtocol(QString::fromUtf8(e.what()));
        }
    };
    quint32 id = nextId();
    send(sftpwire::openDir(id, folder.toUtf8()));
    const sftpwire::Reply opened = answer(id);
    if (opened.type != sftpwire::Handle)
        throw ESSH2Exception(QStringLiteral("Could not open dir: ") + statusText(opened));
    std::vector<TSFTPItem> items;
    for (;;) {
        id = nextId();
        send(sftpwire::readDir(id, opened.handle));
        sftpwire::Reply batch = answer(id);
        if (batch.type == sftpwire::Status) {
            if (batch.status == sftpwire::Eof)
                break;
            throw ESSH2Exception(QStringLiteral("Could not read dir: ") + statusText(batch));
        }
        if (batch.type != sftpwire::Name)
            raiseProtocol(QStringLiteral("unexpected answer to READDIR"));
        for (TSFTPItem& item : batch.names)
            if (item.FileName != QLatin1String(".") && item.FileName != QLatin1String(".."))
                items.push_back(std::move(item));
    }
    id = nextId();
    send(sftpwire::close(id, opened.handle));
    answer(id);
    return items;
}

void TSFTPPipeline::ReadRanges(const std::vector<FileRead>& files, const FileDone& done,
                               int filesInFlight) {
    if (!m_channel)
        throw ESSH2Exception(QStringLiteral("Not connected."));
    for (const FileRead& file : files)
        for (const Range& range : file.ranges)
            if (range.length > sftpwire::kMaxReadLength)
                throw std::invalid_argument("SFTP read range longer than 64 KiB");

    enum class Step { Open, Read, Close };
    struct Request {
        std::size_t file;
        Step step;
        std::size_t range;
    };
    struct Open {
        QByteArray handle;
        FileResult result;
        std::size_t readsLeft = 0;
    };
    std::unordered_map<quint32, Request> pending;
    std::unordered_map<std::size_t, Open> open;
    std::size_t nextFile = 0;
    QByteArray outgoing;

    const auto finish = [&](std::size_t file) {
        auto it = open.find(file);
        FileResult result = std::move(it->second.result);
        open.erase(it);
        done(file, std::move(result));
    };
    // Files are opened while fewer than filesInFlight are under way; requests go out in one write.
    const auto startFiles = [&] {
        while (nextFile < files.size() && open.size() < std::size_t(filesInFlight)) {
            const quint32 id = nextId();
            pending.emplace(id, Request{nextFile, Step::Open, 0});
            open.emplace(nextFile, Open{});
            outgoing += sftpwire::open(id, files[nextFile].path.toUtf8());
            ++nextFile;
        }
    };

    startFiles();
    while (!pending.empty()) {
        if (!outgoing.isEmpty()) {
            send(outgoing);
            outgoing.clear();
        }
        sftpwire::Reply reply;
        try {
            reply = sftpwire::decode(receive());
        } catch (const sftpwire::ProtocolError& e) {
            raiseProtocol(QString::fromUtf8(e.what()));
        }
        const auto it = pending.find(reply.id);
        if (it == pending.end())
            raiseProtocol(QStringLiteral("answer to an unknown request"));
        const Request request = it->second;
        pending.erase(it);
        Open& state = open.at(request.file);
        switch (request.step) {
        case Step::Open:
            if (reply.type != sftpwire::Handle) {
                state.result.error = statusText(reply);
                finish(request.file);
                break;
            }
            state.handle = reply.handle;
            state.result.pieces.resize(files[request.file].ranges.size());
            state.readsLeft = files[request.file].ranges.size();
            for (std::size_t r = 0; r < files[request.file].ranges.size(); ++r) {
                const Range& range = files[request.file].ranges[r];
                const quint32 id = nextId();
                pending.emplace(id, Request{request.file, Step::Read, r});
                outgoing += sftpwire::read(id, state.handle, range.offset, range.length);
            }
            if (state.readsLeft == 0) {
                const quint32 id = nextId();
                pending.emplace(id, Request{request.file, Step::Close, 0});
                outgoing += sftpwire::close(id, state.handle);
            }
            break;
        case Step::Read:
            if (reply.type == sftpwire::Data)
                state.result.pieces[request.range] = std::move(reply.data);
            else if (reply.type != sftpwire::Status || reply.status != sftpwire::Eof)
                state.result.error = statusText(reply);
            // The handle is closed only once every read on it has its answer.
            if (--state.readsLeft == 0) {
                const quint32 id = nextId();
                pending.emplace(id, Request{request.file, Step::Close, 0});
                outgoing += sftpwire::close(id, state.handle);
            }
            break;
        case Step::Close:
            finish(request.file);
            break;
        }
        startFiles();
    }
}
