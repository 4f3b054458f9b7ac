// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/TeamLink.h"

#include "relay/Store.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <chrono>
#include <memory>

// Keeps one connection to the team's store on a worker thread and tells the owner's thread what
// changed there. Jobs given to the link are queued to the worker, which opens the connection when
// needed, runs the job and posts its continuation back to the caller's context. Beside the jobs a
// timer, and on PostgreSQL also notifications, make the worker read the users; a list that differs
// from the last one sent is posted to the link, which compares it with the list it holds and
// signals each difference. The connection's state stays with the worker and the users' list with
// the link, so queued calls take the place of locks.
QString Relay::announceChange(QSqlDatabase &database, const char *channel)
{
    if (database.driverName() != QLatin1String("QPSQL"))
        return {};
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("NOTIFY %1").arg(QLatin1String(channel))))
        return query.lastError().text();
    return {};
}

// Milliseconds that setting the wall clock does not move; only their order within this process
// means anything, so they are not for storing.
qint64 Relay::TeamLink::steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace Relay {

// The link's side on its own thread: the connection, the poll and the
// notifications, and the jobs in the order they came.
class TeamLinkWorker final : public QObject
{
public:
    TeamLinkWorker(const DatabaseUrl &url, const TeamLink::Options &options, TeamLink *link)
        : m_url(url)
        , m_options(options)
        , m_link(link)
    {
    }

    // Runs while m_poll still exists: child objects are deleted later, in QObject's own
    // destructor, so close() may still set its interval.
    ~TeamLinkWorker() override { close(); }

    void start()
    {
        // Made here and not in the constructor, because a timer must be started on the thread it
        // belongs to, and this runs on the worker's.
        m_poll = new QTimer(this);
        connect(m_poll, &QTimer::timeout, this, &TeamLinkWorker::pollUsers);
        m_poll->start(m_options.usersPoll);
        pollUsers();
    }

    // The job runs even when the store cannot be reached, with a null database and the reason, so
    // that its caller still gets an answer. An empty continuation means there is nothing to hand
    // back.
    void run(const QPointer<QObject> &context, const TeamLink::Job &job)
    {
        QString error;
        QSqlDatabase *database = open(&error);
        TeamLink::Continuation then = job(database, error);
        if (then && context)
            QMetaObject::invokeMethod(context.data(), std::move(then), Qt::QueuedConnection);
        // A job may find the connection dead; noticing it here starts the retry wait now instead
        // of handing the next job a closed database.
        if (database && !database->isOpen())
            lost(QStringLiteral("the connection closed"));
    }

private:
    void log(const QString &line)
    {
        QMetaObject::invokeMethod(
            m_link, [link = m_link, line] { emit link->logged(line); }, Qt::QueuedConnection);
    }

    // The open connection, opened again after a failure once the retry time
    // has passed; null (and why) otherwise.
    QSqlDatabase *open(QString *error)
    {
        if (m_connection && m_url.kind == DatabaseUrl::Kind::SQLite && fileIdentity(m_url.path) != m_file) {
            // Deleted or replaced under the connection: what it reads is no
            // longer what the team's relays and commands write.
            close();
        }
        if (m_connection)
            return &m_database;
        // With a retry of 2000 ms, a job 500 ms after a failed attempt gets the last error at
        // once, while one after 2100 ms tries to connect again. This keeps a queue of jobs from
        // each waiting out a connection attempt.
        if (m_sinceAttempt.isValid() && !m_sinceAttempt.hasExpired(m_options.retry.count())) {
            *error = m_error;
            return nullptr;
        }
        m_sinceAttempt.start();
        // Taken before opening: if the file is replaced in between, the next call sees a different
        // identity and reopens, instead of taking the old file for the new one.
        if (m_url.kind == DatabaseUrl::Kind::SQLite)
            m_file = fileIdentity(m_url.path);
        auto connection = std::make_unique<StoreConnection>(m_url, uniqueConnectionName(QStringLiteral("team")),
                                                            StoreConnection::Opening::MustExist);
        if (!connection->isOpen()) {
            failed(connection->error());
            *error = m_error;
            return nullptr;
        }
        m_connection = std::move(connection);
        m_database = m_connection->database();
        listen();
        // A non-empty m_error marks a store that was away, so the first successful open logs
        // nothing and announces no change.
        if (!m_error.isEmpty()) {
            log(QStringLiteral("the store can be read again: user changes and the team's records are followed"));
            m_error.clear();
            // What changed while it was away is read now, not at the next poll.
            QTimer::singleShot(0, this, &TeamLinkWorker::pollUsers);
            QMetaObject::invokeMethod(
                m_link, [link = m_link] { emit link->teamChanged(); }, Qt::QueuedConnection);
        }
        return &m_database;
    }

    // Both subscriptions must succeed for the slower poll to be used. With the default options
    // that is 10000 ms instead of 1000 ms; with one channel missing the short interval stays.
    // m_poll is still null if a job queued before start() opens the connection.
    void listen()
    {
        m_listening = false;
        QSqlDriver *driver = m_database.driver();
        if (m_url.kind == DatabaseUrl::Kind::PostgreSQL && driver
            && driver->hasFeature(QSqlDriver::EventNotifications)) {
            connect(driver, &QSqlDriver::notification, this,
                    [this](const QString &name, QSqlDriver::NotificationSource, const QVariant &) {
                        if (name == QLatin1String(UsersChannel))
                            pollUsers();
                        else if (name == QLatin1String(TeamChannel))
                            QMetaObject::invokeMethod(
                                m_link, [link = m_link] { emit link->teamChanged(); }, Qt::QueuedConnection);
                    });
            m_listening = driver->subscribeToNotification(QLatin1String(UsersChannel))
                && driver->subscribeToNotification(QLatin1String(TeamChannel));
            if (!m_listening)
                log(QStringLiteral("cannot LISTEN for the other relays' changes (%1); polling every %2 ms instead")
                        .arg(driver->lastError().text())
                        .arg(m_options.usersPoll.count()));
        }
        if (m_poll)
            m_poll->setInterval(m_listening ? m_options.usersPollListening : m_options.usersPoll);
    }

    // Logs only on the step from working to failing: three failed attempts in a row give one line.
    // m_error doubles as that state, so it must not stay empty, hence the fallback text.
    void failed(const QString &why)
    {
        if (m_error.isEmpty())
            log(QStringLiteral("cannot read the store for user changes and the team's records (%1); trying again "
                               "every %2 ms")
                    .arg(why.simplified())
                    .arg(m_options.retry.count()));
        m_error = why.simplified();
        if (m_error.isEmpty())
            m_error = QStringLiteral("the store cannot be reached");
    }

    void lost(const QString &why)
    {
        close();
        m_sinceAttempt.start();
        failed(why);
    }

    void close()
    {
        // The handle goes before the connection that owns it, so that no copy of it is left in use
        // when the connection is removed.
        m_database = QSqlDatabase();
        m_connection.reset();
        m_listening = false;
        if (m_poll)
            m_poll->setInterval(m_options.usersPoll);
    }

    void pollUsers()
    {
        QString error;
        QSqlDatabase *database = open(&error);
        if (!database)
            return;
        // Taken before the query, so the list is at least as new as this time. Taken afterwards,
        // it could make the list seem newer than a login read that it does not include.
        const qint64 readAt = TeamLink::steadyMs();
        QHash<QString, UserStamp> stamps;
        {
            // Never an empty list for a failed read: that would end every session.
            QSqlQuery query(*database);
            if (!database->isOpen() || !query.exec(QStringLiteral("SELECT name, role, changed FROM users"))) {
                const QString why = query.lastError().text().trimmed();
                query.finish();
                lost(why.isEmpty() ? QStringLiteral("the connection is closed") : why);
                return;
            }
            while (query.next())
                stamps.insert(query.value(0).toString(), {query.value(1).toString(), query.value(2).toLongLong()});
        }
        // m_sent tells "nothing sent yet" from "an empty list sent": without it a first read of an
        // empty users table would equal the default m_lastSent and the link would never get a
        // list.
        if (m_sent && stamps == m_lastSent)
            return;
        m_sent = true;
        m_lastSent = stamps;
        QMetaObject::invokeMethod(
            m_link, [link = m_link, stamps, readAt] { link->onUsersRead(stamps, readAt); }, Qt::QueuedConnection);
    }

    DatabaseUrl m_url;
    TeamLink::Options m_options;
    TeamLink *m_link;
    std::unique_ptr<StoreConnection> m_connection;
    QSqlDatabase m_database;  // m_connection's, while it is open
    FileIdentity m_file;
    bool m_listening = false;
    QTimer *m_poll = nullptr;
    QElapsedTimer m_sinceAttempt;
    QString m_error;  // while the store cannot be reached
    QHash<QString, UserStamp> m_lastSent;
    bool m_sent = false;
};

}  // namespace Relay

