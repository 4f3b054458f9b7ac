// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line client against the demo game server, both as separate
// processes, the way an operator's script would use them.

#include "support/CliProcess.h"
#include "support/DemoServerProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

using TestSupport::cliArgs;
using TestSupport::CliProcess;
using TestSupport::cliTarget;
using TestSupport::DemoServerProcess;

namespace {

// Runs the built client as a child process against a demo server and compares both sides: the
// client's exit code, output and files, and the server's log. init() starts a fresh server for
// each test, because several tests change it or shut it down. Plain runs go through CliProcess,
// terminal runs through TerminalClient, which gathers what the pseudo-terminal shows in one
// growing buffer, and the documented recipes run under /bin/sh. A client can exit before the
// server has logged its last lines, so checks for a log entry mostly poll with qWaitFor instead of
// looking once.
const QString Cli = QStringLiteral(VANTOR_CLI);
constexpr quint32 Seed = 99;
// The ä is one byte in Windows-1252 (E4) but two in UTF-8 (C3 A4), so a client that passed its
// UTF-8 bytes straight on would be refused.
const QString Password = QStringLiteral("pässword");  // sent as Windows-1252, compared by the server as such
// Holds no port: the tests ask a started server for its port(). recipes() starts its second server
// from the same options, so one password opens both.
const DemoServerProcess::Options Demo{QStringLiteral(VANTOR_DEMO_SERVER), Seed, Password};

// What each recipe shows when it worked.
enum class Outcome { Broadcast, BroadcastOnAll, ServerStops, StatusFile, Log };

// A missing file reads as empty, just like a file without bytes. The tail recipe relies on this
// when it polls server.log, perhaps before the shell has created it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file's contents and sets mode 0600 whatever the umask. The steps are chained, so a
// failed open, a short write or a refused permission change all come back as false.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// The client on a terminal of its own (a pseudo-terminal), typed at as a
// person would; stdin may be a pipe instead, the terminal still its
// controlling one.
class TerminalClient final
{
    // The object owns a child process and a descriptor, which a copy would kill and close a second
    // time.
    Q_DISABLE_COPY_MOVE(TerminalClient)

public:
    // Counts for one waitFor() or waitForExit() call, not for a whole test: each call sets its own
    // deadline.
    static constexpr int ReadTimeoutMs = 10000;
    static constexpr int DrainReads = 4;

