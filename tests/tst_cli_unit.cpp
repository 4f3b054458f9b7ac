// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line client's pieces in this process: the parser, the output
// formats, the password file, the wiping of secrets, and commands over a
// session against a loopback server, their output on buffers.

#include "cli/CommandLine.h"
#include "cli/CommandRegistry.h"
#include "cli/ExitCode.h"
#include "cli/LineReader.h"
#include "cli/PasswordInput.h"
#include "cli/SendCommand.h"
#include "cli/ServerList.h"
#include "cli/ServerOutput.h"
#include "cli/Session.h"
#include "cli/ShellCommand.h"
#include "cli/StatusText.h"
#include "demo-server/RefreshBlockEncoder.h"
#include "support/BashCompletion.h"
#include "support/LoopbackPeer.h"
#include "support/SlowReaderPeer.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using Demo::BlockContent;
using Demo::encodeRefreshBlock;
using TestSupport::LoopbackPeer;
using TestSupport::SlowReaderPeer;

using namespace std::chrono_literals;

namespace {

// Calls the client's parts directly and compares their results, mostly through tables of input and
// expected output. Parsing, the choice of server, the formats and the password bytes are tested as
// plain functions, with admin.ini, the environment and servers.toml replaced by callbacks and
// values. The password file reader, the send command and the shell need the event loop: they run
// against a temporary file or FIFO, or a peer on the loopback address, and report through a
// finished signal. Farewell is the line a client sends last when it ends the session itself.
const QByteArray Farewell = "Admin disconnected";

// What this process writes to stderr while it lives, for a test to read: a
// temporary file stands in for descriptor 2.
class StderrCapture final
{
    // Descriptor 2 exists once per process, and a copy would restore it and close the saved one
    // twice.
    Q_DISABLE_COPY_MOVE(StderrCapture)

public:
    // Keeps a duplicate of the real stderr, then points descriptor 2 at the file. From here on
    // whatever the process writes to stderr lands there, other messages included, so the object
    // should live no longer than needed.
    StderrCapture()
        : m_saved(::dup(STDERR_FILENO))
    {
        QVERIFY(m_dir.isValid());
        const int fd = ::open(QFile::encodeName(m_dir.filePath(QStringLiteral("stderr"))).constData(),
                              O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    // Runs on an early return from a failed check as well, so the report of later tests reaches
    // the real stderr again.
    ~StderrCapture()
    {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }

    // Opens the file anew by its path, so reading does not move the position at which descriptor 2
    // writes. It can be called while the capture goes on.
    QByteArray text() const
    {
        QFile file(m_dir.filePath(QStringLiteral("stderr")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    // Members are destroyed after the destructor's body, so the directory goes away only when
    // descriptor 2 no longer points into it.
    QTemporaryDir m_dir;
    int m_saved;
};

// Builds what reading admin.ini would give. Empty strings with ok set mean a file that was read
// but remembers nothing. The port is text, as it may be written in hexadecimal.
Settings::AdminIniRead remembered(const QString &ip, const QString &port)
{
    Settings::AdminIniRead read;
    read.ok = true;
    read.values.ip = ip;
    read.values.port = port;
    return read;
}

}  // namespace

class TestCliUnit : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot ending in _data first and then its partner once for each row it added.
    void parser_data();
    void parser();
    void parserErrors_data();
    void parserErrors();
    void whichServerWins_data();
    void whichServerWins();
    void serverListErrors_data();
    void serverListErrors();
    void serversCommand();
    void completionMatchesTheRegistry();
    void serverLineFormat_data();
    void serverLineFormat();
    void statusOutput();
    void passwordFileReader_data();
    void passwordFileReader();
    void sendOverSession_data();
    void sendOverSession();
    void passwordFileBytes_data();
    void passwordFileBytes();
    void shellQueueStaysBounded();
};

void TestCliUnit::parser_data()
{
    QTest::addColumn<QStringList>("arguments");  // after the program
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("commandArguments");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("waitMs");
    // Whether the parser should call the admin.ini callback at all: it is expected to when the
    // address or the port is not given as an option.
    QTest::addColumn<bool>("asksIni");

    const QString localhost = QStringLiteral("127.0.0.1");
    QTest::newRow("nothing: shell at the defaults")
        << QStringList() << QStringLiteral("shell") << QStringList() << localhost << 23073 << 10000 << 1000 << true;
    // The remembered port is hexadecimal text: 0x5A21 is 5*4096 + 10*256 + 2*16 + 1 = 23073.
    QTest::newRow("remembered address and hex port")
        << QStringList{QStringLiteral("status")} << QStringLiteral("status") << QStringList()
        << QStringLiteral("game.example") << 0x5A21 << 10000 << 1000 << true;
    // A leading $ also marks a hexadecimal number, so $10 is port 16.
    QTest::newRow("both given: the ini is not read")
        << QStringList{QStringLiteral("-H"), QStringLiteral("h"), QStringLiteral("-p"), QStringLiteral("$10"),
                       QStringLiteral("tail")}
        << QStringLiteral("tail") << QStringList() << QStringLiteral("h") << 16 << 10000 << 1000 << false;
    // The timeout is given in seconds and the wait in milliseconds: 0.25 becomes 250 ms, while
    // --wait 0 stays 0. Options are accepted after the command, and "a b" stays one argument.
    QTest::newRow("options after the command, fractional timeout")
        << QStringList{QStringLiteral("send"), QStringLiteral("a b"),    QStringLiteral("c"), QStringLiteral("-t"),
                       QStringLiteral("0.25"), QStringLiteral("--wait"), QStringLiteral("0")}
        << QStringLiteral("send") << QStringList{QStringLiteral("a b"), QStringLiteral("c")}
        << QStringLiteral("game.example") << 0x5A21 << 250 << 0 << true;
    // Everything after -- is an argument, so -x is a line to send and not an unknown option. The
    // port is given but the host is not, so the ini is still asked.
    QTest::newRow("-- before a line that begins with a dash")
        << QStringList{QStringLiteral("-p"), QStringLiteral("1"), QStringLiteral("send"), QStringLiteral("--"),
                       QStringLiteral("-x")}
        << QStringLiteral("send") << QStringList{QStringLiteral("-x")} << QStringLiteral("game.example") << 1 << 10000
        << 1000 << true;
}

void TestCliUnit::parser()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, command);
    QFETCH(QStringList, commandArguments);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, timeoutMs);
    QFETCH(int, waitMs);
    QFETCH(bool, asksIni);

