// SPDX-License-Identifier: GPL-3.0-or-later
// Alerts: a server line that matches or a watched player who joins runs a
// real command (no shell, a clean environment, a time-out, a few at once) and
// posts to a web-hook (a loopback HTTP server of the test's own), each fired
// alert audited with how they ended; and the same against the demo server,
// seen through a small link that reads it as the relay does.
#include "admin/AdminClient.h"
#include "admin/ProtocolReader.h"
#include "admin/RefreshBlock.h"
#include "relay/Alerts.h"
#include "relay/Config.h"
#include "relay/RelayActions.h"
#include "support/DemoServerProcess.h"
#include "support/FakeRelayActions.h"
#include "support/LoopbackHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using TestSupport::DemoServerProcess;
using TestSupport::FakeClock;
using TestSupport::FakeRelayActions;
using TestSupport::LoopbackHttpServer;
using TestSupport::RecordedOutput;

namespace {

// Stands before each test's own alerts, so that a test spells out its [[alert]] sections and
// nothing else. It ends in a newline, which lets the appended text start on a line of its own.
const QByteArray Minimal = "[server]\nport = 23073\n"
                           "[listen]\nport = 23074\n"
                           "[store]\ndatabase = \"sqlite:///var/lib/relay.db\"\n";

// The upper limit of a wait, not a pause: the waits return as soon as their condition holds. It
// has to exceed the slowest case, two rounds of hanging commands at three seconds each.
constexpr int SettleTimeoutMs = 15000;
// Short time-outs, so that the hanging cases take a second, not ten.
constexpr int TestTimeoutMs = 1000;
// Room for a busy machine to post to the loopback web-hook meanwhile.
constexpr int HangTimeoutMs = 3000;

// Sends the text through the relay's real parser, so the tests also depend on the configuration
// syntax for alerts.
QList<Relay::AlertSection> alerts(const QByteArray &toml)
{
    const Relay::ConfigRead read = Relay::parseConfig(Minimal + toml, QStringLiteral("relay.toml"));
    // A parse error here is a mistake in the test's own TOML. qFatal ends the whole program, as
    // QVERIFY would need to return nothing from a function that returns a list.
    if (!read.config)
        qFatal("%s", qPrintable(read.error.text()));
    return read.config->alerts;
}

// A TOML string holding `text`.
QByteArray quoted(const QString &text)
{
    // The compact form is {"v":"text"}: mid(5) drops the five characters {"v": and chopped(1) the
    // closing brace, which leaves "text" with its quotes. JSON's escapes for quotes, backslashes
    // and control characters are valid in a TOML basic string too.
    return QJsonDocument(QJsonObject{{QStringLiteral("v"), text}}).toJson(QJsonDocument::Compact).mid(5).chopped(1);
}

// An alert engine with everything it talks to replaced by a fake. The engine is given the clock's
// address and the actions by reference, so it is declared last: members are destroyed in reverse
// order, and it goes first.
struct Rig
{
    explicit Rig(const QByteArray &toml, int commandTimeoutMs = TestTimeoutMs)
    {
        // A fixed moment, so that tests can compare the {time} text exactly: with the UTC zone
        // below it reads 2026-06-10T12:00:00+00:00.
        clock.now = QDateTime::fromString(QStringLiteral("2026-06-10T12:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
        // Four is the limit of commands running at once. The post's time-out stays at one second
        // even where a test lengthens the command's, and eu-1 is what {server} turns into.
        engine = std::make_unique<Relay::Alerts>(alerts(toml), actions, output.output(),
                                                 Relay::Alerts::Options{&clock, QTimeZone::utc(), 4, commandTimeoutMs,
                                                                        TestTimeoutMs, QStringLiteral("eu-1")});
    }

    FakeClock clock;
    FakeRelayActions actions;
    RecordedOutput output;
    std::unique_ptr<Relay::Alerts> engine;
};

// The game server as the relay's runtime would present it, for the alerts:
// one admin connection to the demo server, its lines and status blocks
// (asked for every few tenths of a second) passed on as signals.
class DemoLink final : public Relay::RelayActions
{
public:
    static constexpr int PollMs = 200;

    // The reader is built from the client and the block, so both must be declared before it in the
    // class.
    DemoLink(quint16 port, const QByteArray &password)
        : m_reader(m_client, m_block)
    {
        m_client.setHost(QStringLiteral("127.0.0.1"));
        m_client.setPort(port);
        // The password has to be the first line sent. The link counts as up at once, without
        // waiting for the server's verdict; a refusal arrives later as a Rejection in drain(),
        // which takes it down again.
        connect(&m_client, &Admin::AdminClient::connected, this, [this, password] {
            m_client.WriteLn(password);
            m_up = true;
            emit upstreamChanged(true);
            m_poll.start();
        });
        connect(&m_client, &Admin::AdminClient::bytesArrived, this, &DemoLink::drain);
        // A lost connection is not acted on here: drain() reads on, and the reader's Error or
        // Rejection is what marks the link as down.
        connect(&m_client, &Admin::AdminClient::connectionLost, this, &DemoLink::drain);
        // drain() stops at a pending block, so it has to be called again once that block has
        // settled, or the lines behind it would wait for the next bytes.
        connect(&m_reader, &Admin::ProtocolReader::blockSettled, this, &DemoLink::drain);
        m_poll.setInterval(PollMs);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            // One request at a time: a tick that falls while a block is still awaited is skipped.
            // The reader is told to expect a block only if the request was written, or it would
            // wait for one that nobody asked for.
            if (!m_reader.awaitingBlock() && m_client.WriteLn("REFRESH"))
                m_reader.expectBlock();
        });
        // Comes last, so that every handler is in place before the first signal.
        m_client.Connect();
    }

