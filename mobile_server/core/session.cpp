/*
 * Serves one client connection's JSON-RPC lines. feed() splits incoming bytes into lines and
 * buffers only a line that spans calls. handleLine() decodes each line, requires Login first, and
 * dispatches other methods to TServerMethods1 through findServerMethod, writing one answer per
 * request. Records of a fetch go out as "Records" notifications through NotificationStream, ahead
 * of their request's answer. A session ends, with feed() returning false and m_endReason set, on a
 * line over the limit, a missing login configuration, too many failed logins, or a write the
 * client no longer takes.
 */
#include "mobile_server/core/session.h"

#include "mobile_server/core/protocol/arguments.h"
#include "mobile_server/core/protocol/json_rpc.h"
#include "mobile_server/core/protocol/json_writer.h"
#include "mobile_server/core/protocol/line_framing.h"

#include <QJsonObject>
#include <array>

using protocol::RequestError;

namespace {

const QString kLoginMethod = QStringLiteral("Login");

// answer() and the ClientGone path of handleLine both use this, so both log the same reason.
QString clientGone() {
    return QStringLiteral("the client went away while answers were being sent");
}

// Records of a fetch as notifications ahead of its answer, each a line of its own written
// straight to the session's sink (blocking: a client that does not read holds up only its own
// session).
class NotificationStream : public RecordStream {
public:
    // The prefix, with the request's id as raw JSON bytes, is built once per call, so each packet
    // only adds its records and the closing bytes.
    NotificationStream(OutputSink& out, QByteArrayView id) : m_out(out) {
        m_prefix = QByteArrayLiteral(R"({"jsonrpc":"2.0","method":"Records","params":{"id":)");
        m_prefix += id;
        m_prefix += QByteArrayLiteral(R"(,"Records":[)");
    }

    void send(QByteArrayView records) override {
        // The 4 is the length of the "]}}\n" tail.
        const qsizetype size = m_prefix.size() + records.size() + 4;
        // Kept for the next packet, unless one with a long value (a BLOB) grew it far past it.
        if (m_line.capacity() > 2 * size)
            m_line = QByteArray();
        m_line.resize(0);
        m_line.reserve(size);
        m_line += m_prefix;
        m_line += records;
        m_line += QByteArrayLiteral("]}}\n");
        if (!m_out.write(m_line))
            throw ClientGone();
    }

private:
    OutputSink& m_out;
    QByteArray m_prefix;
    QByteArray m_line;
};

} // namespace

Session::Session(const SessionSettings& settings, ModuleFactory makeModule, OutputSink& out)
    : m_settings(settings), m_makeModule(std::move(makeModule)), m_out(out) {}

Session::~Session() = default;

// Every byte passed in is used. Whole lines are handled in place, a trailing partial line is
// copied into m_pending, and handling stops at the first line that ends the session.
bool Session::feed(QByteArrayView bytes) {
    const qsizetype limit = m_settings.maxLineBytes;
    qsizetype used = 0;
    if (!m_pending.isEmpty()) {
        // The line under way is checked before it grows, so a refused line never holds more
        // than the limit.
        const qsizetype kept = m_pending.size();
        // The continuation is given only the room left after the kept part, so the line as a whole
        // is measured against the limit.
        const protocol::Frame rest = protocol::nextLine(bytes, limit - kept);
        if (rest.status == protocol::Frame::Status::TooLong)
            return refuseLongLine();
        // On NeedMore all of the bytes belong to the unfinished line; on Line, only those up to
        // its end do.
        used = rest.status == protocol::Frame::Status::Line ? rest.consumed : bytes.size();
        keep(bytes.first(used));
        if (rest.status == protocol::Frame::Status::NeedMore)
            return true;
        const protocol::Frame frame = protocol::nextLine(m_pending, limit, kept);
        const bool goOn = handleLine(frame.line);
        // This also clears the buffer when handleLine returned before clearing it itself, as it
        // does for a blank line or when no login is configured.
        m_pending.clear();
        if (!goOn)
            return false;
    }
    // Lines that arrive whole are served straight from the bytes received.
    for (;;) {
        // Each pass looks at the bytes after the last whole line, and the loop is left only by
        // returning.
        const QByteArrayView input = bytes.sliced(used);
        const protocol::Frame frame = protocol::nextLine(input, limit);
        if (frame.status == protocol::Frame::Status::TooLong)
            return refuseLongLine();
        if (frame.status == protocol::Frame::Status::NeedMore) {
            keep(input);
            return true;
        }
        if (!handleLine(frame.line))
            return false;
        used += frame.consumed;
    }
}

void Session::keep(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    // Grown by doubling, but never past the longest line (and its end) the session takes.
    const qsizetype needed = m_pending.size() + bytes.size();
    if (needed > m_pending.capacity())
        m_pending.reserve(
            std::min(std::max(needed, 2 * m_pending.capacity()), m_settings.maxLineBytes + 1));
    m_pending.append(bytes);
}

bool Session::refuseLongLine() {
    // The session ends here; its line's memory goes at once, not with the connection.
    m_pending.clear();
    // The id is null because a line that is too long is never decoded.
    answer(protocol::encodeError(
        protocol::kNullId, protocol::LineTooLong,
        QStringLiteral("Line too long: more than %1 bytes; the connection is closed")
            .arg(m_settings.maxLineBytes)));
    m_endReason = QStringLiteral("a line longer than %1 bytes").arg(m_settings.maxLineBytes);
    return false;
}