    bool asked = false;
    const bool nothing = arguments.isEmpty();
    const Cli::CommandLine line =
        Cli::parseCommandLine(QStringList{QStringLiteral("vantor-admin-cli")} + arguments, [&] {
            // Notes the call, so that the row can also check that the parser leaves the file alone
            // when it needs nothing from it.
            asked = true;
            return nothing ? remembered({}, {}) : remembered(QStringLiteral("game.example"), QStringLiteral("0x5a21"));
        });
    // options is empty after an error, so it is checked before the lines below look into it, and a
    // failure prints the parser's message.
    QVERIFY2(line.options, qPrintable(line.error));
    QCOMPARE(line.options->command, command);
    QCOMPARE(line.options->arguments, commandArguments);
    QCOMPARE(line.options->host, host);
    QCOMPARE(int(line.options->port), port);
    QCOMPARE(int(line.options->timeout.count()), timeoutMs);
    QCOMPARE(int(line.options->wait.count()), waitMs);
    QCOMPARE(asked, asksIni);
    QVERIFY(line.warnings.isEmpty());
}

void TestCliUnit::parserErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");  // in the error, or in the output when exitCode is 0

    // The rows with exit code 2 are usage errors. The help and version rows at the end have 0, and
    // their text is looked for in the output instead.
    QTest::newRow("unknown command") << QStringList{QStringLiteral("frob")} << 2
                                     << QStringLiteral("Unknown command 'frob'");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frob")} << 2 << QStringLiteral("frob");
    QTest::newRow("kick without a name") << QStringList{QStringLiteral("kick")} << 2 << QStringLiteral("kick NAME");
    QTest::newRow("two names") << QStringList{QStringLiteral("ban"), QStringLiteral("a"), QStringLiteral("b")} << 2
                               << QStringLiteral("ban NAME");
    QTest::newRow("a line break in a line")
        << QStringList{QStringLiteral("send"), QStringLiteral("a\rb")} << 2 << QStringLiteral("line break");
    QTest::newRow("--json with the shell") << QStringList{QStringLiteral("shell"), QStringLiteral("--json")} << 2
                                           << QStringLiteral("--json belongs to the send, status, kick, ban, admin, "
                                                             "shutdown, tail and servers commands.");
    QTest::newRow("--quiet with another command") << QStringList{QStringLiteral("tail"), QStringLiteral("-q")} << 2
                                                  << QStringLiteral("--quiet belongs to the status command.");
    // The line break directly after "status" shows that the usage line offers no NAME, unlike
    // those of kick and ban.
    QTest::newRow("status takes no NAME to quote") << QStringList{QStringLiteral("status"), QStringLiteral("extra")}
                                                   << 2 << QStringLiteral("Usage: vantor-admin-cli [options] status\n");
    QTest::newRow("unknown option with its dashes")
        << QStringList{QStringLiteral("--bogus")} << 2 << QStringLiteral("Unknown option '--bogus'.");
    QTest::newRow("unknown short option with its dash")
        << QStringList{QStringLiteral("-X")} << 2 << QStringLiteral("Unknown option '-X'.");
    QTest::newRow("--help-all is no option")
        << QStringList{QStringLiteral("--help-all")} << 2 << QStringLiteral("Unknown option '--help-all'.");
    // The message takes the given value apart and suggests the two options to use instead.
    QTest::newRow("-H with a port") << QStringList{QStringLiteral("-H"), QStringLiteral("127.0.0.1:24000")} << 2
                                    << QStringLiteral("use -p for the port (-H 127.0.0.1 -p 24000)");
    // The brackets around the IPv6 address separate its colons from the port's, and the suggestion
    // drops them.
    QTest::newRow("-H with a port after an IPv6 address")
        << QStringList{QStringLiteral("-H"), QStringLiteral("[::1]:24000")} << 2
        << QStringLiteral("use -p for the port (-H ::1 -p 24000)");
    QTest::newRow("--timeout 0") << QStringList{QStringLiteral("-t"), QStringLiteral("0")} << 2
                                 << QStringLiteral("--timeout wants seconds above 0");
    // "nan" needs a refusal of its own, since Qt's number conversion accepts it as a double.
    QTest::newRow("--timeout not a number")
        << QStringList{QStringLiteral("-t"), QStringLiteral("nan")} << 2 << QStringLiteral("--timeout");
    // The -1 is read as the value of -w, not as another option, and is then refused for its range.
    QTest::newRow("--wait negative") << QStringList{QStringLiteral("-w"), QStringLiteral("-1")} << 2
                                     << QStringLiteral("--wait wants milliseconds");
    QTest::newRow("empty --password-file") << QStringList{QStringLiteral("--password-file="), QStringLiteral("tail")}
                                           << 2 << QStringLiteral("--password-file needs a file name");
    // The third character is the letter O, not a zero.
    QTest::newRow("port text") << QStringList{QStringLiteral("-p"), QStringLiteral("23O73")} << 2
                               << QStringLiteral("'23O73' is not a valid integer value.");
    QTest::newRow("--help says where the server comes from")
        << QStringList{QStringLiteral("--help")} << 0
        << QStringLiteral("Which server: each of the address, the port and the password is taken from the");
    QTest::newRow("--help lists every command")
        << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("  shutdown      Send \"SHUTDOWN\"");
    QTest::newRow("--version names the licence")
        << QStringList{QStringLiteral("-v")} << 0 << QStringLiteral("License GPL-3.0-or-later");
}

