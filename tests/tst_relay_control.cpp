// SPDX-License-Identifier: GPL-3.0-or-later
// The running relay's local control channel, set up with the schedules and
// alerts by startAutomation(): `schedule list` and `schedule run` through
// the real socket (in-process, and as another user in a process of its own,
// who is refused), and what ran reaching the store's audit.
#include "relay/Automation.h"
#include "relay/Commands.h"
#include "relay/Config.h"
#include "relay/Scheduler.h"
#include "relay/StoreWriter.h"
#include "support/FakeRelayActions.h"
#include "support/ReachableCopy.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

using TestSupport::FakeClock;
using TestSupport::FakeRelayActions;

namespace {

// Bounds the wait for a client in a process of its own, which takes longer to start than a command
// run in-process.
constexpr int ProcessTimeoutMs = 20000;
// Upper limit for polling the audit; a passing run ends as soon as the entry shows up.
constexpr int StoreTimeoutMs = 15000;

// What one run of the command line left behind. The code starts at -1, which matches neither the 0
// nor the 1 the tests compare with.
struct CommandResult
{
    int code = -1;
    QString out;
    QString err;
};

}  // namespace

// QtTest runs init() and cleanup() around every test function and every data row, so each starts
// with a fresh folder, store and socket. A row that loosens the socket's mode therefore can't
// affect the next one.
class TestRelayControl final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listsAndRunsThroughTheSocket();
    void noRelayRunning();
    void otherUsersAreRefused_data();
    void otherUsersAreRefused();

private:
    // An empty config means the relay.toml written by init().
    CommandResult command(const QStringList &arguments, const QString &config = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_config;
    std::optional<Relay::Config> m_parsed;
    // Handed to the automation by pointer, so it has to outlive m_automation.
    FakeClock m_clock;
    std::unique_ptr<FakeRelayActions> m_actions;
    std::unique_ptr<Relay::StoreWriter> m_store;
    std::unique_ptr<Relay::Automation> m_automation;
    QStringList m_log;
};

void TestRelayControl::init()
{
    // An inherited value must not influence where files go, since the socket is expected beside
    // relay.toml below.
    qunsetenv("STATE_DIRECTORY");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Another user must reach the folder to try the socket at all.
    QVERIFY(QFile::setPermissions(m_dir->path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                      | QFileDevice::ExeGroup));
    m_config = m_dir->filePath(QStringLiteral("relay.toml"));
    QFile file(m_config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One schedule with a time of day and one with an interval, so both ways of working out the
    // next run are covered.
    file.write("[server]\nport = 23073\n[listen]\nport = 23074\n[store]\ndatabase = \"sqlite://"
               + m_dir->filePath(QStringLiteral("relay.db")).toUtf8()
               + "\"\n"
                 "[[schedule]]\nname = \"nightly-restart\"\nat = \"04:00\"\nlines = [\"say Restarting now\", "
                 "\"SHUTDOWN\"]\n"
                 "[[schedule]]\nname = \"rules\"\nevery = \"30m\"\nlines = [\"say Be fair.\"]\n");
    file.close();
    // The client running as nobody is given this same file with --config and has to be able to
    // read it.
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ReadOther));
    const Relay::ConfigRead read = Relay::readConfig(m_config);
    QVERIFY2(read.config, qPrintable(read.error.text()));
    m_parsed = read.config;

    // Ten past a half hour on purpose: the 30m schedule is expected at 12:30, the next half hour
    // on the clock, and not at 12:40, half an hour after the start.
    m_clock.now = QDateTime::fromString(QStringLiteral("2026-06-10T12:10:00Z"), Qt::ISODate).toMSecsSinceEpoch();
    m_actions = std::make_unique<FakeRelayActions>();
    Relay::StoreWriter::Options options;
    // Short, so that the audit test doesn't wait long for its entry.
    options.flushIntervalMs = 50;
    options.serverName = m_parsed->server.name;
    m_store = std::make_unique<Relay::StoreWriter>(m_parsed->store.database, options);
    m_store->start();
    m_log.clear();
    Relay::Automation::Setup setup;
    setup.log = [this](const QString &line) { m_log << line; };
    setup.clock = &m_clock;
    m_automation = Relay::startAutomation(*m_parsed, *m_actions, *m_store, setup);
    // The socket takes the configuration's name with another suffix: relay.toml gives relay.sock.
    // noRelayRunning() relies on the same rule.
    QCOMPARE(m_automation->controlSocket(), m_dir->filePath(QStringLiteral("relay.sock")));
    // Owner-only, as created.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(m_automation->controlSocket()).permissions() & others, QFileDevice::Permissions());
}

