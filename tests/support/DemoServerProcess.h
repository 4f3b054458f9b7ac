// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace TestSupport {

// The demo game server executable, started on a free port of 127.0.0.1 with
// its match standing still (tick 0); its log lines collected as they come.
class DemoServerProcess final
{
    Q_DISABLE_COPY_MOVE(DemoServerProcess)

public:
    static constexpr int StartTimeout = 10000;  // ms

    struct Options
    {
        QString program;  // the executable's path
        quint32 seed = 0;
        QString password;
    };

    explicit DemoServerProcess(Options options);
    ~DemoServerProcess();  // kills a server still running

    // Starts the server and waits until it logs where it listens. Extra
    // arguments come last, so they win over the defaults.
    bool start(const QStringList &extraArguments = {});

    quint16 port() const;  // 0 until started
    QProcess &process();
    const QStringList &log() const;
    bool logged(const QString &line) const;
    bool logged(const QRegularExpression &line) const;  // a whole line, for lines naming a client's port

private:
    void onOutput();

    Options m_options;
    QProcess m_process;
    QStringList m_log;
    QByteArray m_pending;  // an unfinished log line
    quint16 m_port = 0;
};

}  // namespace TestSupport