void TestCliUnit::parserErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    const Cli::CommandLine line = Cli::parseCommandLine(QStringList{QStringLiteral("vantor-admin-cli")} + arguments,
                                                        [] { return remembered({}, {}); });
    // Help and version also leave options empty: there is nothing to run, just text to print.
    QVERIFY(!line.options);
    QCOMPARE(line.exitCode, exitCode);
    const QString shown = exitCode == 0 ? line.output : line.error;
    QVERIFY2(shown.contains(error), qPrintable(shown));
}

namespace {

// Two named servers: one that gives everything, one that gives an address only.
const QByteArray ServersToml = "# the team's servers\n"
                               "[servers.main]\n"
                               "host = \"game1.example.org\"\n"
                               "port = 24000\n"
                               "password_file = \"main.password\"\n"
                               "\n"
                               "[servers.eu]\n"
                               "host = \"game2.example.org\"\n";
// Stands in for the file's location and need not exist, as parseServerList gets the contents
// separately. It appears in error messages, and relative password files are resolved against its
// directory.
const QString ServersPath = QStringLiteral("/home/op/.config/vantor-admin/servers.toml");

}  // namespace

// One rule for the address, the port and the password file: the option, the
// named server, the environment, admin.ini, the default; each value on its own.
void TestCliUnit::whichServerWins_data()
{
    // The remembered port is mostly "1", a value that neither the default nor another source
    // gives, so a wrong choice shows in the result.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("hostVariable");
    QTest::addColumn<QString>("portVariable");
    QTest::addColumn<bool>("passwordVariable");
    QTest::addColumn<QString>("iniHost");
    QTest::addColumn<QString>("iniPort");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("passwordFile");

    const QStringList status{QStringLiteral("status")};
    const QStringList main{QStringLiteral("-s"), QStringLiteral("main"), QStringLiteral("status")};
    const QStringList eu{QStringLiteral("-s"), QStringLiteral("eu"), QStringLiteral("status")};
    // The file's "main.password" joined to the directory of ServersPath.
    const QString mainFile = QStringLiteral("/home/op/.config/vantor-admin/main.password");
    const QString ini = QStringLiteral("ini.example");

    QTest::newRow("nothing anywhere: the defaults") << status << QString() << QString() << false << QString()
                                                    << QString() << QStringLiteral("127.0.0.1") << 23073 << QString();
    QTest::newRow("admin.ini over the defaults")
        << status << QString() << QString() << false << ini << QStringLiteral("$5A21") << ini << 0x5A21 << QString();
    QTest::newRow("the named server over admin.ini")
        << main << QString() << QString() << false << ini << QStringLiteral("1") << QStringLiteral("game1.example.org")
        << 24000 << mainFile;
    // Host and port are settled separately: the file gives eu a host, and the port still falls
    // through to admin.ini.
    QTest::newRow("a named server without a port: admin.ini's port")
        << eu << QString() << QString() << false << ini << QStringLiteral("1") << QStringLiteral("game2.example.org")
        << 1 << QString();
    QTest::newRow("a named server without a port, nothing remembered: the default port")
        << eu << QString() << QString() << false << QString() << QString() << QStringLiteral("game2.example.org")
        << 23073 << QString();
    QTest::newRow("the named server over the environment")
        << main << QStringLiteral("env.example") << QStringLiteral("25000") << true << ini << QStringLiteral("1")
        << QStringLiteral("game1.example.org") << 24000 << mainFile;
    // The file gives eu's host and the environment its port, both ahead of admin.ini. No source
    // names a password file, so that column stays empty although the password variable is set.
    QTest::newRow("the environment where the named server is silent")
        << eu << QString() << QStringLiteral("25000") << true << ini << QStringLiteral("1")
        << QStringLiteral("game2.example.org") << 25000 << QString();
    QTest::newRow("the environment without -s")
        << status << QStringLiteral("env.example") << QStringLiteral("25000") << true << ini << QStringLiteral("1")
        << QStringLiteral("env.example") << 25000 << QString();
    // The option's "pw" comes back as it was given and is not joined to the directory of
    // servers.toml, unlike a name written in that file.
    QTest::newRow("options over the environment")
        << QStringList{QStringLiteral("-H"),
                       QStringLiteral("opt.example"),
                       QStringLiteral("-p"),
                       QStringLiteral("26000"),
                       QStringLiteral("--password-file"),
                       QStringLiteral("pw"),
                       QStringLiteral("-s"),
                       QStringLiteral("main"),
                       QStringLiteral("status")}
        << QStringLiteral("env.example") << QStringLiteral("25000") << true << ini << QStringLiteral("1")
        << QStringLiteral("opt.example") << 26000 << QStringLiteral("pw");
    QTest::newRow("an option for the port alone")
        << QStringList{QStringLiteral("-p"), QStringLiteral("26000"), QStringLiteral("status")} << QString()
        << QString() << false << ini << QStringLiteral("1") << ini << 26000 << QString();
}

