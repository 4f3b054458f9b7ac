// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/Clock.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <deque>
#include <optional>

namespace Relay {

// The status requests ("REFRESH") the relay has sent the game server, oldest
// first, and who waits for each answer. The server answers them in order, so
// a block answers the oldest. Those who ask while one is on its way share it,
// unless it is late (past lateAnswer on the clock): then the server is behind
// and is not sent a second one; the askers are answered from the held block.
// The owner sends the requests, answers the askers and wakes this at
// nextLate(); this only keeps the book.
class StatusRequests final
{
    Q_DISABLE_COPY_MOVE(StatusRequests)

public:
    // A session waiting for an answer; gone when it has closed since.
    using Asker = QPointer<QObject>;

    enum class Ask {
        Joined,    // the request on its way answers this asker too
        Send,      // nothing is on its way: send one, then sent()
        FromHeld,  // the one on its way is late: answer from the held block
    };

    StatusRequests(const Clock &clock, std::chrono::milliseconds lateAnswer);

    bool isEmpty() const { return m_requests.empty(); }
    // What to do for an admin who asks: joins the newest request in time.
    Ask ask(QObject *asker);
    // A request has gone upstream, for this asker or none (the relay's own poll).
    void sent(QObject *asker);
    // The requests that have turned late by now: their askers, to be
    // answered from the held block. The requests stay until answered.
    QList<Asker> takeLate();
    // When the oldest request not yet late turns late, ms since the epoch.
    std::optional<qint64> nextLate() const;
    // A block came: the oldest request's askers, to be answered with it.
    // Empty also when nobody asked for it.
    QList<Asker> answered();
    // The server is gone: every asker still waiting, to be answered from the
    // held block, and nothing on its way any more.
    QList<Asker> dropAll();

private:
    struct Request
    {
        qint64 sentAt = 0;
        QList<Asker> askers;  // an admin asking twice is answered twice
        bool late = false;
    };

    bool isLate(const Request &request) const;

    const Clock &m_clock;
    std::chrono::milliseconds m_lateAnswer;
    std::deque<Request> m_requests;
};

}  // namespace Relay
