// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/LoginRoom.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace Admin {

namespace {

// Takes in new TCP connections and keeps each as an entry in m_guests until the owner answers its
// login or it closes. takeConnection() accepts a socket and welcome() gives it a place or refuses
// it; its first line moves it from Silent to Deciding. admit() then removes the entry, while
// turnAway(), drop() and an over-long line mark it Leaving until onClosed() erases it. Handlers
// look the session up again by pointer, because its entry may have changed state or gone before a
// timer or signal reaches them.
constexpr int IPv6GroupBytes = 8;  // a /64

}  // namespace

QByteArray addressGroup(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 v4 = address.toIPv4Address(&isIPv4);  // an IPv4-mapped IPv6 address too
    if (isIPv4) {
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = char(v4 >> (24 - 8 * i));
        return bytes;
    }
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    // The length is passed because the prefix may contain zero bytes. The constructor copies, so
    // the result outlives v6.
    return QByteArray(reinterpret_cast<const char *>(v6.c), IPv6GroupBytes);
}

LoginRoom::LoginRoom(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoginRoom::scheduleTake);
}

bool LoginRoom::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

void LoginRoom::stopListening()
{
    m_server.close();
}

qsizetype LoginRoom::waiting() const
{
    return count(nullptr);
}

bool LoginRoom::admit(ServerSession *session, QObject *owner)
{
    const auto found =
        std::find_if(m_guests.begin(), m_guests.end(), [&](const Guest &guest) { return guest.session == session; });
    if (found == m_guests.end() || found->state == State::Leaving || session->isClosing())
        return false;
    m_guests.erase(found);
    // Cut off before resume(), so the lines held back since the login reach the owner's slots and
    // not onLine(). The login timer is not a connection of the session and still fires, but
    // onTimeout() then finds no entry.
    session->disconnect(this);
    session->setParent(owner);
    session->resume();
    return true;
}

void LoginRoom::turnAway(ServerSession *session, const QByteArray &line)
{
    Guest *guest = find(session);
    if (!guest || guest->state == State::Leaving)
        return;
    // Frees the place at once, since count() skips Leaving. It must come before close(), which may
    // lead to onClosed() and erase the entry guest points to.
    guest->state = State::Leaving;
    session->writeLine(line);
    session->close();
}

// One connection per turn of the event loop: between two, the sockets already
// in are read, so a login line that has arrived is seen before the next
// newcomer can make its connection the oldest.
void LoginRoom::scheduleTake()
{
    if (m_takeScheduled)
        return;
    m_takeScheduled = true;
    QMetaObject::invokeMethod(this, &LoginRoom::takeConnection, Qt::QueuedConnection);
}

void LoginRoom::takeConnection()
{
    // Cleared first, or the scheduleTake() below would return at once and leave the remaining
    // connections unqueued.
    m_takeScheduled = false;
    if (QTcpSocket *socket = m_server.nextPendingConnection())
        welcome(socket);
    if (m_server.hasPendingConnections())
        scheduleTake();
}