    // The sender's name is ignored, as there is a single admin connection. While the link is down
    // this returns false and writes nothing.
    bool sendAs(const QString &, const QByteArray &line) override { return m_up && m_client.WriteLn(line); }
    bool upstreamUp() const override { return m_up; }
    QList<QByteArray> currentPlayers() const override { return m_players; }
    bool hasStatus() const override { return m_hasStatus; }

private:
    // Reads until the reader has nothing complete left, since one arrival of bytes can hold
    // several lines. Lines and blocks are passed on in the order they were read.
    void drain()
    {
        for (;;) {
            const Admin::Incoming in = m_reader.read();
            switch (in.kind) {
            case Admin::Incoming::Kind::Nothing:
            case Admin::Incoming::Kind::BlockPending:
                return;
            case Admin::Incoming::Kind::Line:
                emit serverLine(in.line);
                break;
            case Admin::Incoming::Kind::Block:
                // The list is replaced, and the status flag set, before the signal goes out, so a
                // slot that calls currentPlayers() or hasStatus() sees the same state that the
                // signal carries.
                m_players.clear();
                for (const Admin::PlayerValues &player : Admin::readRefreshBlock(m_block).players)
                    m_players << player.name;
                m_hasStatus = true;
                emit statusArrived(m_players);
                break;
            case Admin::Incoming::Kind::Error:
            case Admin::Incoming::Kind::Rejection:
                // The state changes before the signal, and the poll stops so that no more REFRESH
                // lines are tried. Nothing here connects again.
                m_up = false;
                m_poll.stop();
                emit upstreamChanged(false);
                return;
            // Must not end the loop: there may be more to read behind an empty line.
            case Admin::Incoming::Kind::EmptyLine:
                break;
            }
        }
    }

    Admin::AdminClient m_client;
    TRefreshBlock m_block{};
    Admin::ProtocolReader m_reader;
    QTimer m_poll;
    bool m_up = false;
    bool m_hasStatus = false;
    QList<QByteArray> m_players;
};

}  // namespace

class TestRelayAlerts final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandGetsWholeArgumentsAndACleanEnvironment();
    void commandOutcomes_data();
    void commandOutcomes();
    void atMostFourAtOnceAndNeverStalls();
    void rateLimit();
    void watchListJoins();
    void teamWatchListJoins();
    void posts_data();
    void posts();
    void againstTheDemoServer();

private:
    // Shared by all the tests and removed with the object. The scripts append to their files, so
    // each test needs a file name of its own.
    QTemporaryDir m_dir;
};

// Qt Test runs this once before the other slots. The variable is set in this very process, so a
// command that merely inherited its environment would show it.
void TestRelayAlerts::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // What the relay itself may hold in its environment; no command sees it.
    qputenv("VANTOR_ADMIN_PASSWORD", "alice:hunter2-secret");
}

