// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "demo-server/DemoServer.h"
#include "relay/Automation.h"
#include "relay/Clock.h"
#include "relay/Config.h"
#include "relay/Runtime.h"
#include "relay/StoreWriter.h"
#include "support/ProtocolClient.h"
#include "support/RelayRig.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <chrono>

#include <memory>

namespace TestSupport {

// The relay's runtime in the test's own process: a demo server on a free
// port of 127.0.0.1 (in-process, the match standing still), a fresh SQLite
// store in a scratch folder (the RelayRig's; or the test cluster's
// PostgreSQL database) with the users a test adds, and
// a Relay::Runtime in front of the server listening for admins on a free port
// of 127.0.0.1, with its control socket beside the store, so that the
// relay's commands (command()) reach it as they reach a running relay.
// Admins are ProtocolClients the test drives. The relay's log and the demo
// server's are collected line by line.
class RuntimeRig final
{
    Q_DISABLE_COPY_MOVE(RuntimeRig)

public:
    static constexpr int StartTimeout = 10000;  // ms
    inline static const QByteArray ServerPassword = QByteArrayLiteral("demo-secret");

    struct Options
    {
        int pollSeconds = 0;
        QString moreToml;                     // appended to the configuration as it is
        const Relay::Clock *clock = nullptr;  // the runtime's; default: the system's
        // A game server the test plays (a LoopbackPeer's port), answering
        // the relay's login itself before start() returns; 0: the demo server.
        quint16 serverPort = 0;
        // How long an admin's REFRESH waits for the server before the held
        // block answers it: short, so that the rules of late answers are
        // tested in milliseconds.
        std::chrono::milliseconds lateAnswer = Relay::RuntimeOptions{}.lateAnswer;
        Relay::TeamLink::Options teamLink;
    };

    // On PostgreSQL the rig skips (unavailable()) without the test cluster.
    // Two rigs may share the cluster's database: make both before either
    // adds a user, as each empties it when made.
    explicit RuntimeRig(RelayRig::Backend backend = RelayRig::Backend::SQLite);
    ~RuntimeRig();

    // Empty when the rig can be used, else why not.
    QString unavailable() const { return m_rig.unavailable(); }
    RelayRig &rig() { return m_rig; }

    // `vantor-admin-relay user add`, in-process; before or after start().
    bool addUser(const QString &name, const QString &role, const QByteArray &password);
    // Any `vantor-admin-relay` command against this relay's configuration.
    RelayRig::Output command(const QStringList &arguments) { return m_rig.run(arguments); }

    // Starts the demo server, the store's writer and the runtime, and waits
    // until the runtime holds the server's admin seat.
    bool start();
    bool start(const Options &options);

    Relay::Runtime &runtime() { return *m_runtime; }
    Relay::StoreWriter &store() { return *m_store; }
    Demo::DemoServer &server() { return *m_server; }  // unless Options::serverPort
    const Relay::Config &config() const { return m_config; }
    quint16 port() const;

    // An admin connection that sends "NAME:PASSWORD" (or any login line) once connected.
    std::unique_ptr<ProtocolClient> connect(const QByteArray &login);

    const QStringList &log() const { return m_log; }
    const QStringList &serverLog() const { return m_serverLog; }
    int count(const QRegularExpression &line) const;  // relay log lines that match somewhere
    bool waitForLog(const QRegularExpression &line, int timeout = StartTimeout);
    bool waitForServerLog(const QRegularExpression &line, int timeout = StartTimeout);

    // Waits until every row added so far is in the database.
    bool waitForStored(int timeout = StartTimeout);

private:
    RelayRig m_rig;
    Relay::Config m_config;
    std::unique_ptr<Demo::DemoServer> m_server;
    std::unique_ptr<Relay::StoreWriter> m_store;
    std::unique_ptr<Relay::Runtime> m_runtime;
    std::unique_ptr<Relay::Automation> m_automation;
    QStringList m_log;
    QStringList m_serverLog;
};

}  // namespace TestSupport
