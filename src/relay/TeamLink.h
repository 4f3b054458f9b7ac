// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/DatabaseUrl.h"

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <optional>

namespace Relay {

// What a login was judged against, and what the store says of the user now.
struct UserStamp
{
    QString role;
    qint64 changed = 0;  // users.changed: a new password (or role) changes it
    friend bool operator==(const UserStamp &, const UserStamp &) = default;
};

// Why a session logged in against `was` ends now that the store holds `now`
// (nothing: the user was removed); empty while it stands.
QString whyOutdated(const std::optional<UserStamp> &now, const UserStamp &was);

// The channels a change to what the team shares is announced on, in the
// transaction that makes it (PostgreSQL's NOTIFY; nothing on SQLite, where
// only polling sees another process's change).
inline constexpr char UsersChannel[] = "vantor_users";
inline constexpr char TeamChannel[] = "vantor_team";
// Empty on success (and on SQLite), else the database's error.
QString announceChange(QSqlDatabase &database, const char *channel);

class TeamLinkWorker;

// The running relay's own connection to what the team shares in the store:
// the users (which several relays on one database share) and the team's
// records. It lives on a thread of its own, so that opening the
// connection, a database that answers slowly or not at all, and every query
// run through it keep off the event loop.
//
// Users: read at the start and then polled (users.changed and the names
// and roles), and on PostgreSQL also LISTENed for (UsersChannel), so that a
// change made by another relay or a command on another host is seen within a
// moment; userChanged() tells of each user that is new, changed or gone
// since the read before. While the store cannot be read, nothing changes;
// once it can, what changed meanwhile is told once.
//
// run() takes any job for the link's connection, in order.
class TeamLink final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TeamLink)

public:
    struct Options
    {
        // How often the users are read: where nothing announces a change
        // (SQLite, or PostgreSQL while LISTEN is not set up), and beside
        // LISTEN, where the poll is only a safety net and the connection's
        // check.
        std::chrono::milliseconds usersPoll{1000};
        std::chrono::milliseconds usersPollListening{10000};
        // After a failed attempt, how long jobs are answered "unreachable"
        // at once before the next attempt to connect.
        std::chrono::milliseconds retry{2000};
    };

    TeamLink(const DatabaseUrl &url, const Options &options, QObject *parent = nullptr);
    explicit TeamLink(const DatabaseUrl &url, QObject *parent = nullptr);
    // Waits for the job that is running; those waiting are dropped.
    ~TeamLink() override;

    void start();

    // A job on the link's thread: `database` is its open connection, or null
    // while the store cannot be reached (error says why). What it returns
    // runs on `context`'s thread afterwards, unless context is gone by then.
    using Continuation = std::function<void()>;
    using Job = std::function<Continuation(QSqlDatabase *database, const QString &error)>;
    void run(QObject *context, Job job);

    // Whether a login judged against `stamp` of the user, read at `readAt`
    // (steady ms, see steadyMs()), is out of date: the users read since say
    // otherwise. Empty when it stands, else why it does not.
    QString outdated(const QString &name, const UserStamp &stamp, qint64 readAt) const;

    // The steady clock that orders reads of the users in this process.
    static qint64 steadyMs();

signals:
    // The user's stamp now, or nullopt: the user was removed.
    void userChanged(const QString &name, const std::optional<Relay::UserStamp> &stamp);
    // Another relay or a command has changed the team's records.
    void teamChanged();
    void logged(const QString &line);

private:
    friend class TeamLinkWorker;
    void onUsersRead(const QHash<QString, UserStamp> &users, qint64 readAt);

    QThread m_thread;
    TeamLinkWorker *m_worker = nullptr;
    std::optional<QHash<QString, UserStamp>> m_users;
    qint64 m_usersReadAt = 0;
};

}  // namespace Relay

Q_DECLARE_METATYPE(std::optional<Relay::UserStamp>)