// In the run array, the "sh" after the script becomes $0, so {line} is $1 and "for a" visits all
// three arguments. The pattern is escaped twice, for C++ and for TOML: four backslashes before a
// bracket reach the regular expression as one.
void TestRelayAlerts::commandGetsWholeArgumentsAndACleanEnvironment()
{
    const QString out = m_dir.filePath(QStringLiteral("args"));
    // The test's own script writes each argument on a line of its own, then
    // its environment; the relay runs it directly, with no shell of its own.
    Rig rig("[[alert]]\nname = \"admin-call\"\nmatch = \"(?i)\\\\[chat\\\\] (?<name>[^:]+): .*\\\\badmin\\\\b\"\n"
            "run = [\"/bin/sh\", \"-c\", "
            + quoted(QStringLiteral("for a; do printf '<%s>\\n' \"$a\"; done > '%1'; env >> '%1'; echo done").arg(out))
            + ", \"sh\", \"{line}\", \"{name} called at {time}\", \"{nothing}\"]\n");
    QSignalSpy settled(rig.engine.get(), &Relay::Alerts::settled);
    // The shell syntax must arrive as plain text. The {name} inside the line must stay too, which
    // shows that text put in for a placeholder is not expanded again; the escape character comes
    // out as the visible U+241B.
    emit rig.actions.serverLine("[chat] Big Tom: ADMIN; rm -rf ~ $(reboot) `x` {name}\x1b[2J");
    emit rig.actions.serverLine("[chat] Big Tom: administrators are asleep");  // no whole word
    QVERIFY(settled.wait(SettleTimeoutMs));
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // An unknown placeholder such as {nothing} is left as written, not emptied.
    QCOMPARE(
        lines.mid(0, 3),
        QStringList({QStringLiteral("<[chat] Big Tom: ADMIN; rm -rf ~ $(reboot) `x` {name}\u241b[2J>"),
                     QStringLiteral("<Big Tom called at 2026-06-10T12:00:00+00:00>"), QStringLiteral("<{nothing}>")}));
    // What follows the three arguments is the output of env. The shell may add variables of its
    // own, so the test looks for the expected PATH and for forbidden ones instead of comparing the
    // whole list.
    const QStringList environment = lines.mid(3);
    QVERIFY(environment.contains(QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin")));
    for (const QString &variable : environment)
        QVERIFY2(!variable.contains(QStringLiteral("hunter2")) && !variable.startsWith(QStringLiteral("VANTOR")),
                 qPrintable(variable));
    QCOMPARE(rig.output.audited(Relay::AuditEvent::AlertFired),
             QStringList{"alert:admin-call: ok: [chat] Big Tom: ADMIN; rm -rf ~ $(reboot) `x` {name}\u241b[2J; "
                         "command exited with 0"});
    // The script sends all else to the file, so "done" is its only output, and it is logged under
    // the alert's and the program's names.
    QVERIFY(rig.output.log.contains(QStringLiteral("alert admin-call: /bin/sh: done")));
    // In "administrators" a letter follows "admin", so \b fails there and the second line fires
    // nothing.
    QCOMPARE(settled.size(), 1);
}

// The run column is TOML, pasted as it stands after "run = ". The outcome column leaves out the
// "alert:a: " that the test puts before it.
void TestRelayAlerts::commandOutcomes_data()
{
    QTest::addColumn<QByteArray>("run");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("logged");

    // Standard error is logged just like standard output, and an exit code other than 0 makes the
    // alert a failed one.
    QTest::newRow("fails") << QByteArray(R"(["/bin/sh", "-c", "echo no such moderator >&2; exit 3"])")
                           << "failed: hello; command exited with 3"
                           << "alert a: /bin/sh: no such moderator";
    QTest::newRow("is not there") << QByteArray(R"(["/nonexistent/notify-moderators"])")
                                  << "failed: hello; command could not start: execve: No such file or directory"
                                  << "alert a: command could not start: execve: No such file or directory";
    // The background sleep inherits the shell's output. If the shell alone were killed and the
    // engine waited for that output to close, the alert would settle only after 60 seconds, well
    // past the test's 15.
    QTest::newRow("hangs, with a child of its own")
        << QByteArray(R"(["/bin/sh", "-c", "sleep 60 & echo started; sleep 60"])")
        << "failed: hello; command killed after 1 second"
        << "alert a: /bin/sh: started";
    // The shell kills itself with SIGKILL, so there is no exit code to report and the outcome has
    // a wording of its own.
    QTest::newRow("ends by a signal") << QByteArray(R"(["/bin/sh", "-c", "kill -9 $$"])")
                                      << "failed: hello; command ended by a signal"
                                      << "alert a: command ended by a signal";
}

void TestRelayAlerts::commandOutcomes()
{
    QFETCH(QByteArray, run);
    QFETCH(QString, outcome);
    Rig rig("[[alert]]\nname = \"a\"\nmatch = \"hello\"\nrun = " + run + "\n");
    QSignalSpy settled(rig.engine.get(), &Relay::Alerts::settled);
    emit rig.actions.serverLine("hello");
    QVERIFY(settled.wait(SettleTimeoutMs));
    // Compares the whole list, so a second audit entry for the same alert would fail as well.
    QCOMPARE(rig.output.audited(Relay::AuditEvent::AlertFired), QStringList{"alert:a: " + outcome});
    QFETCH(QString, logged);
    QVERIFY2(rig.output.log.contains(logged), qPrintable(rig.output.log.join(u'\n')));
    // The command's slot must be free again by the time the alert has settled, however it ended.
    QCOMPARE(rig.engine->runningCommands(), 0);
}

void TestRelayAlerts::atMostFourAtOnceAndNeverStalls()
{
    LoopbackHttpServer hook;
    Rig rig("[[alert]]\nname = \"hang\"\nmatch = \"hang\"\nrun = [\"/bin/sleep\", \"60\"]\n"
            "[[alert]]\nname = \"hook\"\nmatch = \"hook\"\npost = \""
                + hook.url() + "\"\n",
            HangTimeoutMs);
    QSignalSpy settled(rig.engine.get(), &Relay::Alerts::settled);
    for (int i = 0; i < 6; ++i)
        emit rig.actions.serverLine("hang");
    // No event loop has run since the lines were emitted, so no command can have ended yet: of
    // six, four run and two wait.
    QCOMPARE(rig.engine->runningCommands(), 4);
    QCOMPARE(rig.engine->waitingCommands(), 2);
    // The relay goes on meanwhile: another alert's post is out and back
    // before the hanging commands' time-out.
    emit rig.actions.serverLine("hook");
    QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 1, SettleTimeoutMs);
    QCOMPARE(settled.at(0).at(0).toString(), QStringLiteral("hook"));
    // Each hanging one is killed after its time-out; the waiting two run after.
    QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 7, SettleTimeoutMs);
    QCOMPARE(rig.output.audited(Relay::AuditEvent::AlertFired)
                 .count(QStringLiteral("alert:hang: failed: hang; command killed after 3 seconds")),
             6);
}