void TestRelayControl::cleanup()
{
    // Reverse order of construction: the automation was given references to the store and the
    // actions, so it goes first. The folder goes last because the database and the socket are in
    // it.
    m_automation.reset();
    m_store.reset();
    m_actions.reset();
    m_dir.reset();
}

// Runs the command line inside this process, with both output streams caught in strings. --config
// goes after the given arguments, so callers pass just the subcommand and its options.
CommandResult TestRelayControl::command(const QStringList &arguments, const QString &config)
{
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    Relay::CommandIo io{outStream, errStream, {}};
    const int code =
        Relay::runCommand(QStringList{QStringLiteral("vantor-admin-relay")} + arguments
                              + QStringList{QStringLiteral("--config"), config.isEmpty() ? m_config : config},
                          io);
    outStream.flush();
    errStream.flush();
    return {code, out, err};
}

void TestRelayControl::listsAndRunsThroughTheSocket()
{
    // Turns an instant into the text the list prints: local time with its offset. The fixed offset
    // is needed because Qt::ISODate leaves it out for plain local times. At two hours ahead of
    // UTC, 12:30Z becomes 2026-06-10T14:30:00+02:00.
    const auto local = [](const char *iso) {
        const QDateTime time = QDateTime::fromString(QLatin1String(iso), Qt::ISODate).toLocalTime();
        return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
    };
    const QDateTime noon = QDateTime::fromMSecsSinceEpoch(m_clock.now);
    // 04:00 is local, so the expected day depends on the machine's zone. In UTC it is 12:10, past
    // 04:00, which gives June 11; ten hours behind UTC it is 02:10, which gives June 10.
    const QString nightly = local(qPrintable(
        QDateTime(noon.date().addDays(noon.time() >= QTime(4, 0) ? 1 : 0), QTime(4, 0)).toString(Qt::ISODate)));
    CommandResult list = command({QStringLiteral("schedule"), QStringLiteral("list")});
    QCOMPARE(list.err, QString());
    QCOMPARE(list.code, 0);
    // The order isn't by due time: in UTC, rules is due first but is listed second.
    QCOMPARE(list.out,
             QStringLiteral("nightly-restart\t%1\tat 04:00\nrules\t%2\tevery 30m\n")
                 .arg(nightly, local("2026-06-10T12:30:00Z")));
    list = command({QStringLiteral("schedule"), QStringLiteral("list"), QStringLiteral("--json")});
    QVERIFY(list.out.startsWith(QLatin1String("{\"name\":\"nightly-restart\",\"next_due\":\"")));

    const CommandResult run = command({QStringLiteral("schedule"), QStringLiteral("run"), QStringLiteral("rules")});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.code, 0);
    // The clock hasn't moved, so this line was sent by the run command and not because the
    // schedule fell due.
    QCOMPARE(m_actions->sent, (QList<QPair<QString, QByteArray>>{{QStringLiteral("schedule:rules"), "say Be fair."}}));

    const CommandResult unknown = command({QStringLiteral("schedule"), QStringLiteral("run"), QStringLiteral("nope")});
    QCOMPARE(unknown.code, 1);
    QCOMPARE(unknown.err, QStringLiteral("vantor-admin-relay: there is no schedule nope\n"));

    // What ran is in the store's audit, with who ran it.
    const QString me = QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
    // The store writes in the background, so the audit command is repeated until the entry
    // appears. The two tabs in a row enclose an empty column.
    QTRY_VERIFY_WITH_TIMEOUT(
        command({QStringLiteral("audit")})
            .out.contains(
                QStringLiteral("\tschedule-ran\tschedule:rules\t\trun now by uid %1 (%2)").arg(geteuid()).arg(me)),
        StoreTimeoutMs);
    // A name that is no schedule runs nothing, so there is nothing to audit.
    QVERIFY(!command({QStringLiteral("audit")}).out.contains(QStringLiteral("schedule:nope")));
}

