// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/*
 * The relay's local control channel: a Unix socket in its state directory,
 * for `vantor-admin-relay schedule list|run`, `who` and the `user` commands
 * (which end a changed user's sessions) on the same machine. It is not
 * the admin port and speaks nothing of the admin protocol.
 *
 * The socket is its owner's alone (no access for group and others), and each
 * connection's peer is checked (SO_PEERCRED): only the relay's own user and
 * root are answered.
 * A client sends one request line and reads the answer until the relay
 * closes the connection:
 *
 *     request = ("list" / "run " NAME / "who" / "end " USER SP WHY) LF
 *                                                ; at most 1024 bytes
 *     answer  = "OK" LF *(json-object LF)        ; list: one object per schedule,
 *                                                ; who: one per admin logged in,
 *                                                ; end: {"ended": N}
 *             / "ERROR " text LF
 */

#include "relay/Config.h"

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace Relay {

class RelayActions;
class Scheduler;

// Where the socket of the relay run with this configuration is, most likely
// first: $STATE_DIRECTORY (systemd's StateDirectory=) when set, the SQLite
// database's folder, and /var/lib/vantor-admin-relay. The file is named
// after the configuration file ("relay.toml" gives "relay.sock"), so that
// relays of one host sharing a folder do not meet.
QStringList controlSocketCandidates(const Config &config);

class ControlServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControlServer)

public:
    ControlServer(Scheduler &scheduler, RelayActions &actions, std::function<void(const QString &)> log,
                  QObject *parent = nullptr);

    // Listens at path (a stale socket file there is replaced); false with
    // *error when it cannot.
    bool listen(const QString &path, QString *error);
    QString path() const { return m_server.fullServerName(); }

private:
    void onConnection();
    QByteArray answer(const QByteArray &request, const QString &peer);

    Scheduler &m_scheduler;
    RelayActions &m_actions;
    std::function<void(const QString &)> m_log;
    QLocalServer m_server;
    int m_open = 0;
};

// The client side: sends one request to the relay of `config` and returns
// the answer's lines after "OK"; false with *error otherwise (nothing
// listening, not allowed, an ERROR answer). Runs a local event loop with a
// time-out: it is for the one-shot commands, never for the relay.
bool controlRequest(const Config &config, const QByteArray &request, QList<QByteArray> *lines, QString *error);

}  // namespace Relay
