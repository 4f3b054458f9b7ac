// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/ControlChannel.h"

#include "relay/RelayActions.h"
#include "relay/Scheduler.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTimer>

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Carries one-line requests from a short-lived command to a running relay over a local socket, one
// request to a connection. On the relay's side onConnection() checks who is calling, waits for a
// whole line, lets answer() turn it into text from the scheduler or the admin sessions, and
// closes; that close tells the client the answer is complete. On the client's side
// controlRequest() tries the paths of controlSocketCandidates(), so the relay has to listen at one
// of them to be found.
constexpr qsizetype MaxRequestBytes = 1024;
// A peer that never finishes its line would keep one of the MaxOpenConnections places; after this
// long its socket is aborted and the place is free again.
constexpr int RequestTimeoutMs = 5000;
constexpr int MaxOpenConnections = 8;
// A refused peer's request is waited for this long before the socket closes.
constexpr int RefusalGraceMs = 1000;
// The client's patience: a relay answers at once unless it is stuck.
constexpr int ClientTimeoutMs = 10000;
constexpr qsizetype MaxAnswerBytes = 1024 * 1024;
constexpr char FallbackStateDirectory[] = "/var/lib/vantor-admin-relay";

// The connecting process's user, from the kernel; nullopt when unknown.
std::optional<uid_t> peerUid(QLocalSocket *socket)
{
    // Zeroed credentials read as uid 0, which is root, so a failed getsockopt() has to end in
    // nullopt and must not reach credentials.uid.
    struct ucred credentials
    {
    };
    socklen_t size = sizeof credentials;
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

QString userText(uid_t uid)
{
    // Null when the user database has no entry for the uid; the number alone is shown then. The
    // entry lies in static storage, so its name is copied into the text at once.
    const struct passwd *entry = getpwuid(uid);
    return entry ? QStringLiteral("uid %1 (%2)").arg(uid).arg(QString::fromLocal8Bit(entry->pw_name))
                 : QStringLiteral("uid %1").arg(uid);
}

QString isoTime(qint64 ms)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    // Qt::ISODate leaves the offset out for a local time. Converted to a fixed offset first, the
    // text carries it: 0 ms at two hours east of UTC gives 1970-01-01T02:00:00+02:00.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

}  // namespace

QStringList Relay::controlSocketCandidates(const Config &config)
{
    // Only the last suffix is cut: "eu.west.toml" gives "eu.west.sock", not "eu.sock".
    const QString name = QFileInfo(config.path).completeBaseName() + QStringLiteral(".sock");
    QStringList folders;
    // systemd may list several folders; the first is the unit's own.
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(u':', 0, 0);
    if (!state.isEmpty())
        folders << state;
    if (config.store.database.kind == DatabaseUrl::Kind::SQLite)
        folders << QFileInfo(config.store.database.path).absolutePath();
    folders << QLatin1String(FallbackStateDirectory);
    QStringList paths;
    for (const QString &folder : folders) {
        const QString path = QDir(folder).filePath(name);
        // A database kept in the fallback folder gives the same path twice; it is listed once, as
        // controlRequest() also prints this list in its error.
        if (!paths.contains(path))
            paths << path;
    }
    return paths;
}

Relay::ControlServer::ControlServer(Scheduler &scheduler, RelayActions &actions,
                                    std::function<void(const QString &)> log, QObject *parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_actions(actions)
    , m_log(std::move(log))
{
    // Takes effect when the socket is created, so it has to be set before listen().
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.setMaxPendingConnections(MaxOpenConnections);
    connect(&m_server, &QLocalServer::newConnection, this, &ControlServer::onConnection);
}

bool Relay::ControlServer::listen(const QString &path, QString *error)
{
    // A socket left by a relay that was killed; systemd runs one relay per unit.
    QLocalServer::removeServer(path);
    if (!m_server.listen(path)) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(path, m_server.errorString());
        return false;
    }
    return true;
}