    // The environment replaces the test's own instead of adding to it, so a password variable set
    // where the tests run does not reach the client. A null pipedInput, the default, leaves stdin
    // on the terminal; an empty but non-null one would give a pipe that is at its end at once.
    TerminalClient(const QStringList &arguments, const QStringList &environment, const QByteArray &pipedInput = {})
    {
        int input[2] = {-1, -1};
        // No pipe is made without piped input, and input[0] then stays -1, which both processes
        // test below. If pipe() fails, m_pid is still -1 and started() returns false.
        if (!pipedInput.isNull() && ::pipe(input) != 0)
            return;
        std::vector<QByteArray> args{QByteArray(VANTOR_CLI)};
        for (const QString &argument : arguments)
            args.push_back(argument.toUtf8());
        std::vector<QByteArray> env;
        for (const QString &variable : environment)
            env.push_back(variable.toUtf8());
        // Returns in both processes. The child gets 0 and has the new terminal as its stdin,
        // stdout, stderr and controlling terminal; the parent gets the child's pid and, in m_fd,
        // the master side.
        m_pid = ::forkpty(&m_fd, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            // Comes after forkpty, so replacing descriptor 0 leaves the controlling terminal in
            // place for a program that opens /dev/tty. The child must close its copy of the write
            // end too, or its stdin would never reach end of file.
            if (input[0] >= 0) {
                ::dup2(input[0], STDIN_FILENO);
                ::close(input[0]);
                ::close(input[1]);
            }
            // execve wants arrays of char pointers that end in a null pointer. These point into
            // args and env, which stay alive until the new program replaces this one.
            std::vector<char *> argv;
            for (QByteArray &arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            std::vector<char *> envp;
            for (QByteArray &variable : env)
                envp.push_back(variable.data());
            // execve returns only when it fails. _exit(127) then ends the child without running
            // the test's exit handlers or flushing its copied buffers, and waitForExit() reports
            // the 127.
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (input[0] >= 0) {
            ::close(input[0]);
            // The parent's read end is closed already. The few bytes fit into the pipe's buffer,
            // so the write does not wait for the client, and closing the end afterwards puts end
            // of file behind the last line.
            [[maybe_unused]] const ssize_t n = ::write(input[1], pipedInput.constData(), size_t(pipedInput.size()));
            ::close(input[1]);
        }
    }

    ~TerminalClient()
    {
        // Ends a client that a failed test left running and reaps it. Once waitForExit() has
        // reaped it, the system may give the pid to another process, so m_exited keeps the signal
        // from going there.
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Tells that the fork worked, not that the program ran: a failed exec shows up later as exit
    // code 127.
    bool started() const { return m_pid > 0; }
    // Bytes arrive as from a keyboard: \r is Enter, \x03 is Ctrl-C and \x04 is Ctrl-D.
    void type(const QByteArray &keys)
    {
        [[maybe_unused]] const ssize_t n = ::write(m_fd, keys.constData(), size_t(keys.size()));
    }
    // Everything read since the start, echo and escape sequences included. Nothing is ever cut
    // from it, so an offset taken from its size stays valid for waitFor().
    QByteArray screen() const { return m_screen; }

    // Reads what the terminal shows until it holds text (after from), or the time-out.
    bool waitFor(const QByteArray &text, qsizetype from = 0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadTimeoutMs);
        // Looks before it reads, so text that has already arrived succeeds at once. Searching the
        // whole buffer also finds text that was split over two reads.
        while (m_screen.indexOf(text, from) < 0) {
            if (std::chrono::steady_clock::now() > deadline || !readSome())
                return false;
        }
        return true;
    }

    // The exit code once the client has ended, or -1.
    int waitForExit()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadTimeoutMs);
        int status = 0;
        // With WNOHANG the call gives 0 while the client still runs, so the loop can watch its
        // deadline. On a time-out m_exited stays false and the destructor kills the client.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            // Reading while waiting is needed: a client that filled the terminal's buffer would
            // block in its write and never exit. The poll inside also paces the loop.
            readSome();
        }
        m_exited = true;
        // What it wrote last may still wait in the terminal.
        for (int i = 0; i < DrainReads; ++i)
            readSome();
        // A client ended by a signal gives -1, the same as a time-out, so comparing with 0 rules
        // out both.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Polls for at most 50 ms and reads at most once. Silence or a closed terminal leaves the
    // screen as it was; the callers' deadlines end the waiting.
    bool readSome()
    {
        pollfd poller{m_fd, POLLIN, 0};
        if (::poll(&poller, 1, 50) <= 0)
            return true;
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        // Once the client's side is closed, poll on the master returns at once and on Linux the
        // read fails. The sleep keeps the caller's loop from spinning until the child can be
        // reaped.
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return true;
        }
        m_screen.append(buffer, n);
        return true;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    bool m_exited = false;
    QByteArray m_screen;
};

// The client's complete environment. Home, state and config all point into the test's temporary
// directory, so the history and server list of whoever runs the tests stay out of it. Without the
// password variable the client has to ask.
QStringList terminalEnvironment(const QString &stateHome, bool withPassword)
{
    QStringList environment{QStringLiteral("TERM=xterm"), QStringLiteral("HOME=") + stateHome,
                            QStringLiteral("XDG_STATE_HOME=") + stateHome,
                            QStringLiteral("XDG_CONFIG_HOME=") + stateHome};
    if (withPassword)
        environment.append(QStringLiteral("VANTOR_ADMIN_PASSWORD=") + Password);
    return environment;
}

}  // namespace

// Lets addColumn and QFETCH carry the enum through a QVariant.
Q_DECLARE_METATYPE(Outcome)

class TestCliDemo : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void statusShowsTheMatch();
    void kickTakesThePlayerOff();
    void shellBatchSendsEachLine();
    void wrongPasswordIsExitThree();
    void shutdownEndsTheServer();
    void recipes_data();
    void recipes();
    void severalServersWorstExitCode();
    void shellOnTerminal();
    void promptReadsTheTerminalBehindAPipe();
    void tailEndsOnAFreshLine();