// With the clock standing still, cheater 0 and 1 use up the two per minute and cheater 2, 3 and 4
// are held back.
void TestRelayAlerts::rateLimit()
{
    LoopbackHttpServer hook;
    Rig rig("[[alert]]\nname = \"a\"\nmatch = \"cheat\"\npost = \"" + hook.url() + "\"\nat_most = \"2/min\"\n");
    QSignalSpy settled(rig.engine.get(), &Relay::Alerts::settled);
    for (int i = 0; i < 5; ++i)
        emit rig.actions.serverLine("cheater " + QByteArray::number(i));
    QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 2, SettleTimeoutMs);
    QCOMPARE(rig.output.log.count(QStringLiteral("alert a: held back by at_most (2 per 1 minute): cheater 2")), 1);
    // At 59 seconds the first two still count, so cheater 5 is held back as the fourth. At 61
    // seconds they have left the minute, and cheater 6 fires and reports the four.
    rig.clock.now += 59 * 1000;
    emit rig.actions.serverLine("cheater 5");
    rig.clock.now += 2 * 1000;
    emit rig.actions.serverLine("cheater 6");
    QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 3, SettleTimeoutMs);
    QVERIFY(rig.output.log.contains(QStringLiteral("alert a: 4 held back by at_most since it last fired")));
    QCOMPARE(hook.requests.size(), 3);
    // The third request carries the line that fired it, not one of those held back.
    QCOMPARE(QJsonDocument::fromJson(hook.requests.at(2).body)[QStringLiteral("line")].toString(),
             QStringLiteral("cheater 6"));
}