void TestCliUnit::whichServerWins()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, hostVariable);
    QFETCH(QString, portVariable);
    QFETCH(bool, passwordVariable);
    QFETCH(QString, iniHost);
    QFETCH(QString, iniPort);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, passwordFile);

    Cli::Sources sources;
    // The two files come in as callbacks and the environment as plain values, so the test depends
    // on nothing set up on the machine it runs on.
    sources.remembered = [&] { return remembered(iniHost, iniPort); };
    sources.servers = [] { return Cli::parseServerList(ServersToml, ServersPath); };
    sources.hostVariable = hostVariable;
    sources.portVariable = portVariable;
    // Tells just whether the password variable is set; its text is not part of the choice.
    sources.passwordVariable = passwordVariable;
    const Cli::CommandLine line =
        Cli::parseCommandLine(QStringList{QStringLiteral("vantor-admin-cli")} + arguments, sources);
    QVERIFY2(line.options, qPrintable(line.error));
    QCOMPARE(line.options->host, host);
    QCOMPARE(int(line.options->port), port);
    QCOMPARE(line.options->passwordFile, passwordFile);
}

void TestCliUnit::serverListErrors_data()
{
    QTest::addColumn<QByteArray>("toml");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    const QStringList status{QStringLiteral("-s"), QStringLiteral("main"), QStringLiteral("status")};
    // The message lists the known names in alphabetical order, although main comes first in the
    // file.
    QTest::newRow("unknown name") << ServersToml
                                  << QStringList{QStringLiteral("-s"), QStringLiteral("us"), QStringLiteral("status")}
                                  << ServersPath + QStringLiteral(": no server named 'us' (it names eu, main)");
    QTest::newRow("one unknown name among several")
        << ServersToml << QStringList{QStringLiteral("-s"), QStringLiteral("main,us"), QStringLiteral("status")}
        << ServersPath + QStringLiteral(": no server named 'us' (it names eu, main)");
    QTest::newRow("unknown key") << QByteArray("[servers.main]\nhost = \"a\"\nprot = 1\n") << status
                                 << ServersPath
            + QStringLiteral(":3: servers.main.prot: unknown key (known here: host, port, password_file)");
    QTest::newRow("wrong type") << QByteArray("[servers.main]\n\nhost = 7\n") << status
                                << ServersPath
            + QStringLiteral(":3: servers.main.host: expected a string, found an integer");
    // A TOML integer has no such limit, but a port ends at 65535, so the range needs a check apart
    // from the type.
    QTest::newRow("port out of range") << QByteArray("[servers.main]\nport = 70000\n") << status
                                       << ServersPath
            + QStringLiteral(":2: servers.main.port: '70000' is not a valid port number");
    QTest::newRow("port of the wrong type")
        << QByteArray("[servers.main]\nport = true\n") << status
        << ServersPath + QStringLiteral(":2: servers.main.port: expected a port number, found a boolean");
    QTest::newRow("unknown table") << QByteArray("[server.main]\nhost = \"a\"\n") << status
                                   << ServersPath + QStringLiteral(":1: server: unknown key (known here: servers)");
    QTest::newRow("a server that is no table")
        << QByteArray("[servers]\nmain = \"a\"\n") << status
        << ServersPath + QStringLiteral(":2: servers.main: expected a table, found a string");
    // Only the file and line are compared, as the rest of the message is left open here.
    QTest::newRow("no TOML") << QByteArray("[servers.main\n") << status << ServersPath + QStringLiteral(":1: ");
    // "a" is not in the list either, but the clash of the two options must be what is reported.
    QTest::newRow("-s and --all") << ServersToml
                                  << QStringList{QStringLiteral("--all"), QStringLiteral("-s"), QStringLiteral("a"),
                                                 QStringLiteral("status")}
                                  << QStringLiteral("-s and --all");
    // Without a command the parser takes the shell, which accepts one server only.
    QTest::newRow("several servers for the shell")
        << ServersToml << QStringList{QStringLiteral("--all")} << QStringLiteral("shell talks to one server");
}

void TestCliUnit::serverListErrors()
{
    QFETCH(QByteArray, toml);
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    Cli::Sources sources;
    sources.remembered = [] { return remembered({}, {}); };
    sources.servers = [&] { return Cli::parseServerList(toml, ServersPath); };
    const Cli::CommandLine line =
        Cli::parseCommandLine(QStringList{QStringLiteral("vantor-admin-cli")} + arguments, sources);
    QVERIFY(!line.options);
    QCOMPARE(line.exitCode, Cli::ExitCode::Usage);
    QVERIFY2(line.error.startsWith(error) || line.error.contains(error), qPrintable(line.error));
}