private:
    // Runs the client against the demo server and expects exit 0.
    bool runOk(CliProcess &cli, const QStringList &command, const QByteArray &input = {});
    QJsonObject status();

    std::unique_ptr<DemoServerProcess> m_demo;
};

// Qt Test calls this before each test function, and for recipes() before each row. A row that
// shuts the server down therefore does not disturb the next one.
void TestCliDemo::init()
{
    m_demo = std::make_unique<DemoServerProcess>(Demo);
    QVERIFY(m_demo->start());
}

void TestCliDemo::cleanup()
{
    m_demo.reset();
}

// A non-zero exit prints the client's stderr first, since a failing QVERIFY in the caller would
// show no more than the expression.
bool TestCliDemo::runOk(CliProcess &cli, const QStringList &command, const QByteArray &input)
{
    if (!cli.run(cliTarget(m_demo->port()) + command, input))
        return false;
    if (cli.exitCode() != 0)
        qWarning("exit %d: %s", cli.exitCode(), cli.err().constData());
    return cli.exitCode() == 0;
}

// Uses a client run of its own, so a test can call it before and after an action. A failed run
// gives an empty object.
QJsonObject TestCliDemo::status()
{
    CliProcess cli(Cli, Password);
    if (!runOk(cli, cliArgs({"status", "--json"})))
        return {};
    return QJsonDocument::fromJson(cli.out()).object();
}

// The JSON and the table tell what the server says it sent.
void TestCliDemo::statusShowsTheMatch()
{
    const QJsonObject json = status();
    QVERIFY(!json.isEmpty());
    // The greedy second group runs up to the last parenthesis of the line, so a map name may
    // itself contain one.
    static const QRegularExpression sent(QStringLiteral("status block \\((\\d+) players, map (.*)\\)$"));
    QRegularExpressionMatch match;
    // The match is declared outside the lambda because its captures, the player count and the map,
    // are compared after the wait.
    QVERIFY(QTest::qWaitFor([&] {
        for (const QString &line : m_demo->log()) {
            if ((match = sent.match(line)).hasMatch())
                return true;
        }
        return false;
    }));
    const QJsonArray players = json.value(QStringLiteral("players")).toArray();
    QCOMPARE(players.size(), match.captured(1).toInt());
    QCOMPARE(json.value(QStringLiteral("map")).toString(), match.captured(2));
    QCOMPARE(json.value(QStringLiteral("teamScores")).toArray().size(), 4);

    CliProcess cli(Cli, Password);
    QVERIFY(runOk(cli, cliArgs({"status"})));
    const QString table = QString::fromUtf8(cli.out());
    QVERIFY(table.startsWith(QStringLiteral("Player Name")));
    QVERIFY(table.contains(QStringLiteral("\nMap: ") + match.captured(2) + u'\n'));
    // The line break before and the space after the name make it the whole first cell of a row: a
    // row for "Bobby" would not pass for "Bob".
    for (const QJsonValue &player : players)
        QVERIFY2(table.contains(u'\n' + player.toObject().value(QStringLiteral("name")).toString() + u' '),
                 qPrintable(table));
}

// A name from the status block, with its high byte, goes back byte for byte.
void TestCliDemo::kickTakesThePlayerOff()
{
    const QJsonArray before = status().value(QStringLiteral("players")).toArray();
    QVERIFY(!before.isEmpty());
    QString name;
    // Stops at the first name with a character above 7F, which takes different bytes in
    // Windows-1252 and UTF-8. If there is none, the last player's name is used.
    for (const QJsonValue &player : before) {
        name = player.toObject().value(QStringLiteral("name")).toString();
        if (name.contains(QRegularExpression(QStringLiteral("[^\\x{0}-\\x{7F}]"))))
            break;
    }

    CliProcess cli(Cli, Password);
    QVERIFY(runOk(cli, {QStringLiteral("kick"), name}));
    QVERIFY2(cli.out().contains((name + QStringLiteral(" was kicked by the admin.\n")).toUtf8()),
             cli.out().constData());
    QCOMPARE(status().value(QStringLiteral("players")).toArray().size(), before.size() - 1);
}