// The worker gets no parent, since an object with a parent cannot be moved to another thread; its
// deletion is tied to the thread's finish instead.
Relay::TeamLink::TeamLink(const DatabaseUrl &url, const Options &options, QObject *parent)
    : QObject(parent)
    , m_worker(new TeamLinkWorker(url, options, this))
{
    qRegisterMetaType<std::optional<Relay::UserStamp>>();
    m_thread.setObjectName(QStringLiteral("team link"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
}

Relay::TeamLink::TeamLink(const DatabaseUrl &url, QObject *parent)
    : TeamLink(url, Options{}, parent)
{
}

Relay::TeamLink::~TeamLink()
{
    if (m_thread.isRunning()) {
        // The worker is deleted on its own thread as the thread finishes.
        m_thread.quit();
        m_thread.wait();
    } else {
        // A thread that was never started does not emit finished(), so the deleteLater() connected
        // to it would not run.
        delete m_worker;
    }
}

void Relay::TeamLink::start()
{
    m_thread.start();
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->start(); }, Qt::QueuedConnection);
}

// Returns at once. A job given before start() waits in the worker's queue until the thread runs.
void Relay::TeamLink::run(QObject *context, Job job)
{
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, context = QPointer<QObject>(context), job = std::move(job)] { worker->run(context, job); },
        Qt::QueuedConnection);
}