namespace {

// The answer, then the close once the peer's request is in (or after a
// grace): closing first would make the client's write of its request fail,
// and its socket would drop the unread answer with it.
void refuse(QLocalSocket *socket, const QByteArray &answer)
{
    socket->write(answer);
    const auto close = [socket] {
        // The request is thrown away unread by answer(): a refused peer has its answer already.
        socket->readAll();
        socket->disconnectFromServer();
    };
    QObject::connect(socket, &QLocalSocket::readyRead, socket, close);
    // The socket is the timer's context, so nothing runs if it is deleted before the grace is
    // over.
    QTimer::singleShot(RefusalGraceMs, socket, close);
}

}  // namespace

void Relay::ControlServer::onConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        // Pending sockets belong to m_server until they are given a new parent; from here on the
        // socket goes by its own disconnect, or with this object.
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const std::optional<uid_t> uid = peerUid(socket);
        // An unknown peer is refused like a foreign one. This comes before the count below, so
        // refused peers take no place from those allowed.
        if (!uid || (*uid != geteuid() && *uid != 0)) {
            const QString who = uid ? userText(*uid) : QStringLiteral("an unknown user");
            m_log(QStringLiteral("control: refused a connection from %1").arg(who));
            refuse(socket, "ERROR not allowed: only the relay's own user and root may use this socket\n");
            continue;
        }
        // setMaxPendingConnections() bounds only the connections not yet taken from the queue;
        // m_open bounds those being served.
        if (m_open >= MaxOpenConnections) {
            refuse(socket, "ERROR busy\n");
            continue;
        }
        ++m_open;
        // Tied to the socket's destruction, so that every way out (answered, timed out, aborted,
        // hung up) gives the place back exactly once.
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
        timer->start(RequestTimeoutMs);
        const QString peer = userText(*uid);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, timer, peer] {
            // The timer doubles as the "not yet answered" flag: it is stopped just before the
            // answer, so bytes sent after the first line start no second request.
            if (!timer->isActive())
                return;  // answered already
            // A line may come in pieces; they stay in the socket's buffer until the LF is there,
            // and a buffer that outgrows the limit without one ends the connection.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > MaxRequestBytes)
                    socket->abort();
                return;
            }
            const QByteArray request = socket->readLine(MaxRequestBytes + 1).trimmed();
            timer->stop();
            socket->write(answer(request, peer));
            // Pending bytes are still written before the socket closes, so the answer is not cut
            // off.
            socket->disconnectFromServer();
        });
    }
}

QByteArray Relay::ControlServer::answer(const QByteArray &request, const QString &peer)
{
    if (request == "list") {
        QByteArray text = "OK\n";
        for (const Scheduler::Listing &entry : m_scheduler.list()) {
            QJsonObject object{{QStringLiteral("name"), entry.name}, {QStringLiteral("when"), entry.when}};
            // "next_due" is present in each object, null when nothing is due, while
            // "waiting_since" is left out when unset; scheduleList() tells the cases apart in just
            // this way.
            object.insert(QStringLiteral("next_due"),
                          entry.nextDue ? QJsonValue(isoTime(*entry.nextDue)) : QJsonValue(QJsonValue::Null));
            if (entry.waitingSince)
                object.insert(QStringLiteral("waiting_since"), isoTime(*entry.waitingSince));
            // Compact JSON holds no line breaks, which keeps one object to a line.
            text += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
        }
        return text;
    }
    if (request.startsWith("run ")) {
        const QString name = QString::fromUtf8(request.mid(4));
        QString error;
        // Logged before the attempt, so that a run the scheduler turns down leaves a trace too.
        m_log(QStringLiteral("control: %1 runs schedule %2").arg(peer, name));
        if (!m_scheduler.runNow(name, peer, &error))
            return "ERROR " + error.toUtf8() + '\n';
        return "OK\n";
    }
    if (request == "who") {
        QByteArray text = "OK\n";
        for (const AdminSession &admin : m_actions.sessions()) {
            const QJsonObject object{{QStringLiteral("name"), admin.name},
                                     {QStringLiteral("role"), admin.role},
                                     {QStringLiteral("from"), admin.address},
                                     {QStringLiteral("since"), isoTime(admin.since)}};
            text += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
        }
        return text;
    }
    if (request.startsWith("end ")) {
        const QByteArray rest = request.mid(4);
        // The name ends at the first space and the rest is the reason: "end bob too loud" gives
        // "bob" and "too loud". "end bob" gets the default reason.
        const qsizetype space = rest.indexOf(' ');
        const QString name = QString::fromUtf8(space < 0 ? rest : rest.left(space));
        const QString why =
            space < 0 ? QStringLiteral("ended by the relay's operator") : QString::fromUtf8(rest.mid(space + 1));
        m_log(QStringLiteral("control: %1 ends the sessions of %2 (%3)").arg(peer, name, why));
        const int ended = m_actions.endSessions(name, why);
        return "OK\n" + QJsonDocument(QJsonObject{{QStringLiteral("ended"), ended}}).toJson(QJsonDocument::Compact)
            + '\n';
    }
    return "ERROR unknown request\n";
}

