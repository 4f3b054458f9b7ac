// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

namespace Relay {

// An admin logged in to the relay right now.
struct AdminSession
{
    QString name;
    QString role;
    QString address;   // where from, address:port
    qint64 since = 0;  // ms since 1970 UTC
};

// What the running relay offers to the parts that act on their own (timed
// lines, alerts, the local control channel) without knowing how the
// connections are kept. The relay's runtime implements it.
class RelayActions : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Sends one line upstream as from `sender` (an admin's name, or
    // "schedule:NAME"): stored and audited with that name, and shown to the
    // logged-in admins as "<sender>: <line>". False, and nothing is queued,
    // while the game server is unreachable.
    virtual bool sendAs(const QString &sender, const QByteArray &line) = 0;
    // The game server's admin seat is held right now.
    virtual bool upstreamUp() const = 0;
    // Names (raw bytes) in the newest status block; empty before the first.
    virtual QList<QByteArray> currentPlayers() const = 0;
    // A status block has arrived since the relay started.
    virtual bool hasStatus() const = 0;
    // Who is logged in, in the order they logged in (by default: nobody).
    virtual QList<AdminSession> sessions() const;
    // Ends the user's open sessions at once, telling them why; returns how
    // many (by default: none, there are none).
    virtual int endSessions(const QString &name, const QString &why);
    // Reads again the files that are renewed while the relay runs (the web
    // console's certificate and key) on SIGHUP, without dropping a
    // connection; what cannot be read is logged and the old kept, and false
    // returned (by default: true, there are none).
    virtual bool reloadFiles();

signals:
    void serverLine(const QByteArray &line);               // every line from the game server, in order
    void statusArrived(const QList<QByteArray> &players);  // every status block, asked for or polled
    void upstreamChanged(bool up);
    // A player on the team's watch list has joined (a status block or a join line).
    void watchedPlayerJoined(const QByteArray &name, const QString &reason);
    // An admin's (or a schedule's) line as it went upstream, shown to the others as "<sender>: <line>".
    void commandRelayed(const QString &sender, const QByteArray &line);
};

}  // namespace Relay