void TestCliUnit::serversCommand()
{
    Cli::Sources sources;
    sources.servers = [] { return Cli::parseServerList(ServersToml, ServersPath); };
    const auto run = [&](const QStringList &arguments) {
        return Cli::parseCommandLine(QStringList{QStringLiteral("vantor-admin-cli")} + arguments, sources);
    };
    // The parser answers this command itself: the list comes back as output text and no connection
    // is involved.
    const Cli::CommandLine text = run({QStringLiteral("servers")});
    QCOMPARE(text.exitCode, 0);
    // Sorted by name, with a dash where the file gives no value. The default port is not filled
    // in, so the list shows what the file says and not what a connection would use.
    QCOMPARE(text.output,
             QStringLiteral("eu            game2.example.org:-           -\n"
                            "main          game1.example.org:24000       "
                            "/home/op/.config/vantor-admin/main.password\n"));
    // One object to a line, with null for what the file leaves out, and the port as a number.
    const Cli::CommandLine json = run({QStringLiteral("servers"), QStringLiteral("--json")});
    QCOMPARE(json.output,
             QStringLiteral(R"({"name":"eu","host":"game2.example.org","port":null,"passwordFile":null})"
                            "\n"
                            R"({"name":"main","host":"game1.example.org","port":24000,)"
                            R"("passwordFile":"/home/op/.config/vantor-admin/main.password"})"
                            "\n"));
    const Cli::CommandLine all = run({QStringLiteral("--all"), QStringLiteral("status")});
    QVERIFY2(all.options, qPrintable(all.error));
    QCOMPARE(all.options->targets.size(), 2);
    // Targets come in name order as well, so eu is at 0 and main at 1.
    QCOMPARE(all.options->targets.at(1).name, QStringLiteral("main"));
    QCOMPARE(all.options->targets.at(1).port, quint16(24000));
}

// The bash completion is written by hand; it must offer exactly the commands
// and options the parser knows, and skip the value of each option that takes one.
void TestCliUnit::completionMatchesTheRegistry()
{
    QFile file(QStringLiteral(VANTOR_CLI_COMPLETION));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString script = QString::fromUtf8(file.readAll());
    // Takes the quoted list from a line such as local commands="...". Sets make order and
    // repetition irrelevant, and a variable missing from the script gives an empty set, which then
    // fails the comparison.
    const auto words = [&](const char *variable) {
        const QRegularExpression assignment(QStringLiteral("local %1=\"([^\"]*)\"").arg(QLatin1String(variable)));
        static const QRegularExpression space(QStringLiteral("\\s+"));
        const QStringList list = assignment.match(script).captured(1).split(space, Qt::SkipEmptyParts);
        return QSet<QString>(list.begin(), list.end());
    };

    QSet<QString> commands;
    QSet<QString> jsonCommands;
    QSet<QString> quietCommands;
    for (const Cli::CommandDescription &command : Cli::commandRegistry()) {
        commands.insert(QLatin1String(command.name));
        if (command.ownOptions.contains(QStringLiteral("json")))
            jsonCommands.insert(QLatin1String(command.name));
        if (command.ownOptions.contains(QStringLiteral("quiet")))
            quietCommands.insert(QLatin1String(command.name));
    }
    // Options some commands own are offered after those commands only.
    const QSet<QString> owned{QStringLiteral("--json"), QStringLiteral("-q"), QStringLiteral("--quiet")};
    // The help options are put in by hand, so they are expected from the script whether or not the
    // table lists them.
    QSet<QString> options{QStringLiteral("-h"), QStringLiteral("--help")};
    QSet<QString> valueOptions;
    for (const Cli::OptionDescription &option : Cli::optionTable()) {
        for (const QString &name : option.names) {
            // One letter takes one dash and a longer name two: "H" becomes "-H" and "host" becomes
            // "--host".
            const QString dashed = (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
            if (!owned.contains(dashed))
                options.insert(dashed);
            // Collected apart from the check for owned options, because an option's value has to
            // be skipped wherever the option may stand.
            if (!option.valueName.isEmpty())
                valueOptions.insert(dashed);
        }
    }
    QCOMPARE(words("commands"), commands);
    QCOMPARE(words("options"), options);
    QCOMPARE(words("json_commands"), jsonCommands);
    QCOMPARE(words("quiet_commands"), quietCommands);
    // These pieces are appended to a list of words, so each must begin with a space to stay apart
    // from the word before it.
    QVERIFY(script.contains(QStringLiteral("offered+=\" --json\"")));
    QVERIFY(script.contains(QStringLiteral("offered+=\" -q --quiet\"")));

    // Case patterns made of options only ("-H | --host)"): together they name
    // the options with a value, and the loop that finds the command names them all.
    QSet<QString> patterned;
    bool oneNamesAll = false;
    for (const QSet<QString> &names : TestSupport::completionOptionPatterns(script)) {
        patterned.unite(names);
        oneNamesAll = oneNamesAll || names == valueOptions;
    }
    // The union catches an option that is missing from the patterns as well as one that takes no
    // value. It would still match if the names were spread over several patterns, hence the
    // separate check for one that holds them all.
    QCOMPARE(patterned, valueOptions);
    QVERIFY(oneNamesAll);
}

void TestCliUnit::serverLineFormat_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<bool>("timestamps");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QByteArray>("printed");

    QTest::newRow("plain") << QByteArray("hello") << false << false << false << QString() << QByteArray("hello\n");
    // In Windows-1252 the byte 80 is the euro sign, three bytes in UTF-8, and EB is ë, two bytes.
    QTest::newRow("Windows-1252 to UTF-8")
        << QByteArray("\x80 Zo\xEB") << false << false << false << QString() << QByteArray("\xE2\x82\xAC Zo\xC3\xAB\n");
    // The escape byte is replaced by U+241B, the visible symbol for it, so a line from the server
    // cannot steer the operator's terminal.
    QTest::newRow("escape made visible") << QByteArray("a\x1B[2Jb") << false << false << false << QString()
                                         << QByteArray("a\xE2\x90\x9B[2Jb\n");
    QTest::newRow("raw: bytes unchanged")
        << QByteArray("a\x1B[2J\xEB") << true << false << false << QString() << QByteArray("a\x1B[2J\xEB\n");
    QTest::newRow("timestamp with its offset")
        << QByteArray("x") << false << true << false << QString() << QByteArray("2026-01-02T03:04:05.000+02:00 x\n");
    // The server's name goes before the time, followed by a colon and a space.
    QTest::newRow("one of several servers") << QByteArray("x") << false << true << false << QStringLiteral("eu")
                                            << QByteArray("eu: 2026-01-02T03:04:05.000+02:00 x\n");
    // 9D has no character in Windows-1252 and becomes the control character U+009D, which is
    // escaped like 1B. The expected text is pieced together because a raw string would take \xC3
    // literally.
    QTest::newRow("JSON: the time always, the text decoded, controls escaped")
        << QByteArray("Zo\xEB \x1B[2J\x9D\"") << false << false << true << QString()
        << QByteArray(R"({"time":"2026-01-02T03:04:05.000+02:00","line":"Zo)"
                      "\xC3\xAB"
                      R"( \u001b[2J\u009d\""})"
                      "\n");
    QTest::newRow("JSON for one of several servers")
        << QByteArray("x") << false << false << true << QStringLiteral("main")
        << QByteArray(R"({"server":"main","time":"2026-01-02T03:04:05.000+02:00","line":"x"})"
                      "\n");
}

