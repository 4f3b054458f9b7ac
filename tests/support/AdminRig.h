// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/AdminClient.h"
#include "admin/AdminConnection.h"
#include "admin/AdminView.h"

#include <QStringList>

namespace TestSupport {

class LoopbackPeer;

// Tests compare what went wrong by kind; the texts are tested once, in
// tst_connection_error.
using ErrorKind = Admin::ConnectionError::Kind;
using ErrorKinds = QList<ErrorKind>;

// A view that records what the admin connection does to the window.
class RecordingView final : public Admin::AdminView
{
public:
    QString host = QStringLiteral("127.0.0.1");
    QString port;
    QString pass;

    QStringList console;
    QStringList errors;     // every error shown, by its text
    ErrorKinds errorKinds;  // the connection's errors among them
    QList<Admin::DecodedBlock> blocks;
    QString connectCaption = QStringLiteral("Connect");
    bool refreshEnabled = false;
    bool shutdownEnabled = false;

    bool onlineLook() const
    {
        return connectCaption == QStringLiteral("Disconnect") && refreshEnabled && shutdownEnabled;
    }
    bool offlineLook() const
    {
        return connectCaption == QStringLiteral("Connect") && !refreshEnabled && !shutdownEnabled;
    }

    QString hostText() const override { return host; }
    QString portText() const override { return port; }
    QString passText() const override { return pass; }
    void appendConsoleLine(const QString &line) override { console.append(line); }
    void setConnectCaption(const QString &caption) override { connectCaption = caption; }
    void setRefreshEnabled(bool enabled) override { refreshEnabled = enabled; }
    void setShutdownEnabled(bool enabled) override { shutdownEnabled = enabled; }
    void applyBlock(const Admin::DecodedBlock &block) override { blocks.append(block); }
    void showError(const QString &error) override { errors.append(error); }
    void showConnectionError(const Admin::ConnectionError &error) override
    {
        errors.append(error.text);
        errorKinds.append(error.kind);
    }
};

// The admin connection wired the way the window wires it, without a window.
struct AdminRig
{
    static constexpr int ConnectTimeoutMs = 5000;

    RecordingView view;
    Admin::AdminClient client;
    TRefreshBlock block{};
    Admin::AdminConnection connection{view, client, block};

    AdminRig()
    {
        QObject::connect(&client, &Admin::AdminClient::connected, &connection,
                         &Admin::AdminConnection::ClientConnected);
        QObject::connect(&client, &Admin::AdminClient::disconnected, &connection,
                         &Admin::AdminConnection::ClientDisconnected);
    }

    // Runs the poll tick, as the 500 ms timer would.
    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            connection.TimerTimer();
    }
};

// Clicks Connect on a rig aimed at 127.0.0.1:port and waits for the online
// look; the event loop runs meanwhile.
bool connectRig(AdminRig &rig, quint16 port, const QString &pass = QStringLiteral("pw"));

// The same against a LoopbackPeer, and then until the peer has the password
// line: the peer has taken the connection, so what the test sends reaches
// the console.
bool connectRig(AdminRig &rig, LoopbackPeer &peer, const QString &pass = QStringLiteral("pw"));

}  // namespace TestSupport