bool Session::answer(const QByteArray& bytes) {
    if (m_out.write(bytes))
        return true;
    m_endReason = clientGone();
    return false;
}

bool Session::handleLine(QByteArrayView line) {
    // Blank lines (a bare "\r\n" between requests, say) carry nothing to answer.
    if (line.trimmed().isEmpty())
        return true;
    ++m_requests;
    // This is checked on each line, so without a login the first request is answered with this
    // error and the session closes.
    if (!m_settings.login) {
        answer(protocol::encodeError(
            protocol::kNullId, protocol::LoginNotConfigured,
            QStringLiteral("Sessions are refused: the server has no login configured "
                           "(KULLANICI and SIFRE of section [MOBIL] in qdayarlar.ini)")));
        m_endReason = QStringLiteral("no login configured");
        return false;
    }

    protocol::DecodedLine decoded = protocol::decodeRequest(line);
    // The request holds all it needs of its line: a long line's bytes go before its call.
    m_pending.clear();
    // A line that does not decode is answered with its error, and the session goes on.
    if (!decoded.request)
        return answer(protocol::encodeError(decoded.id, decoded.code, decoded.message));
    protocol::Request& request = *decoded.request;

    bool closeAfter = false;
    QByteArray reply;
    try {
        QJsonValue result;
        // Login is served before logging in. Any other method raises LoginRequired, which gets an
        // answer without ending the session.
        if (request.method == kLoginMethod)
            result = login(std::move(request.params), closeAfter);
        else if (!m_loggedIn)
            throw RequestError(protocol::LoginRequired,
                               QStringLiteral("Login required: the first request of a session "
                                              "must be Login"));
        else
            result = callServerClass(request.method, std::move(request.params), request.id);
        reply = protocol::encodeResult(request.id, result);
    } catch (const ClientGone&) {
        m_endReason = clientGone();
        return false;
    } catch (const RequestError& e) {
        reply = protocol::encodeError(request.id, e.code(), e.message());
    } catch (const std::exception& e) {
        reply = protocol::encodeError(
            request.id, protocol::InternalError,
            QStringLiteral("Internal error: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    if (!answer(reply))
        return false;
    // closeAfter is only ever set by login, and the session ends only once the answer to the last
    // failure has been written.
    if (closeAfter)
        m_endReason = QStringLiteral("%1 failed logins").arg(kLoginAttempts);
    return !closeAfter;
}

QJsonValue Session::login(QJsonValue params, bool& closeAfter) {
    static constexpr std::array<protocol::Parameter, 2> kParameters = {
        protocol::Parameter{"User", protocol::ArgumentKind::Text},
        protocol::Parameter{"Password", protocol::ArgumentKind::Text}};
    if (m_loggedIn)
        throw RequestError(protocol::AlreadyLoggedIn,
                           QStringLiteral("Already logged in: a session logs in once"));
    const protocol::Arguments args = protocol::bindArguments(kLoginMethod, params, kParameters);
    // m_settings.login is set here, because handleLine returns before decoding when it is not.
    if (!m_settings.login->matches(args.text("User"), args.text("Password"))) {
        ++m_failedLogins;
        // With kLoginAttempts at 3, the first two failures report "1 of 3" and "2 of 3". The third
        // sets closeAfter and says the connection is closed.
        closeAfter = m_failedLogins >= kLoginAttempts;
        throw RequestError(
            protocol::LoginFailed,
            closeAfter ? QStringLiteral("Login failed: wrong user name or password; the "
                                        "connection is closed after %1 failures")
                             .arg(kLoginAttempts)
                       : QStringLiteral("Login failed: wrong user name or password (%1 of %2 "
                                        "attempts)")
                             .arg(m_failedLogins)
                             .arg(kLoginAttempts));
    }
    m_loggedIn = true;
    m_user = args.text("User");
    // The answer names the class that clients put in front of their method names.
    return QJsonObject{{QStringLiteral("ServerClass"), QString(TServerMethods1::kClassName)},
                       {QStringLiteral("Protocol"), 1}};
}

QJsonValue Session::callServerClass(const QString& method, QJsonValue params, QByteArrayView id) {
    // For example, "TServerMethods1.EchoString" looks up "EchoString", while a name without the
    // prefix is not found.
    static const QString prefix = TServerMethods1::kClassName + u'.';
    const ServerMethod* entry = method.startsWith(prefix)
                                    ? findServerMethod(QStringView(method).sliced(prefix.size()))
                                    : nullptr;
    if (!entry)
        throw RequestError(protocol::MethodNotFound,
                           QStringLiteral("Method not found: %1").arg(method));
    // Arguments are bound before the module is created, so a call with bad arguments never creates
    // it.
    const protocol::Arguments args = protocol::bindArguments(method, params, entry->parameters);
    if (!m_module)
        m_module = m_makeModule();
    // Notifications carry this request's id so the client can match records to the call.
    NotificationStream stream(m_out, id);
    return entry->call(*m_module, args, stream);
}