void TestCliUnit::serverLineFormat()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, raw);
    QFETCH(bool, timestamps);
    QFETCH(bool, json);
    QFETCH(QString, server);
    QFETCH(QByteArray, printed);

    // The time is passed in, so the output can be compared exactly. 2 * 3600 seconds east of UTC
    // is the +02:00 in the rows.
    const QDateTime now(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone(2 * 3600));
    // The style is filled by position, so the three flags must stay in the order raw, timestamps,
    // json.
    QCOMPARE(Cli::formatServerLine(line, Cli::OutputStyle{raw, timestamps, json, server}, now), printed);
}

void TestCliUnit::statusOutput()
{
    BlockContent content;
    // One player in slot 3, the other slots untouched: both outputs must show a single player and
    // pass over the empty slots before and after.
    content.players[3] = {
        .name = "Zo\xEB", .team = 2, .score = 17, .deaths = 4, .ping = 80, .number = 3, .ip = {10, 0, 0, 7}};
    content.teamScores = {5, 6, 7, 8};
    content.map = "Dock";
    // The table shows these two counts as 1/10, which is 3600/3600 and 36000/3600, while the JSON
    // carries them unchanged.
    content.timeCount = 3600;
    content.timeTotal = 36000;
    content.scoreLimit = 20;
    content.mode = 2;
    // The block is built by the demo server's encoder and read by the client's formatters, so the
    // test also holds the two to the same layout.
    const TRefreshBlock block = encodeRefreshBlock(content);

    // A column is as wide as its longest cell plus two spaces: "Player Name" has 11 characters, so
    // "Zoë" is padded to 13. The ë must count as one character here, not as two bytes.
    QCOMPARE(Cli::statusTable(block),
             QStringLiteral("Player Name  Score  Deaths  Ping  Team  IP        Number\n"
                            "Zoë          17     4       80    2     10.0.0.7  3\n"
                            "\n"
                            "Map: Dock\n"
                            "Alpha: 5\n"
                            "Bravo: 6\n"
                            "Charlie: 7\n"
                            "Delta: 8\n"
                            "Time: 1/10\n"
                            "Score Limit: 20\n"
                            "Game Mode: TM\n"));
    // Compared as bytes, so the order of the keys and the final line break are part of the format.
    QCOMPARE(Cli::statusJson(block),
             QByteArray(R"({"players":[{"name":"Zoë","score":17,"deaths":4,"ping":80,"team":2,"ip":"10.0.0.7",)"
                        R"("number":3}],"teamScores":[5,6,7,8],"map":"Dock","timeCount":3600,"timeTotal":36000,)"
                        R"("scoreLimit":20,"mode":2,"modeName":"TM"})"
                        "\n"));
}

void TestCliUnit::passwordFileReader_data()
{
    QTest::addColumn<QString>("kind");  // "file", "fifo" (written to later), "silent fifo", "missing"
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("exitCode");

    // A null password marks a row that must fail with the given exit code.
    QTest::newRow("a file") << QStringLiteral("file") << QStringLiteral("pw") << 0;
    QTest::newRow("a FIFO written to later") << QStringLiteral("fifo") << QStringLiteral("pw") << 0;
    QTest::newRow("a FIFO nobody writes to") << QStringLiteral("silent fifo") << QString() << Cli::ExitCode::TimedOut;
    QTest::newRow("no such file") << QStringLiteral("missing") << QString() << Cli::ExitCode::Usage;
}

