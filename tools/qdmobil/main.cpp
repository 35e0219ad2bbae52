// qdmobil: calls the mobile data server from the command line (see --help and docs/protocol.md).
#include "common/printable_text.h"
#include "common/settings_file.h"
#include "tools/qdmobil/mobile_client.h"
#include "tools/qdmobil/record_lines.h"
#include "tools/qdmobil/table_format.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// These values are the process exit codes listed in the help text, and main returns them.
enum ExitCode { Ok = 0, ErrorAnswer = 1, Usage = 2, NoConnection = 3, OutputFailed = 4 };

const char kHelp[] = R"(Commands:
  call METHOD [TEXT...]   call TServerMethods1.METHOD with text arguments; print its result
  providers               list the provider names
  fetch PROVIDER          fetch records (all, or --count N; --sql TEXT; --param ...)
  execute PROVIDER        execute --sql TEXT through the provider (--param ...)
  apply PROVIDER FILE     send the update packet in FILE: a JSON array of changed records
                          (docs/protocol.md) (--max-errors N)
  raw                     send each line of standard input as it is, print each answer line

The port and the login come from the options, else from section [MOBIL] (PORT, KULLANICI,
SIFRE) of the settings file. TLS: --ca FILE checks the server's certificate chain and host name
against the certificates in FILE, --pin SHA256 compares the certificate's SHA-256 fingerprint
(64 hex digits, colons allowed); a server that fails the check gets nothing, not even the login.
Without either, a settings file whose [MOBIL] names SERTIFIKA (the server's own certificate) has
that certificate pinned; otherwise the connection is plain TCP.
--param NAME=TEXT sends a text value, NAME:=JSON any JSON value (5, null, "x"); leave NAME out for
a parameter by position.
Exit codes: 0 done, 1 the server answered an error, 2 wrong usage, 3 no connection, 4 the
output could not be written (a full disk): what was printed is incomplete.)";

// Errors go to standard error with the program's name, in the local encoding, leaving standard
// output to results.
void complain(const QString& text) {
    std::fprintf(stderr, "qdmobil: %s\n", text.toLocal8Bit().constData());
}

// Thrown anywhere in run() and its helpers and caught in main, it carries the exit code and the
// message. It is a plain struct, not a std::exception.
struct Failure {
    int code;
    QString message;
};