void LoginRoom::welcome(QTcpSocket *socket)
{
    auto *session = new ServerSession(socket, m_options.limits, this);
    const QByteArray group = addressGroup(session->peerAddress());

    // Chosen before the newcomer is counted; a pointer into m_guests would not
    // outlive the append.
    ServerSession *victim = nullptr;
    std::optional<Drop> refusal;
    // With perAddress 4 and an address holding one silent and three deciding guests, the silent
    // one becomes the victim. With four deciding there is no victim, and the newcomer is refused.
    const qsizetype fromAddress = m_options.perAddressSilentOnly ? countSilent(group) : count(&group);
    if (fromAddress >= m_options.perAddress) {
        victim = oldestSilent(&group);
        refusal = Drop::AddressCrowded;
    } else if (count(nullptr) >= m_options.capacity) {
        victim = oldestSilent(nullptr);
        refusal = Drop::Crowded;
    }

    // Even a newcomer about to be refused is entered and has closed connected, so that onClosed()
    // erases and deletes it like the others. The owner gets dropped and left for it, but not
    // arrived.
    m_guests.append({session, group, State::Silent});
    connect(session, &ServerSession::closed, this, [this, session] { onClosed(session); });

    if (refusal && !victim) {
        drop(m_guests.last(), *refusal);
        return;
    }
    if (victim)
        drop(*find(victim), Drop::MadeRoom);

    connect(session, &ServerSession::lineReceived, this,
            [this, session](const QByteArray &line) { onLine(session, line); });
    connect(session, &ServerSession::cutOff, this, [this, session] {
        if (Guest *guest = find(session); guest && guest->state != State::Leaving) {
            guest->state = State::Leaving;
            emit dropped(session, Drop::LineTooLong);
        }
    });
    // The session is the timer's context, so the call is never made on a deleted session. A login
    // does not cancel the timer; onTimeout() checks for Silent instead.
    QTimer::singleShot(m_options.loginTimeout, session, [this, session] { onTimeout(session); });
    emit arrived(session);
}

void LoginRoom::onLine(ServerSession *session, const QByteArray &line)
{
    Guest *guest = find(session);
    if (!guest || guest->state != State::Silent)
        return;
    // What follows the login waits for the owner's answer.
    guest->state = State::Deciding;
    // Paused before the signal, because the owner may call admit() from its slot, and the resume()
    // there has to come last.
    session->pause();
    emit loginReceived(session, line);
}

void LoginRoom::onTimeout(ServerSession *session)
{
    if (Guest *guest = find(session); guest && guest->state == State::Silent)
        drop(*guest, Drop::TimedOut);
}

void LoginRoom::onClosed(ServerSession *session)
{
    const auto found =
        std::find_if(m_guests.begin(), m_guests.end(), [&](const Guest &guest) { return guest.session == session; });
    if (found == m_guests.end())
        return;
    // Erased before left is emitted, so waiting() no longer includes it in the owner's slots.
    // deleteLater() keeps the pointer valid for them.
    m_guests.erase(found);
    session->deleteLater();
    emit left(session);
}

// A dropped connection is told why if there is a line for it, and closed.
void LoginRoom::drop(Guest &guest, Drop reason)
{
    guest.state = State::Leaving;
    ServerSession *session = guest.session;  // the guest may be gone once closed
    emit dropped(session, reason);
    if (reason != Drop::TimedOut && !m_options.crowdedLine.isEmpty())
        session->writeLine(m_options.crowdedLine);
    session->close();
}

LoginRoom::Guest *LoginRoom::find(ServerSession *session)
{
    const auto found =
        std::find_if(m_guests.begin(), m_guests.end(), [&](const Guest &guest) { return guest.session == session; });
    return found == m_guests.end() ? nullptr : &*found;
}

ServerSession *LoginRoom::oldestSilent(const QByteArray *group) const
{
    // Newcomers are appended at the end, so the first match is the oldest. A null group means the
    // whole room.
    const auto found = std::find_if(m_guests.cbegin(), m_guests.cend(), [&](const Guest &guest) {
        return guest.state == State::Silent && (!group || guest.group == *group);
    });
    return found == m_guests.cend() ? nullptr : found->session;
}

// Those that hold a place: not yet answered, not on their way out.
qsizetype LoginRoom::count(const QByteArray *group) const
{
    return std::count_if(m_guests.cbegin(), m_guests.cend(), [&](const Guest &guest) {
        return guest.state != State::Leaving && (!group || guest.group == *group);
    });
}

qsizetype LoginRoom::countSilent(const QByteArray &group) const
{
    return std::count_if(m_guests.cbegin(), m_guests.cend(),
                         [&](const Guest &guest) { return guest.state == State::Silent && guest.group == group; });
}

}  // namespace Admin