// A relay is running here, but with relay.toml. The copy has the same content, so its file name
// alone leads the command to a socket that doesn't exist.
void TestRelayControl::noRelayRunning()
{
    const QString other = m_dir->filePath(QStringLiteral("other.toml"));
    QVERIFY(QFile::copy(m_config, other));
    const CommandResult list = command({QStringLiteral("schedule"), QStringLiteral("list")}, other);
    QCOMPARE(list.code, 1);
    QVERIFY2(
        list.err.startsWith(QStringLiteral("vantor-admin-relay: no relay is running with %1: no control socket at %2")
                                .arg(other, m_dir->filePath(QStringLiteral("other.sock")))),
        qPrintable(list.err));
}

void TestRelayControl::otherUsersAreRefused_data()
{
    QTest::addColumn<bool>("openToAll");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("relayRefused");  // the relay itself saw and refused the peer

    // With the mode left as created, the system stops the client before the relay sees it, so no
    // refusal is logged. The second row opens the mode, which leaves the relay's own check to
    // refuse.
    QTest::newRow("the socket's mode keeps them out") << false << "not allowed to use" << false;
    QTest::newRow("the relay checks the peer's user")
        << true << "only the relay's own user and root may use this socket" << true;
}

void TestRelayControl::otherUsersAreRefused()
{
    // Switching to another user with runuser takes root.
    if (geteuid() != 0)
        QSKIP("needs root, to run the client as another user");
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
    const struct passwd *nobody = getpwnam("nobody");
    if (runuser.isEmpty() || !nobody)
        QSKIP("needs runuser and the user nobody");
    QFETCH(bool, openToAll);
    // Connecting to a Unix socket needs write permission on it; init() already opened the folder
    // above it.
    if (openToAll)
        QVERIFY(QFile::setPermissions(m_automation->controlSocket(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                          | QFileDevice::WriteOther));
    // The build tree may be out of nobody's reach.
    const TestSupport::ReachableCopy relay(QStringLiteral(VANTOR_RELAY));
    QVERIFY2(!relay.path().isEmpty(), qPrintable(relay.error()));
    QProcess client;
    client.start(runuser,
                 {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), relay.path(),
                  QStringLiteral("schedule"), QStringLiteral("run"), QStringLiteral("rules"),
                  QStringLiteral("--config"), m_config});
    QSignalSpy finished(&client, &QProcess::finished);
    // Waits in the event loop, because the relay end of the socket lives in this process and has
    // to answer meanwhile. A blocking wait on the process would leave the client without a reply.
    QVERIFY(finished.wait(ProcessTimeoutMs));
    const QString err = QString::fromLocal8Bit(client.readAllStandardError());
    QCOMPARE(client.exitCode(), 1);
    QFETCH(QString, error);
    // runuser passes on the client's exit code but can also fail with 1 itself, so the message is
    // what shows the refusal came from the expected place.
    QVERIFY2(err.contains(error), qPrintable(err));
    // rules is a real schedule, so an accepted request would have left a line here.
    QVERIFY(m_actions->sent.isEmpty());
    QFETCH(bool, relayRefused);
    QCOMPARE(m_log.contains(QStringLiteral("control: refused a connection from uid %1 (nobody)").arg(nobody->pw_uid)),
             relayRefused);
}

// No window is needed, but the socket and the client process depend on the event loop of a core
// application.
QTEST_GUILESS_MAIN(TestRelayControl)
#include "tst_relay_control.moc"
