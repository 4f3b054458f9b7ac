// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line client against the demo game server, both as separate
// processes, the way an operator's script would use them.

#include "support/CliProcess.h"
#include "support/DemoServerProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using TestSupport::cliArgs;
using TestSupport::CliProcess;
using TestSupport::cliTarget;
using TestSupport::DemoServerProcess;

namespace {

const QString Cli = QStringLiteral(VANTOR_CLI);
constexpr quint32 Seed = 99;
const QString Password = QStringLiteral("pässword");  // sent as Windows-1252, compared by the server as such
const DemoServerProcess::Options Demo{QStringLiteral(VANTOR_DEMO_SERVER), Seed, Password};

}  // namespace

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

private:
    // Runs the client against the demo server and expects exit 0.
    bool runOk(CliProcess &cli, const QStringList &command, const QByteArray &input = {});
    QJsonObject status();

    std::unique_ptr<DemoServerProcess> m_demo;
};

void TestCliDemo::init()
{
    m_demo = std::make_unique<DemoServerProcess>(Demo);
    QVERIFY(m_demo->start());
}

void TestCliDemo::cleanup()
{
    m_demo.reset();
}

bool TestCliDemo::runOk(CliProcess &cli, const QStringList &command, const QByteArray &input)
{
    if (!cli.run(cliTarget(m_demo->port()) + command, input))
        return false;
    if (cli.exitCode() != 0)
        qWarning("exit %d: %s", cli.exitCode(), cli.err().constData());
    return cli.exitCode() == 0;
}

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
void TestCliDemo::kickTakesThePlayerOff()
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

void TestCliDemo::shellBatchSendsEachLine()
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

void TestCliDemo::wrongPasswordIsExitThree()
{
    CliProcess cli(Cli, QStringLiteral("wrong"));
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

QTEST_GUILESS_MAIN(TestCliDemo)
#include "tst_cli_demo.moc"
