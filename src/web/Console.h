// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/*
 * The team's console in a browser, served by the running relay.
 *
 * HTTP (all answers carry the policy of HttpServer::commonHeaders), each
 * path below [web] base_path ("/eu-1/app.js" under "/eu-1/"), as a reverse
 * proxy in front forwards it; elsewhere 404, and the base path without its
 * closing slash 308 to it:
 *
 *   GET  /  /app.js  /app.css     the page, from the program's resources
 *   GET  /api/session             200 {name, role, csrf, may} for the cookie's session, else 401
 *   POST /api/login               {"name", "password"} as JSON; 200 as above with the cookie set,
 *                                 401/429/503 {error} with the line protocol's words;
 *                                 for a user with TOTP, once the password is right, 401
 *                                 {error, code:true}: the same again with "code" (a TOTP or
 *                                 recovery code; "" counts as wrong); 403 {error} when the
 *                                 user's role requires TOTP and the user has none
 *   POST /api/logout              X-CSRF-Token; 204, the session ends (its sockets too)
 *   GET  /api/store, /api/log, /api/audit, /api/bans, /api/player
 *                                 the store, page by page (StoreApi.h)
 *
 * Every POST must come from the page's own origin (Origin equals the Host
 * it was sent to); nothing changes on a GET.
 *
 * GET /ws upgrades to a WebSocket only with the page's own Origin and a
 * live session's cookie; otherwise 403 before a byte of the socket's. Then
 * JSON text messages, each from the page carrying the session's "csrf"
 * (a message without it, or with another, closes the socket):
 *
 *   page  -> relay  {"type":"hello", "after":ID, "epoch":E}   first; lines after ID follow
 *                                  (another run's epoch, or none: the newest NewPageLines;
 *                                  ID 0 of this run's epoch: every line the ring holds)
 *                   {"type":"command", "line":TEXT}
 *                   {"type":"refresh"}
 *                   {"type":"player", "action":"kick"|"ban"|"admin"|"note", "player":NAME,
 *                    "for":SPAN, "reason":TEXT (ban), "note":TEXT (note)}
 *                                  the line an admin would type ("/kick NAME", "!ban --for SPAN
 *                                  --reason \"TEXT\" -- NAME", ...), judged like one; NAME as
 *                                  the status showed it, sent as the server's bytes
 *   relay -> page   {"type":"welcome", name, role, epoch, may:{command, kick, ban, admin, note},
 *                    commands:[..]}   what the role may do; the commands it may send, to complete
 *                   {"type":"greeting", lines:[TEXT]}  what the server said when the relay logged in,
 *                                                  replayed (no ids) to a page new to this epoch
 *                   {"type":"lines", lines:[{id, kind:"server"|"admin"|"relay", from, text, at}], gap}
 *                   {"type":"note", text}          for this page alone (a denial, a line not sent)
 *                   {"type":"status", up, at, map, mode, time, limit, teams:[..], players:[..]}
 *                                                  at the hello, and to a page that asked (refresh)
 *                   {"type":"admins", admins:[{name, role, via, since}]}
 *                   {"type":"ended", why}          the session is over; the socket closes
 *
 * Line ids only grow within one run of the relay (its epoch): a page that
 * comes back asks for what follows its last id and gets exactly that.
 */

#include "relay/Config.h"
#include "relay/RelayActions.h"
#include "relay/Roles.h"
#include "relay/Rows.h"
#include "web/HttpServer.h"
#include "web/LineRing.h"
#include "web/StoreApi.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QWebSocket;

namespace Relay {
class Runtime;
class StoreWriter;
struct LoginCheck;
}  // namespace Relay

namespace Web {

class Console final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Console)

public:
    static constexpr qsizetype MaxSessions = 1000;
    static constexpr qsizetype MaxPendingLogins = 64;
    // A page that takes nothing while this much waits for it is closed (it
    // reconnects and resumes from its last line).
    static constexpr qint64 MaxUnsentBytes = 8 * 1024 * 1024;
    // What a new page is shown of the lines kept for resuming: enough to see
    // what is going on, little enough for a quick first load.
    static constexpr qint64 NewPageLines = 500;
    // Commands from one session: a burst, then a rate; beyond, refused.
    static constexpr double CommandBurst = 200;
    static constexpr double CommandsPerSecond = 20;
    static constexpr std::chrono::milliseconds AdminsReview{5000};
    static constexpr std::chrono::milliseconds IdleReview{15000};

    struct Options
    {
        HttpServer::Limits limits;  // tests make them small
        qsizetype ringLines = LineRing::DefaultCapacity;
        std::function<void(const QString &)> log;
    };

    Console(const Relay::Config &config, Relay::Runtime &runtime, Relay::StoreWriter &store, Options options,
            QObject *parent = nullptr);
    ~Console() override;

    // Listens on [web] listen (loading the certificate and key for HTTPS);
    // false when it cannot (logged).
    bool start();
    quint16 port() const { return m_http ? m_http->port() : 0; }
    // Reads the certificate and key again for the connections to come (the
    // open ones keep theirs); a bad file keeps the pair in use. False then (logged).
    bool reloadCertificate();

    QList<Relay::AdminSession> sessions() const;
    // Ends the user's web sessions and their open pages at once.
    int endSessions(const QString &name, const QString &why);

private:
    struct Session
    {
        QByteArray id;
        QByteArray csrf;
        QString name;
        Relay::Role role;
        QString address;
        qint64 since = 0;
        qint64 lastSeen = 0;
        double tokens = CommandBurst;
        qint64 tokensAt = 0;
        QList<QPointer<QWebSocket>> sockets;
    };
    struct PendingLogin
    {
        HttpServer::Respond respond;
        QString address;
        QByteArray group;
        bool secure = false;
    };
    struct Page
    {
        QByteArray sessionId;
        bool greeted = false;
        bool askedStatus = false;  // the next block goes to it
        qint64 unsent = 0;
    };

    void onRequest(const HttpRequest &request, const HttpServer::Respond &respond);
    QByteArray basePath() const;  // [web] base_path, as requests carry it
    QByteArray sessionCookie(const QByteArray &id, bool secure, bool clear) const;
    std::optional<HttpResponse> checkUpgrade(const HttpRequest &request);
    void onWebSocket(QWebSocket *socket, const HttpRequest &request);
    void onMessage(QWebSocket *socket, const QString &message);

    void login(const HttpRequest &request, const HttpServer::Respond &respond);
    void onChecked(quint64 ticket, const Relay::LoginCheck &result);
    HttpResponse sessionAnswer(const Session &session) const;

    Session *sessionOf(const HttpRequest &request);
    void endSession(const QByteArray &id, const QString &why);
    void reviewIdle();

    void command(Session &session, QWebSocket *socket, const QString &text);
    void playerAction(Session &session, QWebSocket *socket, const QJsonObject &message);
    bool takeToken(Session &session);

    void addLine(Web::ConsoleLine line);
    void addServerLines(const QByteArray &framed, qsizetype count);
    static QJsonObject linesMessage(const QJsonArray &lines);
    void refresh(QWebSocket *socket);
    void sendStatus(QWebSocket *socket);
    void sendAdmins(bool onlyIfChanged);
    QList<QWebSocket *> greetedPages() const;
    void sendToPages(const QList<QWebSocket *> &pages, const QJsonObject &message);
    void send(QWebSocket *socket, const QJsonObject &message);
    void sendText(QWebSocket *socket, const QString &text);
    void note(QWebSocket *socket, const QString &text);
    void audit(Relay::AuditEvent event, const QString &admin, const QString &address, const QString &detail);
    void log(const QString &line) const;

    const Relay::Config &m_config;
    Relay::Runtime &m_runtime;
    Relay::StoreWriter &m_store;
    Options m_options;
    std::unique_ptr<HttpServer> m_http;
    LineRing m_ring;
    QString m_epoch;
    QHash<QByteArray, Session> m_sessions;
    QHash<quint64, PendingLogin> m_logins;
    QHash<QWebSocket *, Page> m_pages;
    QTimer m_idleTimer;
    QTimer m_adminsTimer;
    QByteArray m_lastAdmins;
    bool m_toldDown = false;
    StoreApi m_storeApi;
};

// The runtime's actions with the web console's sessions added: who is on,
// and ending a user's sessions, reach both fronts.
class ActionsWithWeb final : public Relay::RelayActions
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ActionsWithWeb)

public:
    ActionsWithWeb(Relay::Runtime &runtime, std::unique_ptr<Console> console);
    ~ActionsWithWeb() override;

    Console &console() { return *m_console; }

    bool sendAs(const QString &sender, const QByteArray &line) override;
    bool upstreamUp() const override;
    QList<QByteArray> currentPlayers() const override;
    bool hasStatus() const override;
    QList<Relay::AdminSession> sessions() const override;
    int endSessions(const QString &name, const QString &why) override;
    bool reloadFiles() override;

private:
    Relay::Runtime &m_runtime;
    std::unique_ptr<Console> m_console;
};

// CommandIo::WebFront: the console on the running relay, or nothing when it cannot listen.
std::unique_ptr<Relay::RelayActions> startWebFront(const Relay::Config &config, Relay::Runtime &runtime,
                                                   Relay::StoreWriter &store,
                                                   const std::function<void(const QString &)> &log);

}  // namespace Web
