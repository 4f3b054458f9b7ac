// SPDX-License-Identifier: GPL-3.0-or-later
// Schedules and alerts in the running relay: the relay and the demo game
// server as separate processes, a schedule run through the control socket,
// an alert fired by the server's answer and posted to a loopback web-hook,
// and both in the audit.
#include "support/DemoServerProcess.h"
#include "support/LoopbackHttpServer.h"
#include "support/ProtocolClient.h"
#include "support/RelayProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using TestSupport::DemoServerProcess;
using TestSupport::LoopbackHttpServer;
using TestSupport::ProtocolClient;
using TestSupport::RelayProcess;
using TestSupport::RelayRig;

namespace {

// Upper bound in milliseconds for the waits that name it. They return as soon as their condition
// holds, so only a failing run spends the full ten seconds.
constexpr int ReplyTimeoutMs = 10000;
const QString DemoPassword = QStringLiteral("open sesame");
// Used twice: as the line alice must receive and as the `line` value in the posted JSON. The
// player name in it comes from the schedule's `/kick Nobody`, and its start has to satisfy the
// alert's `^No player named`, so the three change together.
const QByteArray KickAnswer = "No player named Nobody is on the server.";

}  // namespace

class TestRelayAutomation final : public QObject
{
    Q_OBJECT

private slots:
    void scheduleRunAndAlertThroughTheRelay();
};

void TestRelayAutomation::scheduleRunAndAlertThroughTheRelay()
{
    // The server and the hook come up before the relay is configured, because the configuration
    // needs the server's port and the hook's URL.
    DemoServerProcess server({QStringLiteral(VANTOR_DEMO_SERVER), 4711, DemoPassword});
    QVERIFY(server.start());
    LoopbackHttpServer hook;
    RelayProcess relay(QStringLiteral(VANTOR_RELAY));
    QVERIFY2(relay.unavailable().isEmpty(), qPrintable(relay.unavailable()));
    // A schedule must state a time, so `at` is given, but the test does not wait for it: `schedule
    // run` sends the lines at once. `%1` becomes the hook's URL.
    QVERIFY(relay.configure(server.port(), DemoPassword.toUtf8(), 0,
                            QStringLiteral("[[schedule]]\nname = \"tidy\"\nat = \"04:00\"\nlines = [\"/kick Nobody\"]\n"
                                           "[[alert]]\nname = \"no-such-player\"\nmatch = \"^No player named\"\n"
                                           "post = \"%1\"\n")
                                .arg(QString::fromLatin1(hook.url()))));
    QVERIFY(relay.addUser(QStringLiteral("alice"), QStringLiteral("owner"), QStringLiteral("alice-pass-1")));
    QVERIFY2(relay.start(), qPrintable(relay.log().join(u'\n')));
    QVERIFY(relay.waitForLog(QRegularExpression(QStringLiteral("logged in to the game server"))));
    ProtocolClient alice(relay.port(), "alice:alice-pass-1");
    // A first line shows that alice's session is receiving. The schedule runs only afterwards, so
    // she is there to see both of its lines.
    QVERIFY(QTest::qWaitFor([&] { return !alice.lines().isEmpty(); }, ReplyTimeoutMs));

    const RelayRig::Output list = relay.rig().run({QStringLiteral("schedule"), QStringLiteral("list")});
    QCOMPARE(list.code, 0);
    // The tab ends the first column, so a longer name that merely begins with `tidy` would not
    // pass.
    QVERIFY2(list.out.startsWith(QLatin1String("tidy\t")), qPrintable(list.out));
    const RelayRig::Output run =
        relay.rig().run({QStringLiteral("schedule"), QStringLiteral("run"), QStringLiteral("tidy")});
    QVERIFY2(run.code == 0, qPrintable(run.err));

    // The admins see who sent it, then the server's answer; the answer fires the alert.
    QVERIFY(alice.waitForLine("schedule:tidy: /kick Nobody"));
    QVERIFY(alice.waitForLine(KickAnswer));
    // The post may have arrived during the waits above, and a spy records only signals emitted
    // after its construction. The stored requests are therefore looked at first, and the wait runs
    // only when there are none.
    QSignalSpy posted(&hook, &LoopbackHttpServer::requestReceived);
    QVERIFY(!hook.requests.isEmpty() || posted.wait(ReplyTimeoutMs));
    const QJsonObject body = QJsonDocument::fromJson(hook.requests.at(0).body).object();
    QCOMPARE(body.value(QStringLiteral("alert")).toString(), QStringLiteral("no-such-player"));
    QCOMPARE(body.value(QStringLiteral("line")).toString(), QString::fromLatin1(KickAnswer));

    // The entry carries the outcome of the post, so it can appear later than the request itself.
    // The macro evaluates its expression anew on each try, which runs the `audit` command again
    // until the entry is there.
    QTRY_VERIFY_WITH_TIMEOUT(relay.rig()
                                 .run({QStringLiteral("audit"), QStringLiteral("--since"), QStringLiteral("1d")})
                                 .out.contains(QLatin1String("\talert\talert:no-such-player\t\tok: ")),
                             ReplyTimeoutMs);
    const QString audit = relay.rig().run({QStringLiteral("audit")}).out;
    // The text stops before the number, since the uid depends on who runs the test.
    QVERIFY(audit.contains(QLatin1String("\tschedule-ran\tschedule:tidy\t\trun now by uid ")));
    QTRY_VERIFY_WITH_TIMEOUT(
        relay.rig()
            .run({QStringLiteral("log"), QStringLiteral("--admin"), QStringLiteral("schedule:tidy")})
            .out.contains(QStringLiteral("schedule:tidy: /kick Nobody")),
        ReplyTimeoutMs);
}

QTEST_GUILESS_MAIN(TestRelayAutomation)
#include "tst_relay_automation.moc"
