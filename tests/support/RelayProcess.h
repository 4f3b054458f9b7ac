// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/RelayRig.h"

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace TestSupport {

// `vantor-admin-relay run` as a separate process, with a fresh SQLite store
// in a scratch folder (the RelayRig's), in front of a game server on
// 127.0.0.1, listening for admins on a free port of 127.0.0.1. Users are
// added with the relay's own command, in-process. Its log (stderr) is
// collected line by line as it comes.
class RelayProcess final
{
    Q_DISABLE_COPY_MOVE(RelayProcess)

public:
    static constexpr int StartTimeout = 10000;  // ms

    explicit RelayProcess(const QString &program);
    ~RelayProcess();  // kills a relay still running

    QString unavailable() const { return m_rig.unavailable(); }
    RelayRig &rig() { return m_rig; }

    // The configuration: the game server's port and the relay's own
    // password for it, status polls, and more TOML appended as it is.
    bool configure(quint16 serverPort, const QByteArray &serverPassword, int pollSeconds = 0,
                   const QString &moreToml = {});
    bool addUser(const QString &name, const QString &role, const QString &password);

    // Starts the relay and waits until it listens.
    bool start();
    quint16 port() const { return m_port; }
    QProcess &process() { return m_process; }

    const QStringList &log() const { return m_log; }
    int count(const QRegularExpression &line) const;  // log lines that match somewhere
    bool waitForLog(const QRegularExpression &line, int timeout = StartTimeout);

private:
    void onOutput();

    QString m_program;
    RelayRig m_rig{RelayRig::Backend::SQLite};
    QProcess m_process;
    QStringList m_log;
    QByteArray m_pending;
    quint16 m_port = 0;
};

}  // namespace TestSupport
