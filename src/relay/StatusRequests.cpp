// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/StatusRequests.h"

namespace Relay {

StatusRequests::StatusRequests(const Clock &clock, std::chrono::milliseconds lateAnswer)
    : m_clock(clock)
    , m_lateAnswer(lateAnswer)
{
}

StatusRequests::Ask StatusRequests::ask(QObject *asker)
{
    if (m_requests.empty())
        return Ask::Send;
    // The request sent last is the last to turn late, so the older ones need no look.
    Request &newest = m_requests.back();
    // takeLate() may not have run yet, so the clock is asked too, not just the flag.
    if (newest.late || isLate(newest))
        return Ask::FromHeld;
    newest.askers.append(asker);
    return Ask::Joined;
}

void StatusRequests::sent(QObject *asker)
{
    Request request;
    request.sentAt = m_clock.nowMs();
    if (asker)
        request.askers.append(asker);
    m_requests.push_back(request);
}

QList<StatusRequests::Asker> StatusRequests::takeLate()
{
    QList<Asker> askers;
    for (Request &request : m_requests) {
        if (request.late || !isLate(request))
            continue;
        request.late = true;
        askers.append(request.askers);
        // These askers are answered from the held block, so answered() and dropAll() must not
        // return them a second time.
        request.askers.clear();
    }
    return askers;
}

std::optional<qint64> StatusRequests::nextLate() const
{
    for (const Request &request : m_requests) {
        if (!request.late)
            return request.sentAt + m_lateAnswer.count();
    }
    return std::nullopt;
}

QList<StatusRequests::Asker> StatusRequests::answered()
{
    if (m_requests.empty())
        return {};
    // Copied first, as pop_front() destroys the request.
    const QList<Asker> askers = m_requests.front().askers;
    m_requests.pop_front();
    return askers;
}

QList<StatusRequests::Asker> StatusRequests::dropAll()
{
    QList<Asker> askers;
    for (const Request &request : m_requests)
        askers.append(request.askers);
    m_requests.clear();
    return askers;
}

bool StatusRequests::isLate(const Request &request) const
{
    // Equal counts as late: a request sent at 1000 with a lateAnswer of 500 is late at 1500, just
    // when nextLate() wakes the owner.
    return m_clock.nowMs() - request.sentAt >= m_lateAnswer.count();
}

}  // namespace Relay
