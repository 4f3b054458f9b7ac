// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/RelayRig.h"

#include "relay/Commands.h"
#include "relay/Store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

namespace TestSupport {

namespace {

constexpr int ClusterCommandTimeoutMs = 60000;

// The cluster's directory, from the socket directory in its URL.
QString clusterDir(const Relay::DatabaseUrl &url)
{
    return url.host;
}

// Gives an empty string on success, otherwise a message with the script's output;
// takeDatabaseAway() and bringDatabaseBack() pass it on unchanged.
QString runCluster(const QString &action, const QString &dir)
{
    QProcess process;
    // With stderr merged into stdout, the one readAll() below puts both into the failure message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(VANTOR_PG_CLUSTER), {action, dir});
    // A test may block here: it is what the test is about.
    if (!process.waitForFinished(ClusterCommandTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QStringLiteral("pg-cluster %1 failed: %2").arg(action, QString::fromLocal8Bit(process.readAll()));
    return {};
}

}  // namespace

// Fills the global data table, so it belongs in a test's initTestCase_data(); the whole test then
// runs once per row, and forCurrentBackend() reads the row's value from the same "backend" column.
void RelayRig::addBackendRows()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("sqlite") << Backend::SQLite;
    QTest::newRow("postgresql") << Backend::PostgreSQL;
}

std::unique_ptr<RelayRig> RelayRig::forCurrentBackend()
{
    QFETCH_GLOBAL(Backend, backend);
    return std::make_unique<RelayRig>(backend);
}

// A constructor cannot return an error, so a failure is left in m_unavailable for the test to look
// at before using the rig. Only a missing PostgreSQL variable also sets m_skipped; a URL that does
// not parse or a database that cannot be emptied counts as a failure.
RelayRig::RelayRig(Backend backend)
    : m_backend(backend)
{
    // Commands run through run() get this value as their clock, so time stands still for them
    // until it is changed.
    now = QDateTime::currentDateTime();
    if (!m_dir.isValid()) {
        m_unavailable = QStringLiteral("no scratch folder");
        return;
    }
    if (backend == Backend::SQLite) {
        // SQLite creates a missing database file but not a missing folder.
        QDir(m_dir.path()).mkdir(QStringLiteral("store"));
        m_url = *Relay::parseDatabaseUrl(QStringLiteral("sqlite://%1/store/relay.db").arg(m_dir.path())).url;
    } else {
        const QString text = qEnvironmentVariable(PostgresUrlVariable);
        if (text.isEmpty()) {
            m_skipped = true;
            m_unavailable =
                QStringLiteral("%1 is not set (scripts/test sets it)").arg(QLatin1String(PostgresUrlVariable));
            return;
        }
        const Relay::DatabaseUrlParse parsed = Relay::parseDatabaseUrl(text);
        if (!parsed.url) {
            m_unavailable = QStringLiteral("%1: %2").arg(QLatin1String(PostgresUrlVariable), parsed.error);
            return;
        }
        m_url = *parsed.url;
        // Every test starts from an empty database.
        const QString name = QStringLiteral("rig-reset");
        {
            // The handle and the query live in this inner scope because removeDatabase() needs
            // every user of the connection gone; otherwise Qt warns that it is still in use.
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            database.setHostName(m_url.host);
            // -1 stands for a URL without a port; the driver then uses its default.
            if (m_url.port != -1)
                database.setPort(m_url.port);
            database.setUserName(m_url.user);
            database.setDatabaseName(m_url.databaseName);
            QSqlQuery query(database);
            // The conditions run in order and stop at the first failure. Raising the message level
            // first silences the notices that a cascading drop sends about the objects it takes
            // along. The schema has to be created again, as later tables go into it.
            if (!database.open() || !query.exec(QStringLiteral("SET client_min_messages = warning"))
                || !query.exec(QStringLiteral("DROP SCHEMA public CASCADE"))
                || !query.exec(QStringLiteral("CREATE SCHEMA public"))) {
                m_unavailable = QStringLiteral("cannot empty the PostgreSQL database: %1 %2")
                                    .arg(database.lastError().text(), query.lastError().text());
            }
        }
        QSqlDatabase::removeDatabase(name);
    }

    QFile config(configPath());
    if (!config.open(QIODevice::WriteOnly)) {
        m_unavailable = QStringLiteral("cannot write %1").arg(configPath());
        return;
    }
    const QString database = backend == Backend::SQLite
        ? QStringLiteral("sqlite://%1").arg(m_url.path)
        : QStringLiteral("postgresql://%1@/%2?host=%3").arg(m_url.user, m_url.databaseName, m_url.host);
    // The TOTP key in the scratch folder whatever the store, never the
    // system's default place.
    config.write(QStringLiteral("[server]\nport = 23073\nname = \"%2\"\n[listen]\nport = 23074\n"
                                "[store]\ndatabase = \"%1\"\ntotp_key_file = \"%3\"\n"
                                "[roles.moderator]\ndeny = [\"SHUTDOWN\"]\n"
                                "[roles.guarded]\nrequire_totp = true\n")
                     .arg(database, QLatin1String(ServerName), m_dir.filePath(QStringLiteral("totp.key")))
                     .toUtf8());
}

QString RelayRig::configPath() const
{
    return m_dir.filePath(QStringLiteral("relay.toml"));
}

QString RelayRig::passwordFile(const QByteArray &password) const
{
    // Shared by all rigs in the process and raised on each call, so a later password never
    // overwrites the file of an earlier one.
    static int counter = 0;
    const QString path = m_dir.filePath(QStringLiteral("password-%1").arg(++counter));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        // Narrowed to the owner before the password is written, not after, so the content is at no
        // time open to other users.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(password + '\n');
    }
    return path;
}

// Runs the command inside the test process. Each password prompt takes the next entry of
// typedPasswords, whatever the prompt says; once they are used up the prompt gets nothing, as if
// no one had typed.
RelayRig::Output RelayRig::run(const QStringList &arguments, const QStringList &typedPasswords) const
{
    Output output;
    QTextStream out(&output.out);
    QTextStream err(&output.err);
    QStringList answers = typedPasswords;
    Relay::CommandIo io{out, err,
                        [&answers](const QString &) -> std::optional<QByteArray> {
                            if (answers.isEmpty())
                                return std::nullopt;
                            return answers.takeFirst().toLocal8Bit();
                        },
                        [this] { return now; }};
    // The program name goes in front and the rig's configuration at the end, so callers pass just
    // the command and its own arguments.
    output.code = Relay::runCommand(QStringList{QStringLiteral("vantor-admin-relay")} + arguments
                                        + QStringList{QStringLiteral("--config"), configPath()},
                                    io);
    // The streams buffer their text; without the flushes the returned strings could lack the last
    // of it.
    out.flush();
    err.flush();
    return output;
}

QString RelayRig::takeDatabaseAway()
{
    if (m_backend == Backend::PostgreSQL)
        return runCluster(QStringLiteral("stop"), clusterDir(m_url));
    // Another process's long write transaction: every writer but it gets
    // SQLITE_BUSY once its busy time-out has passed.
    m_lock = std::make_unique<Relay::StoreConnection>(m_url, QStringLiteral("rig-lock"));
    if (!m_lock->isOpen())
        return m_lock->error();
    // The transaction belongs to the connection, not to this query, so the lock outlasts the
    // function and holds until bringDatabaseBack() commits.
    QSqlQuery query(m_lock->database());
    if (!query.exec(QStringLiteral("BEGIN EXCLUSIVE")))
        return query.lastError().text();
    return {};
}

// With SQLite this needs a takeDatabaseAway() that succeeded before it, as it works on the
// connection kept in m_lock.
QString RelayRig::bringDatabaseBack()
{
    if (m_backend == Backend::PostgreSQL)
        return runCluster(QStringLiteral("start"), clusterDir(m_url));
    {
        // The query has to be gone before m_lock is reset, since it uses that connection. If the
        // commit fails, m_lock is kept.
        QSqlQuery query(m_lock->database());
        if (!query.exec(QStringLiteral("COMMIT")))
            return query.lastError().text();
    }
    m_lock.reset();
    return {};
}

}  // namespace TestSupport