void TestRelayAlerts::watchListJoins()
{
    LoopbackHttpServer hook;
    Rig rig("[[alert]]\nname = \"watchlist\"\nplayer_joins = [\"Big Tom\", \"J\u00f6rg\"]\npost = \"" + hook.url()
            + "\"\n");
    QSignalSpy settled(rig.engine.get(), &Relay::Alerts::settled);
    rig.actions.status({"Anna", "Big Tom"});  // the first block: who was there already
    rig.actions.status({"Anna"});
    // Big Tom has been away for one block and counts as joining again. "big tom" is not on the
    // list, as names are compared with their case, so two alerts fire and not three.
    rig.actions.status({"Anna", "Big Tom", "J\xf6rg", "big tom"});
    rig.actions.status({"Big Tom", "J\xf6rg"});  // still there: not joining again
    QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 2, SettleTimeoutMs);
    // Gives a third alert, fired by mistake, time to settle before the count is checked again.
    QTest::qWait(100);
    QCOMPARE(settled.size(), 2);
    QCOMPARE(rig.output.audited(Relay::AuditEvent::AlertFired),
             QStringList({"alert:watchlist: ok: Big Tom joined; post answered 204",
                          QStringLiteral("alert:watchlist: ok: J\u00f6rg joined; post answered 204")}));
}

// The team's watch list is the running relay's to judge: the alert fires
// when it says so, with the server's name and the watch's reason.
void TestRelayAlerts::teamWatchListJoins()
{
    // The shell's printf repeats its format for each argument, so the four arguments give four
    // lines. "$@" starts at $1, which is why "sh" is there to fill $0.
    const QString out = m_dir.filePath(QStringLiteral("watched"));
    Rig rig("[[alert]]\nname = \"watched\"\nwatched_joins = true\nrun = [\"/bin/sh\", \"-c\", "
            + quoted(QStringLiteral("printf '<%s>\\n' \"$@\" >> '%1'").arg(out))
            + ", \"sh\", \"{name}\", \"{server}\", \"{reason}\", \"{line}\"]\n"
              "[[alert]]\nname = \"other\"\nplayer_joins = [\"Kai\"]\npost = \"http://127.0.0.1:9/\"\n");
    QSignalSpy settled(rig.engine.get(), &Relay::Alerts::settled);
    // The reason holds a placeholder on purpose: it is text from outside and must come through
    // unexpanded, both in {reason} and within {line}.
    emit rig.actions.watchedPlayerJoined("J\xf6rg", QStringLiteral("alt of Kai {name}"));
    QVERIFY(settled.wait(SettleTimeoutMs));
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(
        QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts),
        QStringList({QStringLiteral("<J\u00f6rg>"), QStringLiteral("<eu-1>"), QStringLiteral("<alt of Kai {name}>"),
                     QStringLiteral("<J\u00f6rg joined (watched: alt of Kai {name})>")}));
    QCOMPARE(settled.size(), 1);  // the other alert is not for watched joins
}

// The outcome column is the audit text after the alert's name. The "1 second" of the third row
// comes from TestTimeoutMs and has to change with it.
void TestRelayAlerts::posts_data()
{
    QTest::addColumn<int>("status");  // 0: the server never answers; -1: nobody listens
    QTest::addColumn<QString>("outcome");

    QTest::newRow("accepted") << 200 << "ok: help; post answered 200";
    QTest::newRow("refused by the web-hook") << 500 << "failed: help; post answered 500";
    QTest::newRow("no answer") << 0 << "failed: help; post got no answer within 1 second";
    QTest::newRow("nobody listening") << -1 << "failed: help; post failed: Connection refused";
}

void TestRelayAlerts::posts()
{
    QFETCH(int, status);
    LoopbackHttpServer hook;
    hook.status = status;
    // With status 0 the hook takes the connection but does not answer, so only the engine's own
    // time-out can end the post.
    hook.answering = status != 0;
    QByteArray url = hook.url("/hooks/T0/B1?x=1");
    // Listening picks a free port, and the server closes it again at the end of this block. The
    // URL then names a port where a connection is refused at once.
    if (status < 0) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url = "http://127.0.0.1:" + QByteArray::number(closed.serverPort()) + "/";
    }
    Rig rig("[[alert]]\nname = \"admin-call\"\nmatch = \"help\"\npost = \"" + url + "\"\n");
    QSignalSpy settled(rig.engine.get(), &Relay::Alerts::settled);
    emit rig.actions.serverLine("help");
    QVERIFY(settled.wait(SettleTimeoutMs));
    QFETCH(QString, outcome);
    QCOMPARE(rig.output.audited(Relay::AuditEvent::AlertFired), QStringList{"alert:admin-call: " + outcome});
    // The rows without an answer are fully judged by their audit entry; the request itself is
    // checked only where the hook answered it.
    if (status <= 0)
        return;
    // Holds for the 500 row too: a refused post has not been sent a second time when the alert
    // settles.
    QCOMPARE(hook.requests.size(), 1);
    const LoopbackHttpServer::Request &request = hook.requests.at(0);
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/hooks/T0/B1?x=1"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    // Compares the whole object, so a missing or an additional key fails; the order of the keys
    // does not matter.
    QCOMPARE(QJsonDocument::fromJson(request.body).object(),
             QJsonObject({{"alert", "admin-call"}, {"line", "help"}, {"time", "2026-06-10T12:00:00+00:00"}}));
}

