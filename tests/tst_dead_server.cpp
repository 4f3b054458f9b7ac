// SPDX-License-Identifier: GPL-3.0-or-later
// A server that vanishes without closing: the admin connection against a
// loopback peer that falls silent when the test's own network goes down.
#include "support/AdminRig.h"
#include "support/LoopbackPeer.h"
#include "support/PrivateNetwork.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

namespace PrivateNetwork = TestSupport::PrivateNetwork;
using Admin::AdminClient;
using Admin::SocketState;
using TestSupport::AdminRig;
using TestSupport::connectRig;
using TestSupport::ErrorKind;
using TestSupport::ErrorKinds;
using TestSupport::LoopbackPeer;

using namespace std::chrono_literals;

namespace {

// Short enough for a test, and the same mechanism as the console's two minutes.
constexpr SocketState::KeepAlive QuickKeepAlive{1s, 1s, 2};
// Far beyond QuickKeepAlive's three seconds, for a loaded machine.
constexpr int VerdictTimeoutMs = 60000;

}  // namespace

class TestDeadServer final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!PrivateNetwork::enter())
            QSKIP("needs root for a network of its own (unshare CLONE_NEWNET)");
    }

    void cleanup() { QVERIFY(PrivateNetwork::setLoopbackUp(true)); }

    void silentServerEndsInOneTimeOut_data()
    {
        QTest::addColumn<QByteArray>("sentAfter");  // by the console once the server is gone; empty: nothing
        QTest::newRow("idle connection") << QByteArray();
        // Unacknowledged data stops the keep-alive probes; it has the same budget.
        QTest::newRow("a Refresh into the void") << QByteArray("REFRESH");
    }
    void silentServerEndsInOneTimeOut()
    {
        QFETCH(QByteArray, sentAfter);
        LoopbackPeer peer;
        AdminRig rig;
        rig.client.setKeepAlive(QuickKeepAlive);
        QSignalSpy disconnected(&rig.client, &AdminClient::disconnected);
        rig.view.port = QString::number(peer.port());
        rig.connection.ConnectClick();
        QVERIFY(peer.waitForLines(1));
        peer.sendLine("last words");
        QTRY_VERIFY(rig.client.bufferedBytes() > 0);

        QVERIFY(PrivateNetwork::setLoopbackUp(false));
        if (!sentAfter.isEmpty())
            QVERIFY(rig.client.WriteLn(sentAfter));  // handed to the system, never acknowledged
        QVERIFY(QTest::qWaitFor(
            [&] {
                rig.tick();
                return !rig.view.errors.isEmpty();
            },
            VerdictTimeoutMs));

        QCOMPARE(rig.view.console, QStringList{"last words"});  // shown before the report
        QCOMPARE(rig.view.errorKinds, ErrorKinds{ErrorKind::TimedOut});
        QVERIFY(!rig.client.Connected());
        QVERIFY(rig.view.onlineLook());  // dropped, as after any socket error
        QCOMPARE(disconnected.size(), 0);
        rig.tick(3);
        QCOMPARE(rig.view.errors.size(), 1);
    }

    void unreachableServerIsNoRouteToHost()
    {
        // A router on the way reported the server unreachable, then the link
        // stays down: the time-out is reported with its cause.
        LoopbackPeer peer;
        AdminRig rig;
        rig.client.setKeepAlive(QuickKeepAlive);
        QVERIFY(connectRig(rig, peer));
        const auto *socket = rig.client.findChild<QTcpSocket *>();
        QVERIFY(socket);
        QVERIFY(PrivateNetwork::sendHostUnreachableFor(int(socket->socketDescriptor())));
        QVERIFY(PrivateNetwork::setLoopbackUp(false));
        QVERIFY(QTest::qWaitFor(
            [&] {
                rig.tick();
                return !rig.view.errors.isEmpty();
            },
            VerdictTimeoutMs));
        QCOMPARE(rig.view.errorKinds, ErrorKinds{ErrorKind::HostUnreachable});
        QVERIFY(!rig.client.Connected());
    }

    void addressWithoutARouteIsNetworkUnreachable()
    {
        // This network has its loopback and nothing else: no route leads out.
        AdminClient client;
        QSignalSpy failed(&client, &AdminClient::attemptFailed);
        client.setHost(QStringLiteral("10.255.0.1"));
        client.setPort(23073);
        client.Connect();
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), VerdictTimeoutMs);
        QCOMPARE(failed.first().first().value<Admin::ConnectionError>().kind, ErrorKind::NetworkUnreachable);
        QVERIFY(!client.Connected());
    }
};

QTEST_GUILESS_MAIN(TestDeadServer)
#include "tst_dead_server.moc"
