// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/RuntimeRig.h"

#include "relay/Store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>

namespace TestSupport {

// Only the RelayRig is made here. The store, runtime and server pointers stay null until start(),
// so their accessors must not be used before it.
RuntimeRig::RuntimeRig(RelayRig::Backend backend)
    : m_rig(backend)
{
}

// Left to member order, the two log lists would go first, as they are declared last. Resetting by
// hand keeps them alive for any line logged during teardown, and m_rig's scratch folder outlives
// everything that uses it.
RuntimeRig::~RuntimeRig()
{
    // The runtime first: its sessions and its upstream refer to the store and the server.
    m_automation.reset();
    m_runtime.reset();
    m_store.reset();
    m_server.reset();
}

bool RuntimeRig::addUser(const QString &name, const QString &role, const QByteArray &password)
{
    // The password travels through a file, because the command would otherwise have to be given an
    // answer to a prompt.
    const RelayRig::Output output =
        m_rig.run({QStringLiteral("user"), QStringLiteral("add"), name, QStringLiteral("--role"), role,
                   QStringLiteral("--password-file"), m_rig.passwordFile(password)});
    if (output.code != 0)
        qWarning("user add %s: %s", qPrintable(name), qPrintable(output.err));
    return output.code == 0;
}

bool RuntimeRig::start()
{
    return start(Options{});
}

bool RuntimeRig::start(const Options &options)
{
    quint16 serverPort = options.serverPort;
    // With a port of the test's own, m_server stays null: server() must not be called then, and
    // serverLog() stays empty.
    if (serverPort == 0) {
        Demo::DemoServer::Options demo;
        demo.port = 0;
        demo.password = ServerPassword;
        demo.tick = std::chrono::milliseconds(0);
        m_server = std::make_unique<Demo::DemoServer>(demo);
        // Connected before listen(), so that lines logged while it starts are collected too.
        QObject::connect(m_server.get(), &Demo::DemoServer::logged,
                         [this](const QString &line) { m_serverLog << line; });
        if (!m_server->listen()) {
            qWarning("demo server: %s", qPrintable(m_server->errorString()));
            return false;
        }
        // Port 0 let the system choose; the real number is known only after listen().
        serverPort = m_server->serverPort();
    }

    // This replaces the file that m_rig's commands read, so they and the runtime share one
    // configuration. moreToml lands after [roles.guarded], so a bare key at its start would belong
    // to that table. It is filled in together with the key path in one arg() call, which leaves a
    // "%1" inside it as written.
    QFile file(m_rig.configPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const Relay::DatabaseUrl &url = m_rig.url();
    const QString database = url.kind == Relay::DatabaseUrl::Kind::SQLite
        ? QStringLiteral("sqlite://%1").arg(url.path)
        : QStringLiteral("postgresql://%1@/%2?host=%3").arg(url.user, url.databaseName, url.host);
    // The listening port is set below: 0 is not a port a configuration may name.
    file.write(QStringLiteral("[server]\nhost = \"127.0.0.1\"\nport = %1\npassword_file = \"%2\"\n"
                              "[listen]\naddress = \"127.0.0.1\"\nport = 23074\n"
                              "[store]\ndatabase = \"%3\"\npoll_seconds = %4\ntotp_key_file = \"%6\"\n"
                              "[roles.moderator]\ndeny = [\"SHUTDOWN\"]\n"
                              "[roles.guarded]\nrequire_totp = true\n%5")
                   .arg(serverPort)
                   .arg(m_rig.passwordFile(ServerPassword))
                   .arg(database)
                   .arg(options.pollSeconds)
                   .arg(options.moreToml, m_rig.dir() + QStringLiteral("/totp.key"))
                   .toUtf8());
    // Closing flushes the buffered text, which readConfig() is about to read from disk.
    file.close();
    const Relay::ConfigRead read = Relay::readConfig(m_rig.configPath());
    if (!read.config) {
        qWarning("configuration: %s", qPrintable(read.error.text()));
        return false;
    }
    m_config = *read.config;
    // Only the copy in memory changes, so the file still says 23074; port() gives the one really
    // in use.
    m_config.listen.port = 0;

    {
        // The block closes this connection before the writer opens the store, and a store that
        // cannot be opened ends start() with its error.
        const Relay::StoreConnection migrate(m_config.store.database,
                                             Relay::uniqueConnectionName(QStringLiteral("rig")));
        if (!migrate.isOpen()) {
            qWarning("store: %s", qPrintable(migrate.error()));
            return false;
        }
    }
    m_store = std::make_unique<Relay::StoreWriter>(m_config.store.database,
                                                   Relay::StoreWriter::Options{.serverName = m_config.server.name});
    m_store->start();
    m_runtime = std::make_unique<Relay::Runtime>(
        m_config, ServerPassword, *m_store, Relay::RuntimeOptions{options.clock, options.lateAnswer, options.teamLink});
    QObject::connect(m_runtime.get(), &Relay::Runtime::logged, [this](const QString &line) { m_log << line; });
    if (!m_runtime->start())
        return false;
    Relay::Automation::Setup automation;
    automation.log = [this](const QString &line) { m_log << line; };
    // Beside an SQLite store, where the relay's commands look for it; for
    // PostgreSQL in the scratch folder, where they do not.
    automation.controlSocket = url.kind == Relay::DatabaseUrl::Kind::SQLite
        ? QFileInfo(m_config.store.database.path).dir().filePath(QStringLiteral("relay.sock"))
        : QDir(m_rig.dir()).filePath(QStringLiteral("relay.sock"));
    m_automation = Relay::startAutomation(m_config, *m_runtime, *m_store, automation);
    // qWaitFor() keeps the event loop running, which the in-process server needs to answer the
    // login.
    return QTest::qWaitFor([this] { return m_runtime->upstreamUp(); }, StartTimeout);
}

quint16 RuntimeRig::port() const
{
    return m_runtime->listenPort();
}

std::unique_ptr<ProtocolClient> RuntimeRig::connect(const QByteArray &login)
{
    return std::make_unique<ProtocolClient>(port(), login);
}

// Counts lines, not matches: a line that matches twice adds one.
int RuntimeRig::count(const QRegularExpression &line) const
{
    return int(std::count_if(m_log.cbegin(), m_log.cend(), [&](const QString &l) { return line.match(l).hasMatch(); }));
}

// Looks at the whole log, so a line from before the call satisfies it at once. To wait for a
// repeat, compare count() with its earlier value.
bool RuntimeRig::waitForLog(const QRegularExpression &line, int timeout)
{
    return QTest::qWaitFor([&] { return count(line) > 0; }, timeout);
}

bool RuntimeRig::waitForServerLog(const QRegularExpression &line, int timeout)
{
    return QTest::qWaitFor(
        [&] {
            return std::any_of(m_serverLog.cbegin(), m_serverLog.cend(),
                               [&](const QString &l) { return line.match(l).hasMatch(); });
        },
        timeout);
}

bool RuntimeRig::waitForStored(int timeout)
{
    return QTest::qWaitFor([this] { return m_store->stats().waiting == 0; }, timeout);
}

}  // namespace TestSupport