void TestCliUnit::passwordFileReader()
{
    QFETCH(QString, kind);
    QFETCH(QString, password);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pw"));
    const QByteArray encoded = QFile::encodeName(path);
    if (kind == QStringLiteral("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("pw\n");
    } else if (kind.endsWith(QStringLiteral("fifo"))) {
        // For both kinds of FIFO; the one called silent simply gets no writer below.
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
    }

    // The limit for the whole read. The silent FIFO must use up at least 400 of these 500 ms,
    // which proves that the reader waited.
    Cli::PasswordInput::FileReader reader(path, 500ms);
    // Set up before start(), so a result that comes at once is recorded too.
    QSignalSpy finished(&reader, &Cli::PasswordInput::FileReader::finished);
    QElapsedTimer clock;
    clock.start();
    reader.start();
    int writer = -1;
    if (kind == QStringLiteral("fifo")) {
        // The reader must not block the event loop meanwhile.
        QTest::qWait(100);
        // After 100 ms without a writer there must be no result yet. Getting this far also shows
        // that start() returned while the FIFO was silent.
        QVERIFY(finished.isEmpty());
        // Opening a FIFO for writing blocks until someone has it open for reading, so passing this
        // line depends on the reader having opened its end.
        writer = ::open(encoded.constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(writer >= 0);
        QCOMPARE(::write(writer, "pw\n", 3), 3);
        ::close(writer);
    }
    // wait() reports only a signal that arrives during the call. If the signal came earlier the
    // wait fails, and the count decides.
    QVERIFY(finished.wait(5000) || finished.size() == 1);
    QCOMPARE(finished.size(), 1);
    const auto result = finished.first().first().value<Cli::PasswordInput::Result>();
    if (password.isNull()) {
        QVERIFY(!result.password);
        QCOMPARE(result.exitCode, exitCode);
        // Waited for a writer rather than taking the FIFO's emptiness as the end.
        if (exitCode == Cli::ExitCode::TimedOut)
            QVERIFY(clock.elapsed() >= 400);
    } else {
        QVERIFY2(result.password, qPrintable(result.error));
        QCOMPARE(*result.password, password);
    }
}

void TestCliUnit::sendOverSession_data()
{
    QTest::addColumn<QByteArray>("answer");  // sent once the line has come
    QTest::addColumn<bool>("serverCloses");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // CR LF becomes LF and the empty line is dropped. The server stays connected, so the command
    // ends by itself when its wait is over.
    QTest::newRow("answered") << QByteArray("ok\r\n\r\nagain\r\n") << false << 0 << QByteArray("ok\nagain\n")
                              << QByteArray();
    // The refusal appears on stderr alone, with an exit code of its own, and is not passed on as a
    // server line.
    QTest::newRow("rejected") << QByteArray("Invalid server password. Cannot login.\r\n") << true << 3 << QByteArray()
                              << QByteArray(
                                     "vantor-admin-cli: 127.0.0.1:<port>: Invalid server password. Cannot login.\n");
    // Here the last line goes to stdout like any other, and stderr repeats it as the likely cause
    // of the closing.
    QTest::newRow("closed by the server, its last line the cause")
        << QByteArray("Another admin is connected. Try again later.\r\n") << true << 1
        << QByteArray("Another admin is connected. Try again later.\n")
        << QByteArray("vantor-admin-cli: 127.0.0.1:<port>: the server closed the connection after \"Another admin is "
                      "connected. Try again later.\"\n");
    QTest::newRow("closed by the server in silence")
        << QByteArray() << true << 1 << QByteArray()
        << QByteArray("vantor-admin-cli: 127.0.0.1:<port>: Connection Closed Gracefully.\n");
}

// send over a real session, its stdout and stderr on buffers.
void TestCliUnit::sendOverSession()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, serverCloses);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    LoopbackPeer peer;
    connect(&peer, &LoopbackPeer::lineReceived, &peer, [&](const QByteArray &line) {
        // The password arrives as a line as well and is passed over, so the answer and the closing
        // come only after the command's own line.
        if (line != "hello")
            return;
        peer.send(answer);
        if (serverCloses)
            peer.closeClient();
    });
    QByteArray printed;
    Cli::ServerOutput output({});
    output.setWriter([&](const QByteArray &bytes) {
        printed += bytes;
        return 0;
    });
    // The order of declaration matters: the command uses the session and the output, and being
    // declared after them it is destroyed before them.
    Cli::Session session({QStringLiteral("127.0.0.1"), peer.port(), 5s}, "pw");
    Cli::SendCommand send(session, output, 300ms, {"hello"});
    QSignalSpy finished(&send, &Cli::Command::finished);
    StderrCapture stderrText;
    send.run();
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().toInt(), exitCode);
    QCOMPARE(printed, out);
    // The peer's port is known only at run time, so the rows carry a placeholder that is filled in
    // here.
    QCOMPARE(stderrText.text(), QByteArray(err).replace("<port>", QByteArray::number(peer.port())));
    QVERIFY(peer.waitForClientGone());
    // A client whose server has closed the connection cannot say goodbye; otherwise the farewell
    // follows the sent line. The peer must have seen the client go before its list is complete.
    const QByteArrayList expected =
        serverCloses ? QByteArrayList{"pw", "hello"} : QByteArrayList{"pw", "hello", Farewell};
    QCOMPARE(peer.lines(), expected);
}

void TestCliUnit::passwordFileBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("password");  // null: an error
    QTest::addColumn<QString>("error");

    QTest::newRow("first line, LF") << QByteArray("pw\nsecond\n") << QStringLiteral("pw") << QString();
    // The CR belongs to the line break, so it does not become part of the password.
    QTest::newRow("first line, CR LF") << QByteArray("pw\r\n") << QStringLiteral("pw") << QString();
    QTest::newRow("no line break") << QByteArray("pw") << QStringLiteral("pw") << QString();
    QTest::newRow("UTF-8 text") << QByteArray("Zo\xC3\xAB\n") << QStringLiteral("Zoë") << QString();
    // Just the line break is removed. Trimming the line would turn this password into an empty
    // one.
    QTest::newRow("a space is a password") << QByteArray(" \n") << QStringLiteral(" ") << QString();
    QTest::newRow("empty") << QByteArray("") << QString() << QStringLiteral("holds no password");
    QTest::newRow("only LF") << QByteArray("\n") << QString() << QStringLiteral("holds no password");
    // The first line decides even when it is empty; the text on the second is not used instead.
    QTest::newRow("only CR LF") << QByteArray("\r\nsecond") << QString() << QStringLiteral("holds no password");
    // E9 begins a UTF-8 sequence whose other bytes are missing. The file is refused, since
    // converting it anyway would send a password the user never wrote.
    QTest::newRow("Latin-1, not UTF-8") << QByteArray("pw\xE9") << QString() << QStringLiteral("is not UTF-8 text");
    // C3 needs a second byte, but the line ends there.
    QTest::newRow("a cut UTF-8 sequence") << QByteArray("pw\xC3\n") << QString() << QStringLiteral("is not UTF-8 text");
}