// Runs the engine against real server output instead of fakes. The engine is declared after the
// link, the output and the clock that it uses, so it is destroyed before them.
void TestRelayAlerts::againstTheDemoServer()
{
    DemoServerProcess demo({QStringLiteral(VANTOR_DEMO_SERVER), 7, QStringLiteral("demo-pass")});
    // A match that moves quickly: chat and players coming and going every second or so.
    QVERIFY(demo.start({QStringLiteral("--tick-ms"), QStringLiteral("20")}));
    LoopbackHttpServer hook;
    const QString chats = m_dir.filePath(QStringLiteral("chats"));
    DemoLink link(demo.port(), "demo-pass");
    RecordedOutput output;
    FakeClock clock;
    // Set once and not moved on, so for the engine no hour passes and "1/h" allows a single chat
    // alert however long the test takes.
    clock.now = QDateTime::currentMSecsSinceEpoch();
    // The player's name reaches the script as $1 and is not pasted into its text, so a quote in a
    // name cannot break the script.
    Relay::Alerts engine(
        alerts(
            "[[alert]]\nname = \"chat\"\nmatch = \"^\\\\[chat\\\\] (?<name>[^:]+): \"\n"
            "run = [\"/bin/sh\", \"-c\", \"echo \\\"$1\\\" >> '"
            + chats.toUtf8()
            + "'\", \"sh\", \"{name}\"]\nat_most = \"1/h\"\n"
              "[[alert]]\nname = \"watchlist\"\n"
              "player_joins = [\"Mira Stone\", \"Fran\u00e7ois Petit\", \"Old Sam\", \"Dex\", \"Lu\u00edsa Costa\"]\n"
              "post = \""
            + hook.url() + "\"\n"),
        link, output.output(), {&clock, QTimeZone::systemTimeZone(), 4, TestTimeoutMs, TestTimeoutMs, {}});
    // An audit entry tells how the alert ended, so once it is there the command's file and the
    // posted request can be read without another wait.
    QTRY_VERIFY_WITH_TIMEOUT(
        output.audited(Relay::AuditEvent::AlertFired).size() >= 2
            && !output.audited(Relay::AuditEvent::AlertFired).filter(QStringLiteral("alert:watchlist:")).isEmpty(),
        30000);
    const QStringList chat = output.audited(Relay::AuditEvent::AlertFired).filter(QStringLiteral("alert:chat:"));
    QCOMPARE(chat.size(), 1);  // at_most 1/h
    QVERIFY2(chat.at(0).startsWith(QStringLiteral("alert:chat: ok: [chat] ")), qPrintable(chat.at(0)));
    QFile file(chats);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file holds just the name the pattern captured. If that is Dex, the audited line must
    // contain "[chat] Dex:", so script and audit agree on who spoke.
    QVERIFY(chat.at(0).contains(QStringLiteral("[chat] ") + QString::fromUtf8(file.readAll()).trimmed() + u':'));
    const QJsonObject posted = QJsonDocument::fromJson(hook.requests.at(0).body).object();
    QCOMPARE(posted.value(QStringLiteral("alert")).toString(), QStringLiteral("watchlist"));
    QVERIFY(posted.value(QStringLiteral("line")).toString().endsWith(QStringLiteral(" joined")));
    // The demo server printed the join line itself too, with the same name.
    const QString joined = posted.value(QStringLiteral("line")).toString();
    // chopped(7) cuts off " joined", a space and six letters, and leaves the name: "Old Sam
    // joined" gives "Old Sam". The check is retried because the server's log may reach the test
    // later than the status block did.
    QTRY_VERIFY(demo.log().join(u'\n').contains(joined.chopped(7)));
}

// Sets up a QCoreApplication: the timers, sockets and signals need an event loop, but no display.
QTEST_GUILESS_MAIN(TestRelayAlerts)
#include "tst_relay_alerts.moc"