void TestCliDemo::shellBatchSendsEachLine()
{
    CliProcess cli(Cli, Password);
    QVERIFY(runOk(cli, cliArgs({"shell"}), "a\nb\n"));
    // The two replies must stand directly after each other, so a shell fed from a pipe may print
    // no prompt or echo between them.
    QVERIFY(cli.out().contains("Unknown command: a\nUnknown command: b\n"));
    // The farewell is the last line sent. Once it is in the log the others are too, and their
    // places can be compared without further waiting.
    QVERIFY(QTest::qWaitFor([&] { return m_demo->logged(QStringLiteral("received: \"Admin disconnected\"")); }));
    const QStringList &log = m_demo->log();
    const qsizetype a = log.indexOf(QStringLiteral("received: \"a\""));
    const qsizetype b = log.indexOf(QStringLiteral("received: \"b\""));
    const qsizetype farewell = log.indexOf(QStringLiteral("received: \"Admin disconnected\""));
    // indexOf gives -1 for a missing line, so a >= 0 together with the rising order also proves
    // that b and the farewell were found.
    QVERIFY2(a >= 0 && a < b && b < farewell, qPrintable(log.join(u'\n')));
}

void TestCliDemo::wrongPasswordIsExitThree()
{
    CliProcess cli(Cli, QStringLiteral("wrong"));
    // Not runOk(), because this run must fail. SHUTDOWN makes a wrongly accepted login visible, as
    // the server would log it and stop.
    QVERIFY(cli.run(cliTarget(m_demo->port()) + cliArgs({"send", "SHUTDOWN"})));
    QCOMPARE(cli.exitCode(), 3);
    QVERIFY(cli.err().contains("Invalid server password. Cannot login."));
    QVERIFY(!m_demo->logged(QStringLiteral("shutting down")));
}