void TestCliUnit::passwordFileBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, password);
    QFETCH(QString, error);

    // The name serves the error message alone: the bytes are passed in and no such file is opened.
    const Cli::PasswordInput::Result result = Cli::PasswordInput::fromFileBytes(bytes, QStringLiteral("pw.txt"));
    // A null string means that an error is expected; an empty password is among those errors, so
    // it needs no case of its own.
    if (password.isNull()) {
        QVERIFY(!result.password);
        QCOMPARE(result.exitCode, Cli::ExitCode::Usage);
        QVERIFY2(result.error.contains(error) && result.error.contains(QStringLiteral("pw.txt")),
                 qPrintable(result.error));
    } else {
        QVERIFY2(result.password, qPrintable(result.error));
        QCOMPARE(*result.password, password);
    }
}

// Input far faster than a server that has stopped reading: the shell stops
// reading its input while more than the limit waits to be sent, and once the
// server reads again everything goes, the farewell last.
void TestCliUnit::shellQueueStaysBounded()
{
    constexpr int LineCount = 80000;  // 8 MB, more than the system buffers
    // 98 characters, 99 bytes with the LF in the pipe and 100 with the CR LF on the connection, so
    // 80000 lines make 8 MB.
    const QByteArray line = QByteArray(98, 'x');
    int pipeEnds[2];
    QCOMPARE(::pipe2(pipeEnds, O_CLOEXEC), 0);
    // Atomic because the writer's thread counts while the test's thread reads.
    std::atomic<int> linesWritten{0};
    // Needs a thread of its own: the write blocks once the pipe is full, and the test's thread has
    // to keep running the event loop. Closing the write end is what later tells the shell that its
    // input is over.
    std::thread writer([&] {
        const QByteArray lf = line + '\n';
        for (int i = 0; i < LineCount; ++i) {
            if (::write(pipeEnds[1], lf.constData(), size_t(lf.size())) != lf.size())
                break;
            ++linesWritten;
        }
        ::close(pipeEnds[1]);
    });

    // Starts at rate 0, the server that has stopped reading; setRate() below sets it going.
    SlowReaderPeer peer(0);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    Cli::ServerOutput output({}, devNull);
    Cli::Session session({QStringLiteral("127.0.0.1"), peer.port(), 60s}, "pw");
    // Takes the pipe's read end as the shell's input. The descriptor stays with the test, which
    // closes it at the end.
    Cli::ShellCommand shell(session, output, 0ms,
                            [fd = pipeEnds[0]] { return std::make_unique<Cli::StreamLineReader>(fd); });
    qint64 mostQueued = 0;
    // Samples the queue whenever some of it has gone out. While the peer is stalled this signal
    // does not come, so the test also looks directly after its wait.
    connect(&session, &Cli::Session::bytesWritten, this,
            [&] { mostQueued = std::max(mostQueued, session.bytesToWrite()); });
    QSignalSpy finished(&shell, &Cli::Command::finished);
    shell.run();

    QTest::qWait(1500);
    mostQueued = std::max(mostQueued, session.bytesToWrite());
    // The limit may be passed by one line: with the queue just below it the shell still sends the
    // next, which adds 98 + 2 = 100 bytes.
    QVERIFY2(mostQueued <= Cli::ShellCommand::MaxQueuedBytes + line.size() + 2,
             qPrintable(QString::number(mostQueued)));
    // The rest waits in the pipe, holding the writer back.
    QVERIFY(linesWritten < LineCount);

    // A rate far above the 8 MB of input, so the rest drains without the peer slowing it down.
    peer.setRate(1000 * 1000 * 1000);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toInt(), Cli::ExitCode::Done);
    QVERIFY2(mostQueued <= Cli::ShellCommand::MaxQueuedBytes + line.size() + 2,
             qPrintable(QString::number(mostQueued)));
    // The shell has finished, so it has seen the end of its input and the writer has closed its
    // end; the join has nothing left to wait for. It must come before the read end is closed.
    writer.join();
    ::close(pipeEnds[0]);
    ::close(devNull);
    QTRY_VERIFY_WITH_TIMEOUT(peer.clientGone(), 10000);
    const QByteArrayList lines = peer.lines();
    // The password, the 80000 lines and the farewell: 80002 in all, so nothing was lost or doubled
    // while the queue was held back.
    QCOMPARE(lines.size(), 1 + LineCount + 1);
    QCOMPARE(lines.first(), QByteArray("pw"));
    // The password is at index 0, so index 80000 holds the last of the piped lines.
    QCOMPARE(lines.at(LineCount), line);
    QCOMPARE(lines.constLast(), Farewell);
}

// Gives the test a main() with a QCoreApplication, so it runs without a display. The .moc is
// included because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliUnit)
#include "tst_cli_unit.moc"