// Only a list read later than the login's own read can speak against it. With a list read at 5000,
// a login read at 5200 stands unexamined, while one read at 4900 is compared with the list. Before
// the first list everything stands.
QString Relay::TeamLink::outdated(const QString &name, const UserStamp &stamp, qint64 readAt) const
{
    if (!m_users || readAt >= m_usersReadAt)
        return {};
    const auto now = m_users->constFind(name);
    return whyOutdated(now == m_users->cend() ? std::nullopt : std::optional(*now), stamp);
}

QString Relay::whyOutdated(const std::optional<UserStamp> &now, const UserStamp &was)
{
    if (!now)
        return QStringLiteral("you were removed from the relay's users");
    // Compared before `changed`, which a new role moves as well; the other way round a role change
    // would be reported as a new password.
    if (now->role != was.role)
        return QStringLiteral("your role was changed");
    if (now->changed != was.changed)
        return QStringLiteral("your password was changed");
    return {};
}

void Relay::TeamLink::onUsersRead(const QHash<QString, UserStamp> &users, qint64 readAt)
{
    // The new list is in place before any signal goes out, so a slot that calls outdated() is
    // judged on it. The first list only fills m_users, as there is nothing to compare it with.
    const std::optional<QHash<QString, UserStamp>> before = std::exchange(m_users, users);
    m_usersReadAt = readAt;
    if (!before)
        return;
    // From {ann, bob} to {bob with a new stamp, cid}, this loop tells of ann with nullopt and the
    // next one of bob and cid with their stamps.
    for (auto user = before->cbegin(); user != before->cend(); ++user) {
        if (!users.contains(user.key()))
            emit userChanged(user.key(), std::nullopt);
    }
    for (auto user = users.cbegin(); user != users.cend(); ++user) {
        const auto was = before->constFind(user.key());
        if (was == before->cend() || *was != user.value())
            emit userChanged(user.key(), user.value());
    }
}