bool Relay::controlRequest(const Config &config, const QByteArray &request, QList<QByteArray> *lines, QString *error)
{
    const QStringList candidates = controlSocketCandidates(config);
    QString path;
    for (const QString &candidate : candidates) {
        // The first path that exists is used; the later ones are not tried if connecting to it
        // fails.
        if (QFileInfo::exists(candidate)) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty()) {
        *error = QStringLiteral("no relay is running with %1: no control socket at %2")
                     .arg(config.path, candidates.join(QStringLiteral(" or ")));
        return false;
    }

    QLocalSocket socket;
    QEventLoop loop;
    QByteArray answer;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    // The handlers are in place before connectToServer(), which may connect or fail before it
    // returns.
    QObject::connect(&socket, &QLocalSocket::connected, &loop, [&] { socket.write(request + '\n'); });
    QObject::connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        answer += socket.readAll();
        if (answer.size() > MaxAnswerBytes)
            socket.abort();
    });
    QObject::connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    // The relay closing the connection is the normal end of an answer; disconnected() ends the
    // loop for it. Other errors end it here.
    QObject::connect(&socket, &QLocalSocket::errorOccurred, &loop, [&](QLocalSocket::LocalSocketError code) {
        if (code != QLocalSocket::PeerClosedError)
            loop.quit();
    });
    // One deadline for connecting, sending and reading together; arriving data does not extend it.
    timer.start(ClientTimeoutMs);
    socket.connectToServer(path);
    // If connecting failed at once, the quit() came before the loop ran and had no effect; exec()
    // would then sit until the time-out.
    if (socket.state() != QLocalSocket::UnconnectedState)
        loop.exec();
    answer += socket.readAll();

    // With no answer at all the socket's state is the only clue to the cause. A refused connection
    // means a socket file with nobody listening behind it, and reads like a missing one.
    if (answer.isEmpty()) {
        if (timedOut)
            *error = QStringLiteral("the relay did not answer on %1").arg(path);
        else if (socket.error() == QLocalSocket::SocketAccessError)
            *error = QStringLiteral("not allowed to use %1: run this as the relay's user or as root").arg(path);
        else if (socket.error() == QLocalSocket::ServerNotFoundError
                 || socket.error() == QLocalSocket::ConnectionRefusedError)
            *error =
                QStringLiteral("no relay is running with %1 (%2: %3)").arg(config.path, path, socket.errorString());
        else
            *error = QStringLiteral("%1: %2").arg(path, socket.errorString());
        return false;
    }
    // "OK\n{...}\n" splits into "OK", "{...}" and an empty last part, which is dropped. A bare
    // "OK\n" leaves no lines, which is a success with an empty list.
    QList<QByteArray> all = answer.split('\n');
    if (!all.isEmpty() && all.constLast().isEmpty())
        all.removeLast();
    if (all.value(0) != "OK") {
        *error = QString::fromUtf8(all.value(0).startsWith("ERROR ") ? all.value(0).mid(6) : all.value(0));
        return false;
    }
    *lines = all.mid(1);
    return true;
}
