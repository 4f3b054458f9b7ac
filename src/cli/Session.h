// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/AdminClient.h"
#include "admin/ConnectionError.h"
#include "admin/ProtocolReader.h"
#include "admin/RefreshBlock.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// One admin connection for the command-line client, over the console's own
// AdminClient: the password as the first line, the farewell as the last
// whenever we end the connection, and the server's lines taken as they
// arrive (there is no poll tick here). A "REFRESH" line and the block after
// it come out as blockReceived(); no line is taken while a block is pending.
class Session final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Session)

public:
    struct Target
    {
        QString host;
        quint16 port = 0;
        // Bounds connecting and each status block.
        std::chrono::milliseconds timeout{};
    };

    Session(const Target &target, const QByteArray &password, QObject *parent = nullptr);

    void open();
    bool sendLine(const QByteArray &line);
    // Sends "REFRESH"; from here the status block has the time-out to arrive.
    void requestStatus();
    // Ends the connection (with the farewell when it is open) or the attempt;
    // nothing is reported after this but left().
    void leave();

signals:
    void loggedIn();                            // connected, password sent
    void lineReceived(const QByteArray &line);  // neither "REFRESH", the empty line nor the rejection
    void blockReceived(const TRefreshBlock &block);
    void rejected(const QByteArray &line);            // the password was refused
    void lineTooLong(const QString &error);           // skipped; the lines after it still come
    void failed(int exitCode, const QString &error);  // could not connect, lost, or timed out
    void serverClosed(const QString &error);          // closed in order, every line before it delivered
    void left();  // after leave(), once what was sent has gone out (or the grace for it is over)

private:
    void onConnected();
    void onDisconnected();
    void takeInput();
    void fail(const Admin::ConnectionError &error);
    void reportLeft();

    Target m_target;
    QByteArray m_password;
    AdminClient m_client;
    TRefreshBlock m_block{};
    Admin::ProtocolReader m_reader{m_client, m_block};
    QTimer m_connectTimer;
    bool m_leaving = false;
    bool m_left = false;
};