// Reads errno at once, so it must be called straight after the fwrite or fflush that failed.
Failure outputFailed() {
    return {OutputFailed, QStringLiteral("cannot write the output: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(errno)))};
}

// Output that cannot be written (a full disk) fails the command: a cut listing must not pass
// as a whole one.
void write(QByteArrayView bytes) {
    // A short write means the output is cut, so it throws with exit code 4 instead of letting the
    // command report success.
    if (std::fwrite(bytes.data(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()))
        throw outputFailed();
}

void print(const QString& text) {
    write(text.toUtf8());
}

// QJsonDocument serializes only arrays and objects, so the value is wrapped in a one-element array
// and the brackets are cut off: the string x gives ["x"], then "x"; 5 gives [5], then 5.
QString json(const QJsonValue& v) {
    const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// The server's words as the terminal shows them: its lines kept, each made printable.
QString printableLines(const QString& text) {
    // Each line is made printable on its own, and the newlines between lines are kept.
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        line = printableText(line);
    return lines.join(u'\n');
}

QJsonValue resultOf(const Answer& answer) {
    // An error answer becomes exit code 1 with the server's message followed by its code in
    // parentheses, e.g. "no such provider (3)".
    if (!answer.ok)
        throw Failure{
            ErrorAnswer,
            QStringLiteral("%1 (%2)").arg(printableLines(answer.message)).arg(answer.code)};
    return answer.result;
}

// The first '=' splits each option, and a ':' just before it marks JSON. "id=5" gives Name id and
// Value "5", "id:=5" gives Value 5, and "=x" gives no Name, which makes a parameter by position.
// "id" without '=' is a usage error.
QJsonArray sqlParams(const QStringList& options) {
    QJsonArray params;
    for (const QString& option : options) {
        const qsizetype eq = option.indexOf(u'=');
        if (eq < 0)
            throw Failure{Usage, QStringLiteral("--param %1: NAME=TEXT or NAME:=JSON").arg(option)};
        const bool raw = eq > 0 && option[eq - 1] == u':';
        QJsonObject p;
        const QString name = option.left(raw ? eq - 1 : eq);
        if (!name.isEmpty())
            p.insert(QStringLiteral("Name"), name);
        if (raw) {
            // Wrapping the text in brackets lets a bare scalar such as 5, null or "x" parse; the
            // array's first element becomes the value.
            const QJsonDocument doc =
                QJsonDocument::fromJson("[" + option.mid(eq + 1).toUtf8() + "]");
            if (doc.isNull())
                throw Failure{Usage, QStringLiteral("--param %1: not JSON").arg(option)};
            p.insert(QStringLiteral("Value"), doc.array().at(0));
        } else {
            p.insert(QStringLiteral("Value"), option.mid(eq + 1));
        }
        params.append(p);
    }
    return params;
}

// The option's text must parse as a whole 64-bit integer. --count and --max-errors are read only
// when set, and --timeout has the default 30000.
qint64 wholeNumber(const QCommandLineParser& args, const QString& option) {
    bool ok = false;
    const qint64 n = args.value(option).toLongLong(&ok);
    if (!ok)
        throw Failure{Usage, QStringLiteral("--%1 takes a whole number").arg(option)};
    return n;
}

// Only the first line is the password, with its line ending (\n or \r\n) removed, so an empty file
// gives an empty password.
QString firstLineOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Failure{Usage, QStringLiteral("cannot read %1: %2").arg(path, f.errorString())};
    return QString::fromUtf8(f.readLine()).remove(u'\n').remove(u'\r');
}

// A file that opens but holds no PEM certificate is a usage error, so trust is never built from an
// empty list.
QList<QSslCertificate> certificatesIn(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Failure{Usage, QStringLiteral("cannot read %1: %2").arg(path, f.errorString())};
    const QList<QSslCertificate> list = QSslCertificate::fromData(f.readAll(), QSsl::Pem);
    if (list.isEmpty())
        throw Failure{Usage, QStringLiteral("%1 holds no PEM certificate").arg(path)};
    return list;
}

// fromHex skips characters that are not hex digits, so the digest is turned back into hex and
// compared with the input. A stray "z" or a wrong length fails; 64 digits give the 32 bytes of a
// SHA-256 digest.
QByteArray pinOf(const QString& text) {
    QString hex = text;
    hex.remove(u':');
    const QByteArray digest = QByteArray::fromHex(hex.toLatin1());
    if (hex.size() != 64 || digest.toHex() != hex.toLower().toLatin1())
        throw Failure{Usage, QStringLiteral("--pin takes a SHA-256 fingerprint: 64 hex digits, "
                                            "colons allowed")};
    return digest;
}

// --pin and --ca can both be given. The SERTIFIKA setting is used only when the options set up no
// trust, and its file name is taken relative to the settings file's folder; the first certificate
// in that file is pinned by its SHA-256 digest.
TlsTrust tlsTrust(const QCommandLineParser& args, const SettingsFile& settings) {
    TlsTrust trust;
    if (args.isSet(QStringLiteral("pin")))
        trust.pin = pinOf(args.value(QStringLiteral("pin")));
    if (args.isSet(QStringLiteral("ca")))
        trust.authorities = certificatesIn(args.value(QStringLiteral("ca")));
    const QString own = settings.readString(QStringLiteral("MOBIL"), QStringLiteral("SERTIFIKA"));
    // In the store folder: the server's own certificate, pinned, whoever signed it.
    if (!trust.enabled() && !own.isEmpty())
        trust.pin = certificatesIn(QFileInfo(settings.path()).absoluteDir().absoluteFilePath(own))
                        .first()
                        .digest(QCryptographicHash::Sha256);
    return trust;
}

// Every input line is sent without its trailing newline, blank lines included, but an answer is
// read only for a non-blank line.
int raw(MobileClient& client) {
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        throw Failure{Usage, QStringLiteral("cannot read standard input")};
    while (!in.atEnd()) {
        QByteArray line = in.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        client.sendLine(line);
        // The server answers every line but a blank one.
        if (!line.trimmed().isEmpty()) {
            print(QString::fromUtf8(client.readLine()) + u'\n');
            // Each answer is flushed at once, so a program feeding lines sees each answer before
            // it sends the next line.
            if (std::fflush(stdout) != 0)
                throw outputFailed();
        }
    }
    return Ok;
}

int run(const QCommandLineParser& args) {
    const QStringList words = args.positionalArguments();
    if (words.isEmpty())
        throw Failure{Usage, QStringLiteral("no command given (see --help)")};
    const QString command = words[0];

    // Without --settings the settings file is looked up in the current directory.
    const SettingsFile settings(args.isSet(QStringLiteral("settings"))
                                    ? args.value(QStringLiteral("settings"))
                                    : SettingsFile::pathIn(QDir::currentPath()));
    const auto setting = [&](const char* key) {
        return settings.readString(QStringLiteral("MOBIL"), QString::fromLatin1(key));
    };
    QString portText =
        args.isSet(QStringLiteral("port")) ? args.value(QStringLiteral("port")) : setting("PORT");
    // The port comes from --port, else from the [MOBIL] PORT setting, else 211. Anything outside
    // 1..65535, such as 0 or 70000, is refused.
    if (portText.isEmpty())
        portText = QStringLiteral("211");
    bool portOk = false;
    const uint port = portText.toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535)
        throw Failure{Usage, QStringLiteral("not a port: %1").arg(portText)};
    const QString user = args.isSet(QStringLiteral("user")) ? args.value(QStringLiteral("user"))
                                                            : setting("KULLANICI");
    // --password-file replaces the SIFRE setting entirely; none of the options takes the password
    // itself.
    const QString password = args.isSet(QStringLiteral("password-file"))
                                 ? firstLineOf(args.value(QStringLiteral("password-file")))
                                 : setting("SIFRE");

    // The word count given here must match exactly: fetch, for example, needs exactly two words.
    // call only has a minimum of two.
    const auto needs = [&](qsizetype n, const char* form) {
        if (words.size() != n)
            throw Failure{Usage, QStringLiteral("usage: qdmobil %1").arg(QLatin1String(form))};
    };
    // Checked before connecting, so that wrong usage costs no connection.
    if (command == u"providers")
        needs(1, "providers");
    else if (command == u"fetch" || command == u"execute")
        needs(2, command == u"fetch" ? "fetch PROVIDER" : "execute PROVIDER --sql TEXT");
    else if (command == u"apply")
        needs(3, "apply PROVIDER FILE");
    else if (command == u"call" && words.size() < 2)
        needs(2, "call METHOD [TEXT...]");
    else if (command != u"raw" && command != u"call")
        throw Failure{Usage, QStringLiteral("unknown command %1 (see --help)").arg(command)};
    // execute's --sql is also checked before connecting.
    if (command == u"execute" && !args.isSet(QStringLiteral("sql")))
        throw Failure{Usage, QStringLiteral("execute needs --sql TEXT")};

    // Trust is set up before the client exists, so an unreadable --ca file or a malformed --pin
    // fails as wrong usage before any connection.
    const TlsTrust trust = tlsTrust(args, settings);
    MobileClient client(args.value(QStringLiteral("host")), quint16(port),
                        int(wholeNumber(args, QStringLiteral("timeout"))), trust);
    // A refused login ends the run with exit code 1 through resultOf, before the command is sent.
    if (!args.isSet(QStringLiteral("no-login")))
        resultOf(client.login(user, password));
    const bool asJson = args.isSet(QStringLiteral("json"));
    const QString prefix = QStringLiteral("TServerMethods1.");

    if (command == u"raw")
        return raw(client);
    if (command == u"call") {
        QJsonArray texts;
        for (const QString& w : words.mid(2))
            texts.append(w);
        // A method name containing a dot is sent as it is; otherwise the prefix is added, so Foo
        // becomes TServerMethods1.Foo.
        const QString method = words[1].contains(u'.') ? words[1] : prefix + words[1];
        const QJsonValue result = resultOf(client.call(method, texts));
        // A string result is printed bare unless --json is given; any other value is printed as
        // compact JSON.
        print((result.isString() && !asJson ? result.toString() : json(result)) + u'\n');
        return Ok;
    }
    if (command == u"providers") {
        const QJsonValue names = resultOf(client.call(prefix + QStringLiteral("GetProviderNames")));
        if (asJson)
            print(json(names) + u'\n');
        else
            for (const QJsonValue& n : names.toArray())
                print(n.toString() + u'\n');
        return Ok;
    }

    // fetch, execute and apply share these params: the provider, plus the SQL text and the
    // parameters when given.
    QJsonObject params{{QStringLiteral("Provider"), words[1]}};
    if (args.isSet(QStringLiteral("sql")))
        params.insert(QStringLiteral("CommandText"), args.value(QStringLiteral("sql")));
    if (args.isSet(QStringLiteral("param")))
        params.insert(QStringLiteral("Params"), sqlParams(args.values(QStringLiteral("param"))));
    if (command == u"fetch") {
        if (args.isSet(QStringLiteral("count")))
            params.insert(QStringLiteral("Count"), wholeNumber(args, QStringLiteral("count")));
        // Records come in Records notifications of the request and in the answer.
        const bool lines = args.isSet(QStringLiteral("jsonl"));
        // The request's id is taken before the call so that Records notifications can be matched
        // to this fetch by their params.id.
        const qint64 id = client.nextId();
        QJsonArray records;
        // With --jsonl each record is written at once as a compact JSON line; otherwise records
        // are gathered and printed at the end as a table or as JSON.
        const auto take = [&](const QJsonArray& packet) {
            for (const QJsonValue& r : packet) {
                if (lines) {
                    write(QJsonDocument(r.toArray()).toJson(QJsonDocument::Compact) + '\n');
                } else {
                    records.append(r);
                }
            }
        };
        // The packets of a long fetch, as the server writes them, skip the general reading.
        const auto fastLines = [id](const QByteArray& line) {
            const std::optional<QByteArray> records = recordsAsLines(line, id);
            if (records)
                write(*records);
            return records.has_value();
        };
        QJsonObject result =
            resultOf(client.call(
                         prefix + QStringLiteral("GetRecords"), params,
                         [&](const QJsonObject& m) {
                             const QJsonObject p = m.value(QStringLiteral("params")).toObject();
                             if (m.value(QStringLiteral("method")).toString() == u"Records" &&
                                 p.value(QStringLiteral("id")).toInteger(-1) == id)
                                 take(p.value(QStringLiteral("Records")).toArray());
                         },
                         lines ? fastLines : MobileClient::LineFilter()))
                .toObject();
        // The answer's own records are taken after those from the notifications, so they come last
        // in the output.
        take(result.value(QStringLiteral("Records")).toArray());
        if (lines)
            return Ok;
        // The answer's Records are replaced by every record gathered, so the JSON output lists
        // each record once.
        result.insert(QStringLiteral("Records"), records);
        print(asJson ? json(result) + u'\n'
                     : formatTable(result.value(QStringLiteral("Fields")).toArray(), records));
        return Ok;
    }
    if (command == u"execute") {
        print(json(resultOf(client.call(prefix + QStringLiteral("Execute"), params))) + u'\n');
        return Ok;
    }
    // Only apply reaches this point, since every other command has returned and the usage check
    // allows no other.
    QFile file(words[2]);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure{Usage,
                      QStringLiteral("cannot read %1: %2").arg(words[2], file.errorString())};
    const QJsonDocument packet = QJsonDocument::fromJson(file.readAll());
    // A parse error also ends here, because it gives a null document, which is not an array.
    if (!packet.isArray())
        throw Failure{Usage,
                      QStringLiteral("%1 must hold a JSON array of changed records").arg(words[2])};
    params.insert(QStringLiteral("Delta"), packet.array());
    // MaxErrors is sent only when given; the help text names -1, meaning any number of errors, as
    // the default.
    if (args.isSet(QStringLiteral("max-errors")))
        params.insert(QStringLiteral("MaxErrors"), wholeNumber(args, QStringLiteral("max-errors")));
    const QJsonObject result =
        resultOf(client.call(prefix + QStringLiteral("ApplyUpdates"), params)).toObject();
    if (asJson) {
        print(json(result) + u'\n');
    } else {
        // Without --json the output is the error count, then one line per failed record with its
        // index and message.
        print(QStringLiteral("ErrorCount: %1\n")
                  .arg(result.value(QStringLiteral("ErrorCount")).toInteger()));
        for (const QJsonValue& e : result.value(QStringLiteral("Errors")).toArray())
            print(QStringLiteral("record %1: %2\n")
                      .arg(e.toObject().value(QStringLiteral("Index")).toInteger())
                      .arg(e.toObject().value(QStringLiteral("Message")).toString()));
    }
    return Ok;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qdmobil"));
    QCommandLineParser args;
    args.setApplicationDescription(
        QStringLiteral("A command-line client of the mobile data server qdsunucu.\n\n") +
        QLatin1String(kHelp));
    args.addHelpOption();
    args.addPositionalArgument(QStringLiteral("command"), QStringLiteral("see below"));
    args.addOptions({
        {QStringLiteral("host"), QStringLiteral("server host (default localhost)"),
         QStringLiteral("HOST"), QStringLiteral("localhost")},
        {QStringLiteral("port"), QStringLiteral("server port"), QStringLiteral("PORT")},
        {QStringLiteral("user"), QStringLiteral("login user name"), QStringLiteral("USER")},
        {QStringLiteral("password-file"),
         QStringLiteral("file whose first line is the login password"), QStringLiteral("FILE")},
        {QStringLiteral("settings"), QStringLiteral("settings file (default ./qdayarlar.ini)"),
         QStringLiteral("FILE")},
        {QStringLiteral("ca"),
         QStringLiteral("TLS: trust the certificates in FILE (PEM) for the server"),
         QStringLiteral("FILE")},
        {QStringLiteral("pin"),
         QStringLiteral("TLS: the SHA-256 fingerprint the server's certificate must have"),
         QStringLiteral("SHA256")},
        {QStringLiteral("no-login"), QStringLiteral("send requests without logging in first")},
        {QStringLiteral("json"), QStringLiteral("print results as JSON")},
        {QStringLiteral("jsonl"),
         QStringLiteral("fetch: print each record as a JSON array on a line of its own, as it "
                        "arrives (nothing else)")},
        {QStringLiteral("timeout"), QStringLiteral("ms to wait for the server (default 30000)"),
         QStringLiteral("MS"), QStringLiteral("30000")},
        {QStringLiteral("count"), QStringLiteral("fetch at most N records (default all)"),
         QStringLiteral("N")},
        {QStringLiteral("sql"), QStringLiteral("SQL text sent with the request"),
         QStringLiteral("TEXT")},
        {QStringLiteral("param"), QStringLiteral("a parameter of the SQL text"),
         QStringLiteral("NAME=TEXT")},
        {QStringLiteral("max-errors"),
         QStringLiteral("failed records accepted before nothing is committed (default -1: any)"),
         QStringLiteral("N")},
    });
    // process() handles --help and rejects unknown options before run() starts.
    args.process(app);
    try {
        const int code = run(args);
        // The final flush can still fail on a full disk, and that turns a finished command into
        // exit code 4.
        if (std::fflush(stdout) != 0)
            throw outputFailed();
        return code;
    } catch (const Failure& f) {
        complain(f.message);
        return f.code;
    } catch (const ConnectionError& e) {
        complain(QString::fromLocal8Bit(e.what()));
        return NoConnection;
    }
}