void TestCliDemo::shutdownEndsTheServer()
{
    CliProcess cli(Cli, Password);
    // The server's close ends the client long before this wait.
    QVERIFY(cli.run({QStringLiteral("-H"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                     QString::number(m_demo->port()), QStringLiteral("--wait"), QStringLiteral("60000"),
                     QStringLiteral("shutdown")}));
    QVERIFY2(cli.exitCode() == 0, cli.err().constData());
    QVERIFY(QTest::qWaitFor([&] { return m_demo->process().state() == QProcess::NotRunning; }));
    QCOMPARE(m_demo->process().exitCode(), 0);
}

// The recipes of the README and the manual page, each as written there (the
// same in both) and run by sh, with the client on PATH as when installed,
// a servers.toml that names the demo server "main" and a second one "eu".
void TestCliDemo::recipes_data()
{
    QTest::addColumn<QString>("recipe");
    QTest::addColumn<Outcome>("outcome");

    // Each text must equal a whole line of both documents, as recipes() searches for it with a
    // line break on either side.
    QTest::newRow("a message before a restart")
        << QStringLiteral(R"(vantor-admin-cli -s main send "say Server restarts in 5 minutes")") << Outcome::Broadcast;
    QTest::newRow("then the shutdown") << QStringLiteral("vantor-admin-cli -s main shutdown") << Outcome::ServerStops;
    QTest::newRow("the message on every server")
        << QStringLiteral(R"(vantor-admin-cli --all send "say Server restarts in 5 minutes")")
        << Outcome::BroadcastOnAll;
    QTest::newRow("systemd: the message") << QStringLiteral(
        R"(ExecStop=-/usr/bin/vantor-admin-cli -H 127.0.0.1 -p 23073 send "say The server stops now")")
                                          << Outcome::Broadcast;
    QTest::newRow("systemd: the shutdown")
        << QStringLiteral("ExecStop=-/usr/bin/vantor-admin-cli -H 127.0.0.1 -p 23073 --wait 30000 shutdown")
        << Outcome::ServerStops;
    // The two raw strings join into one line. The && lets mv run only after a successful status,
    // so a failed run leaves the previous status.json in place.
    QTest::newRow("cron: the status as JSON")
        << QStringLiteral(R"(* * * * * vantor-admin-cli -s main status --json --quiet > "$HOME/status.json.new" )"
                          R"(2>>"$HOME/status.log" && mv "$HOME/status.json.new" "$HOME/status.json")")
        << Outcome::StatusFile;
    QTest::newRow("a log with times") << QStringLiteral("vantor-admin-cli -s main tail --timestamps >> server.log")
                                      << Outcome::Log;
}

void TestCliDemo::recipes()
{
    QFETCH(QString, recipe);
    QFETCH(Outcome, outcome);

    // Written once, the same in both.
    for (const char *doc : {"/README.md", "/docs/man/vantor-admin-cli.1.scd.in"}) {
        const QString text = QString::fromUtf8(readAll(QStringLiteral(VANTOR_SOURCE_DIR) + QLatin1String(doc)));
        QVERIFY2(text.contains(u'\n' + recipe + u'\n'), doc);
    }

    // Every row gets this second server: the --all row must reach it, and the other broadcasts
    // must not.
    DemoServerProcess eu(Demo);
    QVERIFY(eu.start());
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString config = home.filePath(QStringLiteral("config/vantor-admin"));
    QVERIFY(QDir().mkpath(config));
    QVERIFY(writeFile(config + QStringLiteral("/main.password"), Password.toUtf8() + '\n'));
    // The two password_file entries name the same file in two ways: relative to the directory of
    // servers.toml, and from the home directory with "~/".
    QVERIFY(
        writeFile(config + QStringLiteral("/servers.toml"),
                  QStringLiteral("[servers.main]\nhost = \"127.0.0.1\"\nport = %1\npassword_file = \"main.password\"\n"
                                 "\n[servers.eu]\nhost = \"127.0.0.1\"\nport = %2\n"
                                 "password_file = \"~/config/vantor-admin/main.password\"\n")
                      .arg(m_demo->port())
                      .arg(eu.port())
                      .toUtf8()));

    // A unit's line is its command; a crontab line's after the five fields;
    // a unit names the standard port, here the demo server's.
    QString command = recipe;
    command.remove(QRegularExpression(QStringLiteral("^ExecStop=-/usr/bin/")));
    command.remove(QRegularExpression(QStringLiteral("^(\\* ){5}")));
    command.replace(QStringLiteral("23073"), QString::number(m_demo->port()));

    QProcess sh;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The built client's directory goes first, so it wins over an installed one.
    environment.insert(QStringLiteral("PATH"),
                       QFileInfo(Cli).absolutePath() + u':' + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    // Values inherited from the caller could otherwise stand in for what a recipe or servers.toml
    // fails to give.
    environment.remove(QStringLiteral("VANTOR_ADMIN_HOST"));
    environment.remove(QStringLiteral("VANTOR_ADMIN_PORT"));
    environment.remove(QStringLiteral("VANTOR_ADMIN_PASSWORD"));
    // The unit's EnvironmentFile= gives the password.
    if (recipe.startsWith(QStringLiteral("ExecStop=")))
        environment.insert(QStringLiteral("VANTOR_ADMIN_PASSWORD"), Password);
    sh.setProcessEnvironment(environment);
    sh.setWorkingDirectory(home.path());
    sh.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // exec for the tail: the signal that ends it reaches the client itself.
    sh.start(QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"), outcome == Outcome::Log ? QStringLiteral("exec ") + command : command});
    QVERIFY(sh.waitForStarted());

    if (outcome == Outcome::Log) {
        const QString log = home.filePath(QStringLiteral("server.log"));
        QVERIFY(QTest::qWaitFor([&] { return readAll(log).contains("Welcome, admin."); }, 10000));
        sh.terminate();
    }
    QVERIFY(sh.waitForFinished(30000));
    // For the tail this means that the client caught the SIGTERM from terminate() and returned 0;
    // dying of the signal would count as a crash exit.
    QCOMPARE(sh.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sh.exitCode(), 0);

    switch (outcome) {
    case Outcome::Broadcast:
    case Outcome::BroadcastOnAll: {
        static const QRegularExpression broadcast(
            QStringLiteral("^broadcast to the players: \"(Server restarts in 5 minutes|The server stops now)\"$"));
        QVERIFY2(QTest::qWaitFor([&] { return m_demo->logged(broadcast); }), qPrintable(m_demo->log().join(u'\n')));
        // True is expected for the --all row alone; the rows that name one server must leave eu
        // without the message.
        QCOMPARE(eu.logged(broadcast), outcome == Outcome::BroadcastOnAll);
        break;
    }
    case Outcome::ServerStops:
        QVERIFY(QTest::qWaitFor([&] { return m_demo->process().state() == QProcess::NotRunning; }));
        QCOMPARE(m_demo->process().exitCode(), 0);
        break;
    case Outcome::StatusFile: {
        const QJsonObject status =
            QJsonDocument::fromJson(readAll(home.filePath(QStringLiteral("status.json")))).object();
        QVERIFY(!status.value(QStringLiteral("players")).toArray().isEmpty());
        // The temporary name is gone, so the mv after && has run.
        QVERIFY(!QFile::exists(home.filePath(QStringLiteral("status.json.new"))));
        // --quiet: the server's other lines (its welcome) stay out of the log.
        QCOMPARE(readAll(home.filePath(QStringLiteral("status.log"))), QByteArray());
        break;
    }
    case Outcome::Log: {
        // Without the multiline option ^ matches at the start of the file alone, so the welcome
        // must be its first line. \S* takes the offset from UTC, such as +02:00.
        static const QRegularExpression stamped(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\S* Welcome, admin\\."));
        QVERIFY(stamped.match(QString::fromUtf8(readAll(home.filePath(QStringLiteral("server.log"))))).hasMatch());
        break;
    }
    }
}

// Each server of a run gets its lines, named; one that refuses the password
// makes the run's exit code without stopping the others.
void TestCliDemo::severalServersWorstExitCode()
{
    // Accepts "another", while the file named for it below holds the first server's password, so
    // its login is refused.
    DemoServerProcess other({QStringLiteral(VANTOR_DEMO_SERVER), Seed, QStringLiteral("another")});
    QVERIFY(other.start());
    CliProcess cli(Cli, Password);
    const QString config = cli.environment().value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/vantor-admin");
    QVERIFY(QDir().mkpath(config));
    // Each its own file (the environment's password goes to none of several).
    QVERIFY(writeFile(config + QStringLiteral("/main.password"), Password.toUtf8() + '\n'));
    QVERIFY(QFile::setPermissions(config + QStringLiteral("/main.password"), QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(writeFile(config + QStringLiteral("/servers.toml"),
                      QStringLiteral("[servers.main]\nport = %1\npassword_file = \"main.password\"\n"
                                     "[servers.other]\nport = %2\npassword_file = \"main.password\"\n")
                          .arg(m_demo->port())
                          .arg(other.port())
                          .toUtf8()));
    QVERIFY(cli.run({QStringLiteral("--all"), QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("300"),
                     QStringLiteral("send"), QStringLiteral("say hi")}));
    // The refused login's 3 outweighs the 0 of the server that took the line.
    QCOMPARE(cli.exitCode(), 3);
    bool mainSaid = false;
    for (const QByteArray &line : cli.out().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // stdout may hold nothing from the refusing server; its message is looked for on stderr
        // below.
        QCOMPARE(object.value(QStringLiteral("server")).toString(), QStringLiteral("main"));
        QVERIFY(object.value(QStringLiteral("time")).toString().contains(u'.'));
        mainSaid = mainSaid || object.value(QStringLiteral("line")).toString() == QStringLiteral("Server: hi");
    }
    QVERIFY2(mainSaid, cli.out().constData());
    QVERIFY2(cli.err().contains(QStringLiteral("127.0.0.1:%1: Invalid server password").arg(other.port()).toUtf8()),
             cli.err().constData());

    // A server without a file is asked for its own, never given the exported one.
    QVERIFY(writeFile(config + QStringLiteral("/servers.toml"),
                      QStringLiteral("[servers.main]\nport = %1\npassword_file = \"main.password\"\n"
                                     "[servers.other]\nport = %2\n")
                          .arg(m_demo->port())
                          .arg(other.port())
                          .toUtf8()));
    // "another" is the right password for the second server. Had the client used the exported
    // value there, the login would have worked and the broadcast checked at the end would be in
    // the log.
    CliProcess exported(Cli, QStringLiteral("another"));
    exported.environment().insert(QStringLiteral("XDG_CONFIG_HOME"),
                                  cli.environment().value(QStringLiteral("XDG_CONFIG_HOME")));
    QVERIFY(exported.run({QStringLiteral("--all"), QStringLiteral("--wait"), QStringLiteral("0"),
                          QStringLiteral("send"), QStringLiteral("say hi")}));
    QCOMPARE(exported.exitCode(), 2);
    QVERIFY2(exported.err().contains("VANTOR_ADMIN_PASSWORD is not used with several servers"),
             exported.err().constData());
    QVERIFY(!other.logged(QRegularExpression(QStringLiteral("^broadcast to the players: .*"))));
}

// Ctrl-C clears the line and the shell goes on; the history keeps what was
// typed but a line begun with a space, in a file only its owner reads;
// REFRESH prints the status table.
void TestCliDemo::shellOnTerminal()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    TerminalClient cli(cliTarget(m_demo->port(), 0), terminalEnvironment(state.path(), true));
    QVERIFY(cli.started());
    QVERIFY(cli.waitFor("Welcome, admin."));

    cli.type("say half-typed");
    // Waits for the echo, so that Ctrl-C meets a line with text in it.
    QVERIFY(cli.waitFor("half-typed"));
    cli.type("\x03");
    // Earlier prompts are still in the buffer. Searching from its present size accepts only one
    // printed after the interrupt.
    const qsizetype afterInterrupt = cli.screen().size();
    QVERIFY(cli.waitFor("> ", afterInterrupt));
    cli.type(" say forget me\r");
    // Two spaces: one belongs to the server's reply, the other was typed, so the line went out
    // unchanged.
    QVERIFY(cli.waitFor("Unknown command:  say forget me"));
    cli.type("say hi\r");
    QVERIFY(cli.waitFor("Server: hi"));
    cli.type("REFRESH\r");
    QVERIFY(cli.waitFor("Player Name"));
    QVERIFY(cli.waitFor("Game Mode: "));
    cli.type("\x04");
    QCOMPARE(cli.waitForExit(), 0);

    QVERIFY(!m_demo->logged(QStringLiteral("received: \"say half-typed\"")));
    QVERIFY(QTest::qWaitFor([&] { return m_demo->logged(QStringLiteral("the admin is leaving")); }));
    const QString history = state.filePath(QStringLiteral("vantor-admin/history"));
    // Qt also reports what the current user may do in the User bits. Masking them leaves owner,
    // group and others, which must come to 0600.
    QCOMPARE(QFileInfo(history).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(readAll(history), QByteArray("say hi\nREFRESH\n"));
}

// As ssh and psql do: stdin is a pipe of lines to send, and the password is
// asked for on the terminal.
void TestCliDemo::promptReadsTheTerminalBehindAPipe()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    // The password variable is left out, and stdin holds the line to send, so the password can
    // come from the terminal alone.
    TerminalClient cli(cliTarget(m_demo->port(), 300), terminalEnvironment(state.path(), false), "say piped\n");
    QVERIFY(cli.started());
    QVERIFY(cli.waitFor("Password: "));
    cli.type(Password.toUtf8() + '\r');
    QCOMPARE(cli.waitForExit(), 0);
    QVERIFY(QTest::qWaitFor([&] { return m_demo->logged(QStringLiteral("received: \"say piped\"")); }));
    // Echo was off: the password never showed.
    QVERIFY(!cli.screen().contains(Password.toUtf8()));
}

// Ctrl-C ends a tail on a terminal; the shell's next prompt must not start
// after the terminal's "^C".
void TestCliDemo::tailEndsOnAFreshLine()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    TerminalClient cli(cliTarget(m_demo->port(), 0) + cliArgs({"tail"}), terminalEnvironment(state.path(), true));
    QVERIFY(cli.started());
    QVERIFY(cli.waitFor("Welcome, admin."));
    cli.type("\x03");
    QCOMPARE(cli.waitForExit(), 0);
    // The terminal echoes ^C and turns the client's line feed into CR LF. Percent-encoding makes
    // such control bytes readable in a failure message.
    QVERIFY2(cli.screen().endsWith("^C\r\n"), cli.screen().right(40).toPercentEncoding().constData());
}

QTEST_GUILESS_MAIN(TestCliDemo)
#include "tst_cli_demo.moc"
