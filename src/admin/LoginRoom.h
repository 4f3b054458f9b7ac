// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/ServerSession.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <chrono>

namespace Admin {

// The part of an address that counts as one client: an IPv4 address whole,
// an IPv6 address by its /64 network, which one host commonly holds entire.
QByteArray addressGroup(const QHostAddress &address);

// Where a server's new connections wait until they have logged in. It listens,
// takes each connection in, and hands the first line (the login) to its owner,
// who answers with admit() or turnAway(), at once or later (a slow password
// check). Lines that follow the login wait for that answer.
//
// The room holds at most `capacity` connections that have not been answered,
// at most `perAddress` of them from one address group, and closes one that
// sends no login line within the time-out. When a newcomer finds no room, the
// connection that has been silent longest (from the newcomer's own address
// when that is what is full) is closed to make room: the newest connection is
// the likeliest to be a client that sends its password at once, and squatters
// that reconnect the moment they are closed only push each other out. Only
// when every place is held by a login being judged is the newcomer turned away.
// Connections are taken in one per turn of the event loop, so the login line
// of one that came in is read before a burst behind it can push it out.
class LoginRoom final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginRoom)

public:
    static constexpr qsizetype DefaultCapacity = 16;
    static constexpr qsizetype DefaultPerAddress = 4;
    static constexpr std::chrono::milliseconds DefaultLoginTimeout{10000};

    struct Options
    {
        qsizetype capacity = DefaultCapacity;
        qsizetype perAddress = DefaultPerAddress;
        // perAddress counts only the silent: a client that has sent its login
        // line is being judged, not squatting, and a team behind one address
        // (a tunnel) logs in at once. `capacity` still counts them all.
        bool perAddressSilentOnly = false;
        std::chrono::milliseconds loginTimeout = DefaultLoginTimeout;
        // Said to a connection closed for want of room; empty: nothing.
        QByteArray crowdedLine;
        ServerSession::Limits limits;
    };

    enum class Drop {
        Crowded,         // a newcomer, every place held by a login being judged
        AddressCrowded,  // the same, among those from its address
        MadeRoom,        // the longest silent, closed for a newcomer
        TimedOut,        // no login line in time
        LineTooLong,     // a login line over the limit
    };
    Q_ENUM(Drop)

    explicit LoginRoom(const Options &options, QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port);
    void stopListening();  // those already in keep their place
    QString errorString() const { return m_server.errorString(); }
    QHostAddress serverAddress() const { return m_server.serverAddress(); }
    quint16 serverPort() const { return m_server.serverPort(); }

    // Connections that have come in and not been answered.
    qsizetype waiting() const;

    // The session leaves the room for `owner` (its new parent); the lines that
    // followed its login come from lineReceived(), from the event loop on.
    // False if it has gone in the meantime.
    bool admit(ServerSession *session, QObject *owner);
    // Says the line and closes; the session stays with the room until closed.
    void turnAway(ServerSession *session, const QByteArray &line);

signals:
    void arrived(Admin::ServerSession *session);
    // The owner must answer with admit() or turnAway().
    void loginReceived(Admin::ServerSession *session, const QByteArray &line);
    void dropped(Admin::ServerSession *session, Admin::LoginRoom::Drop reason);
    // A connection of the room has closed; the session is deleted later.
    void left(Admin::ServerSession *session);

private:
    enum class State {
        Silent,    // no login line yet
        Deciding,  // its login line is with the owner
        Leaving,   // turned away or dropped, closing
    };

    struct Guest
    {
        ServerSession *session;
        QByteArray group;
        State state;
    };

    void scheduleTake();
    void takeConnection();
    void welcome(QTcpSocket *socket);
    void onLine(ServerSession *session, const QByteArray &line);
    void onTimeout(ServerSession *session);
    void onClosed(ServerSession *session);
    void drop(Guest &guest, Drop reason);
    Guest *find(ServerSession *session);
    ServerSession *oldestSilent(const QByteArray *group) const;
    qsizetype count(const QByteArray *group) const;
    qsizetype countSilent(const QByteArray &group) const;

    Options m_options;
    QTcpServer m_server;
    QList<Guest> m_guests;  // oldest first
    bool m_takeScheduled = false;
};

}  // namespace Admin
