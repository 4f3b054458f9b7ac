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

#include <memory>

namespace {

const QString Cli = QStringLiteral(VANTOR_CLI);
constexpr quint32 Seed = 99;
const QString Password = QStringLiteral("pässword");  // sent as Windows-1252, compared by the server as such
const DemoServerProcess::Options Demo{QStringLiteral(VANTOR_DEMO_SERVER), Seed, Password};

// What each recipe shows when it worked.
enum class Outcome { Broadcast, BroadcastOnAll, ServerStops, StatusFile, Log };

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

}  // namespace

Q_DECLARE_METATYPE(Outcome)

class tst_CliDemo : public QObject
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

private:
    // Runs the client against the demo server and expects exit 0.
    bool runOk(CliProcess &cli, const QStringList &command, const QByteArray &input = {});
    QJsonObject status();

    std::unique_ptr<DemoServerProcess> m_demo;
};

void tst_CliDemo::init()
{
    m_demo = std::make_unique<DemoServerProcess>(Demo);
    QVERIFY(m_demo->start());
}

void tst_CliDemo::cleanup()
{
    m_demo.reset();
}

bool tst_CliDemo::runOk(CliProcess &cli, const QStringList &command, const QByteArray &input)
{
    if (!cli.run(cliTarget(m_demo->port()) + command, input))
        return false;
    if (cli.exitCode() != 0)
        qWarning("exit %d: %s", cli.exitCode(), cli.err().constData());
    return cli.exitCode() == 0;
}

QJsonObject tst_CliDemo::status()
{
    CliProcess cli(Cli, Password);
    if (!runOk(cli, cliArgs({"status", "--json"})))
        return {};
    return QJsonDocument::fromJson(cli.out()).object();
}

// The JSON and the table tell what the server says it sent.
void tst_CliDemo::statusShowsTheMatch()
{
    const QJsonObject json = status();
    QVERIFY(!json.isEmpty());
    static const QRegularExpression sent(QStringLiteral("status block \\((\\d+) players, map (.*)\\)$"));
    QRegularExpressionMatch match;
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
    for (const QJsonValue &player : players)
        QVERIFY2(table.contains(u'\n' + player.toObject().value(QStringLiteral("name")).toString() + u' '),
                 qPrintable(table));
}

// A name from the status block, with its high byte, goes back byte for byte.
void tst_CliDemo::kickTakesThePlayerOff()
{
    const QJsonArray before = status().value(QStringLiteral("players")).toArray();
    QVERIFY(!before.isEmpty());
    QString name;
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

void tst_CliDemo::shellBatchSendsEachLine()
{
    CliProcess cli(Cli, Password);
    QVERIFY(runOk(cli, cliArgs({"shell"}), "a\nb\n"));
    QVERIFY(cli.out().contains("Unknown command: a\nUnknown command: b\n"));
    QVERIFY(QTest::qWaitFor([&] { return m_demo->logged(QStringLiteral("received: \"Admin disconnected\"")); }));
    const QStringList &log = m_demo->log();
    const qsizetype a = log.indexOf(QStringLiteral("received: \"a\""));
    const qsizetype b = log.indexOf(QStringLiteral("received: \"b\""));
    const qsizetype farewell = log.indexOf(QStringLiteral("received: \"Admin disconnected\""));
    QVERIFY2(a >= 0 && a < b && b < farewell, qPrintable(log.join(u'\n')));
}

void tst_CliDemo::wrongPasswordIsExitThree()
{
    CliProcess cli(Cli, QStringLiteral("wrong"));
    QVERIFY(cli.run(cliTarget(m_demo->port()) + cliArgs({"send", "SHUTDOWN"})));
    QCOMPARE(cli.exitCode(), 3);
    QVERIFY(cli.err().contains("Invalid server password. Cannot login."));
    QVERIFY(!m_demo->logged(QStringLiteral("shutting down")));
}

void tst_CliDemo::shutdownEndsTheServer()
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
void tst_CliDemo::recipes_data()
{
    QTest::addColumn<QString>("recipe");
    QTest::addColumn<Outcome>("outcome");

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
    QTest::newRow("cron: the status as JSON")
        << QStringLiteral(R"(* * * * * vantor-admin-cli -s main status --json --quiet > "$HOME/status.json.new" )"
                          R"(2>>"$HOME/status.log" && mv "$HOME/status.json.new" "$HOME/status.json")")
        << Outcome::StatusFile;
    QTest::newRow("a log with times") << QStringLiteral("vantor-admin-cli -s main tail --timestamps >> server.log")
                                      << Outcome::Log;
}

void tst_CliDemo::recipes()
{
    QFETCH(QString, recipe);
    QFETCH(Outcome, outcome);

    // Written once, the same in both.
    for (const char *doc : {"/README.md", "/docs/man/vantor-admin-cli.1.scd.in"}) {
        const QString text = QString::fromUtf8(readAll(QStringLiteral(VANTOR_SOURCE_DIR) + QLatin1String(doc)));
        QVERIFY2(text.contains(u'\n' + recipe + u'\n'), doc);
    }

    DemoServerProcess eu(Demo);
    QVERIFY(eu.start());
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString config = home.filePath(QStringLiteral("config/vantor-admin"));
    QVERIFY(QDir().mkpath(config));
    QVERIFY(writeFile(config + QStringLiteral("/main.password"), Password.toUtf8() + '\n'));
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
    environment.insert(QStringLiteral("PATH"),
                       QFileInfo(Cli).absolutePath() + u':' + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.remove(QStringLiteral("VANTOR_ADMIN_HOST"));
    environment.remove(QStringLiteral("VANTOR_ADMIN_PORT"));
    environment.remove(QStringLiteral("VANTOR_ADMIN_PASSWORD"));
    // The unit's EnvironmentFile= gives the password.
    if (recipe.startsWith(QLatin1String("ExecStop=")))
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
    QCOMPARE(sh.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sh.exitCode(), 0);

    switch (outcome) {
    case Outcome::Broadcast:
    case Outcome::BroadcastOnAll: {
        static const QRegularExpression broadcast(
            QStringLiteral("^broadcast to the players: \"(Server restarts in 5 minutes|The server stops now)\"$"));
        QVERIFY2(QTest::qWaitFor([&] { return m_demo->logged(broadcast); }), qPrintable(m_demo->log().join(u'\n')));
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
        QVERIFY(!QFile::exists(home.filePath(QStringLiteral("status.json.new"))));
        // --quiet: the server's other lines (its welcome) stay out of the log.
        QCOMPARE(readAll(home.filePath(QStringLiteral("status.log"))), QByteArray());
        break;
    }
    case Outcome::Log: {
        static const QRegularExpression stamped(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\S* Welcome, admin\\."));
        QVERIFY(stamped.match(QString::fromUtf8(readAll(home.filePath(QStringLiteral("server.log"))))).hasMatch());
        break;
    }
    }
}

QTEST_GUILESS_MAIN(tst_CliDemo)
#include "tst_cli_demo.moc"
