// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/Console.h"

#include "admin/LineBuffer.h"
#include "admin/LoginRoom.h"
#include "admin/ProtocolLines.h"
#include "admin/RefreshBlock.h"
#include "admin/Secret.h"
#include "relay/LoginGuard.h"
#include "relay/PasswordVerifier.h"
#include "relay/Runtime.h"
#include "relay/StoreWriter.h"
#include "relay/Timing.h"
#include "relay/TypedCommand.h"
#include "text/ControlPictures.h"
#include "text/Cp1252.h"
#include "text/LogQuote.h"
#include "web/TlsFiles.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QWebSocket>

#include <sodium.h>

#include <algorithm>
#include <utility>

namespace {

using namespace Admin::ProtocolLines;

// Serves the relay's web console: the page and its JSON calls over HTTP, and live lines, status
// and commands over a WebSocket. A login waits in m_logins while the verifier works; onChecked()
// then answers it and puts an accepted one into m_sessions, whose ID the browser keeps as a
// cookie. An upgraded socket gets an entry in m_pages and receives broadcasts once its "hello" has
// come. Commands go through takeLine() of the runtime, and the runtime's signals bring lines and
// status back. ActionsWithWeb joins the runtime's sessions with those kept here.
constexpr char CookieName[] = "vantor_session";
// Under HTTPS the cookie is also bound to this host and to Path=/ by its
// name, which browsers refuse with any other path ...
constexpr char HostCookieName[] = "__Host-vantor_session";
// ... so under a base path only to HTTPS (the Path attribute keeps it to the base path).
constexpr char SecureCookieName[] = "__Secure-vantor_session";
// 32 bytes become 43 characters of Base64 once the padding is left off.
constexpr int RandomBytes = 32;
const QByteArray FarewellText =
    "Not sent: that line would end the relay's own seat on the game server; use Log out to leave.";
const QByteArray FloodText = "Not sent: more than 20 commands a second.";
const QByteArray SessionEndedPrefix = "Your session has ended: ";
constexpr char CodeNeededText[] = "Enter the code from your authenticator app, or one of your recovery codes.";

// Wall-clock milliseconds, for sessions, lines and audit entries. The login guard is given the
// runtime's clock instead, so the two kinds of time must not be mixed.
qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Makes session IDs, CSRF tokens and the epoch. The URL form of Base64 uses only letters, digits,
// '-' and '_', so a token can stand in a cookie or a header without quoting.
QByteArray randomToken()
{
    QByteArray bytes(RandomBytes, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Tokens compared without telling by the time how much of them matched.
bool sameToken(const QByteArray &a, const QByteArray &b)
{
    // sodium_memcmp() reads the same length from both sides, so the sizes are compared first. Two
    // empty tokens do not match: a request that leaves its token out is refused whatever the other
    // side holds.
    return a.size() == b.size() && !a.isEmpty() && sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

// The server's bytes as the page shows them: its text, control characters made visible.
QString shown(QByteArrayView bytes)
{
    // Decoding comes first, since the pictures for control characters have no byte in
    // Windows-1252. playerAction() compares names in this same form, so a change here changes what
    // it matches.
    return Text::visibleControls(Text::Cp1252::toText(bytes));
}

// The name follows from the scheme and the base path: plain HTTP gives "vantor_session", HTTPS at
// "/" the "__Host-" name, HTTPS at "/eu-1/" the "__Secure-" name. Setting, reading and clearing
// must all pass the same two values, or the cookie is not found again.
QByteArray cookieName(bool secure, const QByteArray &basePath)
{
    if (!secure)
        return CookieName;
    return basePath == "/" ? HostCookieName : SecureCookieName;
}

// The session ID the browser sent, or empty when there is none. The header name is compared
// exactly, so this relies on names being held in lower case.
QByteArray cookieValue(const Web::HttpRequest &request, const QByteArray &basePath)
{
    // With the '=' included, a cookie whose name merely begins the same does not match.
    const QByteArray wanted = cookieName(request.secure, basePath) + '=';
    for (const auto &[name, value] : request.headers) {
        if (name != "cookie")
            continue;
        // One header may carry several cookies, as "a=1; vantor_session=abc": the split leaves a
        // blank before the second, which trimmed() takes off before the name is compared. The
        // first match wins.
        for (const QByteArray &part : value.split(';')) {
            const QByteArray pair = part.trimmed();
            if (pair.startsWith(wanted))
                return pair.mid(wanted.size());
        }
    }
    return {};
}

// Builds the Set-Cookie value. Clearing repeats the name, Path and Secure of the cookie that was
// set, because a browser replaces only a cookie of the same name and path, and refuses the
// prefixed names without Secure. Clearing at "/" under HTTPS gives "__Host-vantor_session=;
// Path=/; HttpOnly; SameSite=Strict; Secure; Max-Age=0".
QByteArray cookieText(const QByteArray &id, bool secure, const QByteArray &basePath, bool clear)
{
    QByteArray cookie = cookieName(secure, basePath) + '=' + (clear ? QByteArray() : id) + "; Path=" + basePath
        + "; HttpOnly; SameSite=Strict";
    if (secure)
        cookie += "; Secure";
    // Max-Age=0 makes the browser drop the cookie at once; without any Max-Age it keeps it for the
    // browser session, and the idle limit is kept on this side.
    if (clear)
        cookie += "; Max-Age=0";
    return cookie;
}

// The request's path below the base path ("/eu-1/api/login" is "/api/login"
// under "/eu-1/"); nothing when it is not under it. A proxy in front passes
// the base path on as it came, so the page's own relative URLs keep it.
std::optional<QByteArray> pathUnder(const QByteArray &path, const QByteArray &basePath)
{
    if (!path.startsWith(basePath))
        return std::nullopt;
    // Relies on a base path that ends in '/': cutting one character less than its length keeps
    // that slash as the first of the result. "/eu-1/" has 6 characters, so "/eu-1/api/login" is
    // cut at 5 and gives "/api/login"; under "/" nothing is cut.
    return path.mid(basePath.size() - 1);
}

Web::HttpResponse jsonAnswer(int status, const QJsonObject &object)
{
    return Web::HttpResponse::json(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The line is Windows-1252 bytes, like those of the line protocol, and must be decoded before it
// goes into JSON, which is Unicode.
Web::HttpResponse errorAnswer(int status, const QByteArray &line)
{
    return jsonAnswer(status, {{QStringLiteral("error"), Text::Cp1252::toText(line)}});
}

// True only when the browser names this very host as the origin. A missing Origin or Host counts
// as foreign, so a client that sends neither cannot post or open the WebSocket.
bool sameOrigin(const Web::HttpRequest &request)
{
    const QByteArray origin = request.header("origin");
    return !origin.isEmpty() && !request.header("host").isEmpty() && origin == request.ownOrigin();
}

// A file of the page: its path below the base path, the Qt resource that holds it, and its content
// type.
struct PageFile
{
    const char *path;
    const char *resource;
    const char *type;
};

// Served without a session. Requests are compared with these paths as a whole, so nothing a client
// writes in a URL becomes part of a file name.
constexpr PageFile PageFiles[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/app.css", ":/web/app.css", "text/css; charset=utf-8"},
    {"/store.js", ":/web/store.js", "text/javascript; charset=utf-8"},
};

QString kindName(Web::ConsoleLine::Kind kind)
{
    switch (kind) {
    case Web::ConsoleLine::Kind::Server:
        return QStringLiteral("server");
    case Web::ConsoleLine::Kind::Admin:
        return QStringLiteral("admin");
    case Web::ConsoleLine::Kind::Relay:
        return QStringLiteral("relay");
    }
    // Reached only by a value outside the enumeration; without a default label the compiler can
    // warn when a new kind lacks its name.
    return {};
}

QJsonObject lineJson(const Web::ConsoleLine &line)
{
    QJsonObject object{{QStringLiteral("id"), line.id},
                       {QStringLiteral("kind"), kindName(line.kind)},
                       {QStringLiteral("text"), line.text},
                       {QStringLiteral("at"), line.at}};
    // Left out rather than sent empty: server and relay lines have no sender, so the page has to
    // take "from" as optional.
    if (!line.from.isEmpty())
        object.insert(QStringLiteral("from"), line.from);
    return object;
}

// What the page offers the role: judged on the very lines it would send.
QJsonObject mayJson(const Relay::Role &role)
{
    // Roles judge whole lines, so each entry tries a complete sample with "x" in the place of a
    // name. These answers only shape the page; a command that arrives is still handed on with the
    // role and judged there.
    return {{QStringLiteral("command"), !role.onlyRefresh},
            {QStringLiteral("kick"), role.allows(KickPrefix + "x")},
            {QStringLiteral("admin"), role.allows(AdminPrefix + "x")},
            {QStringLiteral("ban"), role.allows("!ban --for 1h --reason \"x\" -- x")},
            {QStringLiteral("note"), role.allows("!note \"x\" -- x")}};
}

// The command line's completions: the server's commands and the relay's
// own, those the role may send.
QJsonArray completionsJson(const Relay::Role &role)
{
    // The prefixes need something after them to be judged, so "x" is added for the test and left
    // out of the word offered. Refresh and Shutdown are whole lines and are tried as they stand.
    QJsonArray words;
    for (const QByteArray &prefix : {KickPrefix, BanPrefix, AdminPrefix}) {
        if (role.allows(prefix + "x"))
            words.append(QString::fromLatin1(prefix));
    }
    for (const QByteArray &word : {Refresh, Shutdown}) {
        if (role.allows(word))
            words.append(QString::fromLatin1(word));
    }
    // The two lists are read side by side: entry i of the usage must be the full form of word i.
    // The role is asked about the usage, while the bare word is what the page completes.
    const QList<QByteArray> usage = Relay::typedCommandUsage();
    const QList<QByteArray> typed = Relay::typedCommandWords();
    for (qsizetype i = 0; i < typed.size(); ++i) {
        if (role.allows(usage.value(i)))
            words.append(QString::fromLatin1(typed[i]));
    }
    return words;
}

}  // namespace

namespace Web {

// The ring takes its size from m_options, since the parameter has been moved from by then;
// m_options must therefore stay declared before m_ring. m_epoch is new for each Console, and lets
// a returning page tell whether the line IDs it remembers belong to this run.
Console::Console(const Relay::Config &config, Relay::Runtime &runtime, Relay::StoreWriter &store, Options options,
                 QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_runtime(runtime)
    , m_store(store)
    , m_options(std::move(options))
    , m_ring(m_options.ringLines)
    , m_epoch(QString::fromLatin1(randomToken().left(12)))
    , m_storeApi(config, runtime.teamLink(), runtime.clock())
{
    connect(&m_runtime.verifier(), &Relay::PasswordVerifier::checked, this, &Console::onChecked);
    connect(&m_runtime, &Relay::Runtime::serverLinesReceived, this, &Console::addServerLines);
    connect(&m_runtime, &Relay::RelayActions::commandRelayed, this,
            [this](const QString &sender, const QByteArray &line) {
                addLine({0, ConsoleLine::Kind::Admin, sender, shown(line), now()});
            });
    // "Again" only after the relay has said that it lost the server.
    connect(&m_runtime, &Relay::RelayActions::upstreamChanged, this, [this](bool up) {
        // Only changes go on: an "up" with no loss told before it returns here, and so does a
        // second "down" in a row.
        if (up == !m_toldDown)
            return;
        m_toldDown = !up;
        addLine({0, ConsoleLine::Kind::Relay, {}, shown(up ? RelayBack : RelayUnreachable), now()});
        // What the server said on letting the relay in again, as the line protocol's admins are told.
        if (up) {
            for (const QByteArray &line : m_runtime.serverGreeting())
                addLine({0, ConsoleLine::Kind::Server, {}, shown(line), now()});
        }
    });
    connect(&m_runtime, &Relay::RelayActions::statusArrived, this, [this] {
        for (auto page = m_pages.begin(); page != m_pages.end(); ++page) {
            if (std::exchange(page->askedStatus, false))
                sendStatus(page.key());
        }
    });

    // A quarter of the idle limit, but at least one second and at most IdleReview. A limit of 2000
    // ms would give 500 and is raised to 1000. sessionOf() checks the limit as well, so the timer
    // matters for sessions that send no requests.
    m_idleTimer.setInterval(std::min<qint64>(IdleReview.count(), std::max<qint64>(1000, config.web.idleMs / 4)));
    connect(&m_idleTimer, &QTimer::timeout, this, &Console::reviewIdle);
    // Logins over the line protocol give no signal that is connected here, so the list is built
    // again at intervals and sent when it differs from the last one.
    m_adminsTimer.setInterval(AdminsReview);
    connect(&m_adminsTimer, &QTimer::timeout, this, [this] { sendAdmins(true); });
}

// The handlers connected in onWebSocket() use m_pages. QObject drops its connections only after
// the members are gone, so a socket closing during destruction would otherwise still call them.
Console::~Console()
{
    for (auto it = m_pages.keyBegin(); it != m_pages.keyEnd(); ++it)
        (*it)->disconnect(this);
}

// False when the console cannot serve, with the reason already in the log. The timers start last,
// so a console that failed to listen has none running.
bool Console::start()
{
    HttpServer::Options options;
    const Relay::WebSection &web = m_config.web;
    // QHostAddress parses numeric addresses and looks up no names, so "localhost" is translated by
    // hand, to the IPv4 loopback address.
    if (web.address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        options.address = QHostAddress::LocalHost;
    else
        options.address = QHostAddress(web.address);
    options.port = web.port;
    options.limits = m_options.limits;
    for (const QString &proxy : web.trustedProxies)
        options.trustedProxies.append(QHostAddress(proxy));
    // With a certificate configured, a failure to read it stops the start; the console does not
    // fall back to plain HTTP.
    if (!web.certificate.isEmpty()) {
        const TlsFiles files = readTlsFiles(web.certificate, web.key);
        if (!files.tls) {
            log(QStringLiteral("the web console cannot serve HTTPS: %1").arg(files.error));
            return false;
        }
        log(QStringLiteral("the web console's certificate: %1").arg(files.summary));
        options.tls = files.tls;
    }
    m_http = std::make_unique<HttpServer>(
        options,
        [this](const HttpRequest &request, const HttpServer::Respond &respond) { onRequest(request, respond); },
        [this](const HttpRequest &request) { return checkUpgrade(request); }, this);
    connect(m_http.get(), &HttpServer::webSocketOpened, this, &Console::onWebSocket);
    QString error;
    if (!m_http->listen(&error)) {
        log(QStringLiteral("the web console cannot listen on %1 port %2: %3")
                .arg(web.address)
                .arg(web.port)
                .arg(error));
        return false;
    }
    // The port is asked of the listening server, not taken from the configuration, so the log
    // names the one in use.
    log(QStringLiteral("web console on %1://%2%3")
            .arg(options.tls ? QStringLiteral("https") : QStringLiteral("http"),
                 Admin::endpointText(options.address, m_http->port()), web.basePath));
    m_idleTimer.start();
    m_adminsTimer.start();
    return true;
}

// False only when new files were configured but could not be read; the server then goes on with
// the certificate it has. A console without TLS has nothing to read again, and that counts as
// success.
bool Console::reloadCertificate()
{
    const Relay::WebSection &web = m_config.web;
    if (!m_http || !m_http->isTls()) {
        log(QStringLiteral("the web console has no certificate to read again"));
        return true;
    }
    const TlsFiles files = readTlsFiles(web.certificate, web.key);
    if (!files.tls) {
        log(QStringLiteral("the web console keeps the certificate it had: %1").arg(files.error));
        return false;
    }
    m_http->setTls(*files.tls);
    log(QStringLiteral("the web console's certificate for new connections: %1").arg(files.summary));
    return true;
}

// The address is marked "(web)" because callers may show these entries in one list with the line
// protocol's.
QList<Relay::AdminSession> Console::sessions() const
{
    QList<Relay::AdminSession> list;
    for (const Session &session : m_sessions)
        list.append({session.name, session.role.name, session.address + QStringLiteral(" (web)"), session.since});
    // Sessions are keyed by random IDs, so their order in the map means nothing; the oldest login
    // is put first.
    std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.since < b.since; });
    return list;
}

int Console::endSessions(const QString &name, const QString &why)
{
    // The IDs are gathered first because endSession() removes entries from m_sessions, which must
    // not happen while the loop walks it.
    QList<QByteArray> ids;
    for (const Session &session : std::as_const(m_sessions)) {
        if (session.name == name)
            ids.append(session.id);
    }
    for (const QByteArray &id : ids)
        endSession(id, why);
    if (!ids.isEmpty())
        log(QStringLiteral("ended %1 web session(s) of %2: %3").arg(ids.size()).arg(name, why));
    return int(ids.size());
}

// ---- HTTP

void Console::onRequest(const HttpRequest &request, const HttpServer::Respond &respond)
{
    // Order of the checks: the base path, then reading methods, then the method itself, and for a
    // POST the origin before any action. A new POST path belongs below the origin check to be
    // covered by it.
    const std::optional<QByteArray> under = pathUnder(request.path, basePath());
    if (!under) {
        // The page's relative URLs need the closing slash.
        if ((request.method == "GET" || request.method == "HEAD") && request.path == basePath().chopped(1)) {
            // "/eu-1" is sent on to "/eu-1/". Without the slash the browser would resolve "app.js"
            // to "/app.js", outside the base path. Status 308 keeps the request's method.
            HttpResponse moved = HttpResponse::text(308, "The console is at " + basePath() + ".\n");
            moved.headers.append(HttpHeader{"Location", basePath()});
            respond(moved);
            return;
        }
        respond(HttpResponse::text(404, "Not found.\n"));
        return;
    }
    const QByteArray &path = *under;
    if (request.method == "GET" || request.method == "HEAD") {
        for (const PageFile &file : PageFiles) {
            if (path != file.path)
                continue;
            QFile resource(QString::fromLatin1(file.resource));
            if (!resource.open(QIODevice::ReadOnly)) {
                respond(HttpResponse::text(404, "Not found.\n"));
                return;
            }
            respond({200, file.type, request.method == "HEAD" ? QByteArray() : resource.readAll(), {}});
            return;
        }
        // How a reloaded page finds its place again: script cannot read the HttpOnly cookie, so
        // the page asks here for its name, its role and the CSRF token that later messages need.
        if (path == "/api/session") {
            Session *session = sessionOf(request);
            respond(session ? sessionAnswer(*session) : errorAnswer(401, "Not logged in."));
            return;
        }
        if (StoreApi::handles(path)) {
            // Without a session the store's interface still gets the request, with a null role,
            // and gives the answer itself.
            const Session *session = sessionOf(request);
            // The store's paths are judged below the base path, as the page's own.
            HttpRequest below = request;
            below.path = path;
            m_storeApi.answer(below, session ? &session->role : nullptr, respond);
            return;
        }
        respond(HttpResponse::text(404, "Not found.\n"));
        return;
    }
    // Applies to every path under the base path, known or not. HTTP requires a 405 to list the
    // methods allowed.
    if (request.method != "POST") {
        HttpResponse refusal = HttpResponse::text(405, "Method not allowed.\n");
        refusal.headers.append(HttpHeader{"Allow", "GET, HEAD, POST"});
        respond(refusal);
        return;
    }
    // A form on another site posting here is refused before anything is read.
    if (!sameOrigin(request)) {
        respond(errorAnswer(403, "Refused: the request does not come from this page."));
        return;
    }
    // There is no session yet and so no CSRF token to ask for; the origin check above is what ties
    // a login to this page.
    if (path == "/api/login") {
        login(request, respond);
        return;
    }
    if (path == "/api/logout") {
        Session *session = sessionOf(request);
        if (!session || !sameToken(request.header("x-csrf-token"), session->csrf)) {
            respond(errorAnswer(403, "Refused: no session, or not its token."));
            return;
        }
        // Logged before endSession(), which removes the entry that `session` points to; the
        // pointer must not be used after that call.
        log(QStringLiteral("%1 logged out of the web console").arg(session->name));
        endSession(session->id, QStringLiteral("logged out"));
        HttpResponse done{204, {}, {}, {HttpHeader{"Set-Cookie", sessionCookie({}, request.secure, true)}}};
        respond(done);
        return;
    }
    respond(HttpResponse::text(404, "Not found.\n"));
}

// The code relies on this beginning and ending with '/': pathUnder() keeps its last character as
// the start of the remaining path, and onRequest() drops that character to recognise the form
// without the slash.
QByteArray Console::basePath() const
{
    return m_config.web.basePath.toLatin1();
}

QByteArray Console::sessionCookie(const QByteArray &id, bool secure, bool clear) const
{
    return cookieText(id, secure, basePath(), clear);
}

// The same answer for a fresh login and for a page that reloads, so the page can handle both
// alike.
HttpResponse Console::sessionAnswer(const Session &session) const
{
    return jsonAnswer(200,
                      {{QStringLiteral("name"), session.name},
                       {QStringLiteral("role"), session.role.name},
                       {QStringLiteral("csrf"), QString::fromLatin1(session.csrf)}});
}

// The session named by the request's cookie, or null. A find counts as activity and moves the idle
// limit on. The pointer leads into m_sessions and must not be kept past a change to that map, such
// as endSession().
Console::Session *Console::sessionOf(const HttpRequest &request)
{
    const QByteArray id = cookieValue(request, basePath());
    if (id.isEmpty())
        return nullptr;
    const auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return nullptr;
    // Checked here too, as the timer may not have come round yet. A session exactly idleMs old
    // still holds; one millisecond more ends it.
    if (now() - found->lastSeen > m_config.web.idleMs) {
        endSession(id, QStringLiteral("idle for too long"));
        return nullptr;
    }
    found->lastSeen = now();
    return &*found;
}

// Takes a login as far as the verifier; the answer follows from onChecked(). Each early return
// wipes the password first, and the last step moves it into the verifier, so a new return added in
// between has to wipe it as well.
void Console::login(const HttpRequest &request, const HttpServer::Respond &respond)
{
    QJsonParseError error;
    // A body that is no JSON, or JSON that is no object, gives an empty object here and so an
    // empty name. The parse error is looked at only after the typed text has been wiped.
    const QJsonObject form = QJsonDocument::fromJson(request.body, &error).object();
    const QString name = form.value(QLatin1String("name")).toString();
    // The body is wiped by the HttpServer; the text taken from the parse
    // here. The parse's own tree (Qt's, private) is only let go.
    QString typed = form.value(QLatin1String("password")).toString();
    QByteArray password = Text::Cp1252::fromText(typed);
    Admin::wipe(typed);
    if (error.error != QJsonParseError::NoError || name.isEmpty()) {
        Admin::wipe(password);
        respond(errorAnswer(401, Rejection));
        return;
    }
    // Bounds both the checks under way and the sessions open. It comes before the lock-out test,
    // so a full relay answers 503 to everyone.
    if (m_logins.size() >= MaxPendingLogins || m_sessions.size() >= MaxSessions) {
        Admin::wipe(password);
        respond(errorAnswer(503, RelayCrowded));
        return;
    }
    const QByteArray group = Admin::addressGroup(request.client);
    const QString address = request.client.toString();
    // Asked before the password is checked, so a locked-out client causes no work for the
    // verifier. The clock must be the one given to failed() in onChecked(). Retry-After is in
    // seconds and names the full lock-out time, not what is left of it.
    if (m_runtime.loginGuard().lockedOut(group, name, m_runtime.clock().nowMs()) != Relay::LoginGuard::Lock::None) {
        Admin::wipe(password);
        HttpResponse locked = errorAnswer(429, RelayLockedOut);
        locked.headers.append(HttpHeader{"Retry-After", QByteArray::number(Relay::LoginGuard::LockOutMs / 1000)});
        respond(locked);
        return;
    }
    // The second step: the code the first answer asked for (CodeNeeded).
    // Present but empty is a missing code, and fails as a wrong one.
    Relay::LoginCode code;
    code.separate = true;
    if (form.contains(QLatin1String("code")))
        code.code = form.value(QLatin1String("code")).toString().trimmed().toLatin1();
    // The ticket is entered before check() is called, so that the result finds it however soon it
    // comes. What the answer will need (the responder, the address, whether the request was
    // secure) is stored with it, since the request itself is not kept.
    const quint64 ticket = m_runtime.verifier().newTicket();
    m_logins.insert(ticket, {respond, address, group, request.secure});
    log(QStringLiteral("web login from %1 being checked").arg(address));
    m_runtime.verifier().check(ticket, name, std::move(password), std::move(code));
}

void Console::onChecked(quint64 ticket, const Relay::LoginCheck &result)
{
    const auto found = m_logins.find(ticket);
    if (found == m_logins.end())
        return;  // the line protocol's
    // Copied and removed before anything else, so a ticket is answered once and stops counting
    // towards MaxPendingLogins on every path below.
    const PendingLogin login = *found;
    m_logins.erase(found);
    // Empty for an unknown name, so what somebody typed into the name field, perhaps a password,
    // reaches neither the log nor the audit.
    const QString name = result.known ? result.name : QString();
    Relay::LoginGuard &guard = m_runtime.loginGuard();

    switch (result.outcome) {
    case Relay::LoginCheck::Outcome::Accepted: {
        // The role comes from the stored account and may be missing from the configuration. The
        // browser is then told the same as for a wrong password, while log and audit carry the
        // real reason; the guard counts no failure.
        const std::optional<Relay::Role> role = m_config.role(result.role);
        if (!role) {
            log(QStringLiteral("%1 logs in with the role '%2', which the configuration does not define; refused")
                    .arg(name, result.role));
            audit(Relay::AuditEvent::LoginFailed, name, login.address,
                  QStringLiteral("role %1 is not in the configuration").arg(result.role));
            login.respond(errorAnswer(401, Rejection));
            return;
        }
        guard.succeeded(login.group, name);
        // The role is copied into the session, so the session keeps the rights it logged in with
        // for as long as it lasts.
        Session session;
        session.id = randomToken();
        session.csrf = randomToken();
        session.name = name;
        session.role = *role;
        session.address = login.address;
        session.since = session.lastSeen = now();
        session.tokensAt = session.since;
        m_sessions.insert(session.id, session);
        const QString with = result.byRecoveryCode ? QStringLiteral(" with a recovery code") : QString();
        log(QStringLiteral("%1 (%2) logged in to the web console from %3%4")
                .arg(name, role->name, login.address, with));
        audit(Relay::AuditEvent::Login, name, login.address,
              role->name
                  + (result.byRecoveryCode ? QStringLiteral(" (web, recovery code)") : QStringLiteral(" (web)")));
        HttpResponse answer = sessionAnswer(session);
        // The scheme is the one of the login request: it chooses the cookie's name, and
        // sessionOf() looks for that name on the next request.
        answer.headers.append(HttpHeader{"Set-Cookie", sessionCookie(session.id, login.secure, false)});
        login.respond(answer);
        sendAdmins(true);
        return;
    }
    // Nothing was learned about the password, so this is neither audited as a failed login nor
    // counted by the guard.
    case Relay::LoginCheck::Outcome::StoreFailed:
        log(QStringLiteral("cannot check a web login from %1: %2").arg(login.address, result.error));
        login.respond(errorAnswer(503, RelayCannotCheck));
        return;
    case Relay::LoginCheck::Outcome::CodeNeeded:
        // The password is right; the page asks for the code and sends both
        // again. Not a failure: nothing was guessed yet.
        log(QStringLiteral("web login from %1: password right, asking for the TOTP code").arg(login.address));
        login.respond(jsonAnswer(
            401, {{QStringLiteral("error"), QString::fromLatin1(CodeNeededText)}, {QStringLiteral("code"), true}}));
        return;
    // Answered with 403 and its own line, not as a rejection: the name gets told what is missing,
    // and the guard is not given a failure.
    case Relay::LoginCheck::Outcome::EnrolmentNeeded:
        log(QStringLiteral("%1 from %2 refused on the web: the role %3 requires TOTP, and %1 has none")
                .arg(name, login.address, result.role));
        audit(Relay::AuditEvent::LoginFailed, name, login.address,
              QStringLiteral("no TOTP, which the role %1 requires (web)").arg(result.role));
        login.respond(errorAnswer(403, Relay::enrolmentNeededLine(name)));
        return;
    case Relay::LoginCheck::Outcome::Rejected:
        // Leads to the refusal below the switch, where an outcome without a case of its own would
        // end up too.
        break;
    }
    const QString why = Relay::whyRejected(result);
    log(QStringLiteral("web login from %1 refused: %2").arg(login.address, why));
    audit(Relay::AuditEvent::LoginFailed, name, login.address, why + QStringLiteral(" (web)"));
    login.respond(errorAnswer(401, Rejection));
    // Counted after the answer has gone out: the attempt that brings the lock-out still gets the
    // ordinary 401, and the next one meets the 429 in login().
    const Relay::LoginGuard::Lock lock = guard.failed(login.group, name, m_runtime.clock().nowMs(), result.wrongCode);
    if (lock == Relay::LoginGuard::Lock::None)
        return;
    // A lock on the address concerns no single account, so its audit entry carries no name.
    const QString detail = Relay::lockOutDetail(lock, name);
    log(QStringLiteral("%1 locked out: %2").arg(login.address, detail));
    audit(Relay::AuditEvent::LockedOut, lock == Relay::LoginGuard::Lock::Address ? QString() : name, login.address,
          detail);
}

void Console::endSession(const QByteArray &id, const QString &why)
{
    const auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return;
    // Works on a copy, because the entry goes first: whatever the sends and closes below set off
    // finds the session already ended. `id` may refer into the erased entry, as it does on logout,
    // so it must not be read after the erase.
    const Session session = *found;
    m_sessions.erase(found);
    // A session can have several pages open, and each is told why before it is closed. The
    // pointers of sockets deleted meanwhile have become null and are skipped.
    for (const QPointer<QWebSocket> &socket : session.sockets) {
        if (!socket)
            continue;
        send(socket,
             {{QStringLiteral("type"), QStringLiteral("ended")},
              {QStringLiteral("why"), Text::Cp1252::toText(SessionEndedPrefix) + why + u'.'}});
        // Removed after the farewell and before the close, so messages still arriving from this
        // page are dropped by onMessage().
        m_pages.remove(socket);
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("session ended"));
    }
    // Every way a session ends is recorded as a logout; `why` tells a real one from an idle limit
    // or an administrator's doing.
    audit(Relay::AuditEvent::Logout, session.name, session.address, why + QStringLiteral(" (web)"));
    sendAdmins(true);
}

// Ends sessions that sent nothing for too long. An open page does not keep its session alive by
// receiving lines; only its requests and its messages do.
void Console::reviewIdle()
{
    // Collected first, as endSession() changes m_sessions; the name is logged before that call,
    // while the entry can still be looked up.
    QList<QByteArray> idle;
    const qint64 at = now();
    for (const Session &session : std::as_const(m_sessions)) {
        if (at - session.lastSeen > m_config.web.idleMs)
            idle.append(session.id);
    }
    for (const QByteArray &id : idle) {
        log(QStringLiteral("%1's web session ended: idle for too long").arg(m_sessions.value(id).name));
        endSession(id, QStringLiteral("idle for too long"));
    }
}

// ---- the WebSocket

std::optional<HttpResponse> Console::checkUpgrade(const HttpRequest &request)
{
    // A path outside the base path gives no value, which compares unequal to "/ws" and so is
    // refused too. Under "/eu-1/" the page connects to "/eu-1/ws".
    if (pathUnder(request.path, basePath()) != "/ws")
        return HttpResponse::text(404, "Not found.\n");
    // Browsers let any site open a WebSocket to any host and send the cookie rules' outcome along,
    // so the origin has to be compared here. Returning nothing at the end lets the handshake go
    // on.
    if (!sameOrigin(request))
        return HttpResponse::text(403, "Refused: the page is not this relay's.\n");
    if (!sessionOf(request))
        return HttpResponse::text(403, "Refused: not logged in.\n");
    return std::nullopt;
}

void Console::onWebSocket(QWebSocket *socket, const HttpRequest &request)
{
    // Judged again: the session may have ended during the handshake.
    Session *session = sessionOf(request);
    if (!session) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("not logged in"));
        return;
    }
    // A page that reconnects leaves a null pointer behind for each socket deleted; clearing them
    // here keeps the list from growing over a long session.
    session->sockets.removeAll(nullptr);
    session->sockets.append(socket);
    // The page starts ungreeted and gets no broadcasts until its "hello", so live lines cannot
    // reach it before the welcome and the lines it missed.
    m_pages.insert(socket, {session->id, false, 0});
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &message) { onMessage(socket, message); });
    // The protocol is JSON text; a binary message ends the page at once.
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket] {
        m_pages.remove(socket);
        socket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported, QStringLiteral("text messages only"));
    });
    // Takes off what sendText() added, so `unsent` follows what still waits for the browser. Held
    // at zero, because bytes may be written that were not counted there.
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket](qint64 bytes) {
        if (auto page = m_pages.find(socket); page != m_pages.end())
            page->unsent = std::max<qint64>(0, page->unsent - bytes);
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { m_pages.remove(socket); });
}

void Console::onMessage(QWebSocket *socket, const QString &message)
{
    // Messages can still arrive after the page was removed, between the close and the disconnect;
    // they are ignored.
    const auto page = m_pages.find(socket);
    if (page == m_pages.end())
        return;
    const auto session = m_sessions.find(page->sessionId);
    // Text that is no JSON object gives an empty one, whose missing token then closes the page
    // below. Every message must carry the token, not only the first.
    const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    if (session == m_sessions.end()
        || !sameToken(object.value(QLatin1String("csrf")).toString().toLatin1(), session->csrf)) {
        m_pages.erase(page);
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no session, or not its token"));
        return;
    }
    session->lastSeen = now();
    const QString type = object.value(QLatin1String("type")).toString();
    if (type == QLatin1String("hello")) {
        if (page->greeted)
            return;
        // From here the page is among those broadcast to, and a second "hello" does nothing.
        // `page` is not used after this line in this branch: a send may erase its entry.
        page->greeted = true;
        const bool sameRun = object.value(QLatin1String("epoch")).toString() == m_epoch;
        const qint64 after = sameRun ? qint64(object.value(QLatin1String("after")).toDouble()) : 0;
        Session &owner = *session;
        Relay::Role role = owner.role;
        send(socket,
             {{QStringLiteral("type"), QStringLiteral("welcome")},
              {QStringLiteral("name"), owner.name},
              {QStringLiteral("role"), role.name},
              {QStringLiteral("epoch"), m_epoch},
              {QStringLiteral("may"), mayJson(role)},
              {QStringLiteral("commands"), completionsJson(role)}});
        // A page new to this run of the relay has not seen what the server
        // said when the relay logged in: replayed once, apart from the
        // lines (no ids), as the line protocol replays it after a login.
        if (!sameRun && !m_runtime.serverGreeting().isEmpty()) {
            QJsonArray greeting;
            for (const QByteArray &line : m_runtime.serverGreeting())
                greeting.append(shown(line));
            send(socket, {{QStringLiteral("type"), QStringLiteral("greeting")}, {QStringLiteral("lines"), greeting}});
        }
        // A page new to this run starts with the newest few (the rest are
        // in the store's log); one of this run that comes back gets all it
        // missed, also when it had no line yet (ID 0: from the first line,
        // with a gap once the ring has dropped it).
        const LineRing::Since since = sameRun ? m_ring.since(after) : LineRing::Since{m_ring.newest(NewPageLines)};
        QJsonArray lines;
        for (const ConsoleLine &line : since.lines)
            lines.append(lineJson(line));
        send(socket,
             {{QStringLiteral("type"), QStringLiteral("lines")},
              {QStringLiteral("lines"), lines},
              {QStringLiteral("gap"), since.gap}});
        sendStatus(socket);
        // Sent even when unchanged, since this page has not had the list; the other greeted pages
        // get it again as well.
        sendAdmins(false);
        return;
    }
    if (!page->greeted)
        return;
    if (type == QLatin1String("command"))
        command(*session, socket, object.value(QLatin1String("line")).toString());
    else if (type == QLatin1String("refresh")) {
        // Paid for here because the button bypasses command(), which takes the token for typed
        // lines and for player actions.
        if (takeToken(*session))
            refresh(socket);
    } else if (type == QLatin1String("player")) {
        playerAction(*session, socket, object);
    }
}

// The page's table changes only when it asks, so that a row is not
// replaced under the reader's finger; the held block answers while the
// server is unreachable.
void Console::refresh(QWebSocket *socket)
{
    // With no server to ask, the page gets the last block at once, marked as not up.
    if (!m_runtime.upstreamUp()) {
        sendStatus(socket);
        return;
    }
    // Set before the request goes out, so the handler of statusArrived finds it. That handler
    // clears the mark, so one request brings one table.
    if (const auto page = m_pages.find(socket); page != m_pages.end())
        page->askedStatus = true;
    m_runtime.refreshStatus();
}

// A token bucket for the whole session: its pages share one allowance, and opening another page
// does not add to it.
bool Console::takeToken(Session &session)
{
    const qint64 at = now();
    // Rest refills the bucket in proportion to the time, up to CommandBurst: half a second returns
    // half of CommandsPerSecond. Fractions are kept, so many short gaps add up. The time is noted
    // on a refusal too, or the same interval would be credited twice.
    session.tokens =
        std::min(CommandBurst, session.tokens + double(at - session.tokensAt) / 1000.0 * CommandsPerSecond);
    session.tokensAt = at;
    if (session.tokens < 1.0)
        return false;
    session.tokens -= 1.0;
    return true;
}

void Console::command(Session &session, QWebSocket *socket, const QString &text)
{
    // Characters without a byte in Windows-1252 become '?' here. An empty line is dropped before
    // the bucket is touched and costs nothing.
    const QByteArray line = Text::Cp1252::fromText(text);
    if (line.isEmpty())
        return;
    if (!takeToken(session)) {
        note(socket, Text::Cp1252::toText(FloodText));
        return;
    }
    // The relay's rules, as for its line protocol; answers go to this page alone.
    const auto answer = [self = QPointer<Console>(this), page = QPointer<QWebSocket>(socket)](const QByteArray &said) {
        if (self && page)
            self->note(page, shown(said));
    };
    // The runtime judges the line under the session's role and handles what it can; the result
    // names what is left for this side to do.
    switch (m_runtime.takeLine({session.name, session.role, session.address}, line, answer)) {
    case Relay::Runtime::LineLeft::Nothing:
        break;
    case Relay::Runtime::LineLeft::Refresh:
        // The token was already taken above, so refresh() is called directly.
        refresh(socket);
        break;
    case Relay::Runtime::LineLeft::Farewell:
        // The page's session is not a seat of the relay's to leave.
        note(socket, Text::Cp1252::toText(FarewellText));
        break;
    }
}

// By the name as the page shows it: the bytes sent are the server's own,
// from its last block. Each action becomes the line an admin would type,
// and goes through command() under the role like any typed line.
void Console::playerAction(Session &session, QWebSocket *socket, const QJsonObject &message)
{
    const QString action = message.value(QLatin1String("action")).toString();
    const QString player = message.value(QLatin1String("player")).toString();
    std::optional<QByteArray> name;
    // A name holding byte 0x01 is shown with U+2401, which has no Windows-1252 byte and would turn
    // into '?' on the way back. So the names of the last block are put into the shown form and
    // compared, and the bytes are taken from the block. The first match is used.
    for (const QByteArray &current : m_runtime.currentPlayers()) {
        if (shown(current) == player) {
            name = current;
            break;
        }
    }
    if (!name) {
        note(socket, QStringLiteral("Not sent: no player called %1 in the last status.").arg(player));
        return;
    }
    QByteArray line;
    if (action == QLatin1String("kick")) {
        line = KickPrefix + *name;
    } else if (action == QLatin1String("admin")) {
        line = AdminPrefix + *name;
    } else if (action == QLatin1String("ban") || action == QLatin1String("note")) {
        Relay::TypedCommand typed;
        typed.name = *name;
        if (action == QLatin1String("ban")) {
            typed.kind = Relay::TypedCommand::Kind::Ban;
            typed.text = message.value(QLatin1String("reason")).toString();
            const QString span = message.value(QLatin1String("for")).toString().trimmed();
            // An empty span leaves forMs as it is, which stands for a ban until lifted. A span
            // that cannot be read stops the action, so a mistyped time does not become a lasting
            // ban.
            if (!span.isEmpty()) {
                const std::optional<qint64> ms = Relay::parseDuration(span, Relay::BanSpan);
                if (!ms) {
                    note(socket,
                         QStringLiteral("Not sent: '%1' is no span: minutes to weeks, such as 30m, 2h, 7d, "
                                        "1d12h (empty: until lifted).")
                             .arg(span));
                    return;
                }
                typed.forMs = *ms;
            }
        } else {
            typed.kind = Relay::TypedCommand::Kind::Note;
            typed.text = message.value(QLatin1String("note")).toString();
        }
        const Relay::TypedCommandLine written = Relay::typedCommandLine(typed);
        // An empty line means that the command could not be written with this name and text;
        // `error` says why and goes to the page.
        if (written.line.isEmpty()) {
            note(socket, QStringLiteral("Not sent: %1.").arg(written.error));
            return;
        }
        line = written.line;
    } else {
        note(socket, QStringLiteral("Not sent: the page asked for an unknown action on a player."));
        return;
    }
    // Into text and back loses nothing: byte 0x81 becomes U+0081 here and 0x81 again in command().
    // The role, the rate limit and the empty-line rule all apply there.
    command(session, socket, Text::Cp1252::toText(line));
}

// ---- to the pages

void Console::addLine(ConsoleLine line)
{
    // The ring gives the line its ID, so callers pass 0 and the JSON is made from the line the
    // ring returns. It is kept even when no page is open.
    const ConsoleLine &kept = m_ring.add(std::move(line));
    if (const QList<QWebSocket *> pages = greetedPages(); !pages.isEmpty())
        sendToPages(pages, linesMessage(QJsonArray{lineJson(kept)}));
}

// A run from one read of the server: each line its id, all in one message.
void Console::addServerLines(const QByteArray &framed, qsizetype count)
{
    // One time for the whole run, as its lines came in one read.
    const qint64 at = now();
    const QList<QWebSocket *> pages = greetedPages();
    QJsonArray lines;
    qsizetype added = 0;
    // nextFramedLine() moves `next` past the line it returns. The loop stops at the end of the
    // bytes or at `count` lines, whichever comes first.
    for (qsizetype next = 0; next < framed.size() && added < count; ++added) {
        const QByteArrayView line = Admin::LineBuffer::nextFramedLine(framed, &next);
        const ConsoleLine &kept = m_ring.add({0, ConsoleLine::Kind::Server, {}, shown(line), at});
        // Kept for pages that come back; made into JSON only for those open.
        if (!pages.isEmpty())
            lines.append(lineJson(kept));
    }
    if (!pages.isEmpty() && !lines.isEmpty())
        sendToPages(pages, linesMessage(lines));
}

// Live lines follow directly on those before them, so there is no gap to report; only the answer
// to a "hello" can have one.
QJsonObject Console::linesMessage(const QJsonArray &lines)
{
    return {{QStringLiteral("type"), QStringLiteral("lines")},
            {QStringLiteral("lines"), lines},
            {QStringLiteral("gap"), false}};
}

void Console::sendStatus(QWebSocket *socket)
{
    // Before the first status there is nothing to show, and the page gets no message at all.
    const std::optional<TRefreshBlock> &block = m_runtime.lastStatus();
    if (!block)
        return;
    // The block is read twice: `values` has the numbers and the names as bytes, which still need
    // shown(), while `decoded` has text, for which making controls visible is enough.
    const Admin::BlockValues values = Admin::readRefreshBlock(*block);
    const Admin::DecodedBlock decoded = Admin::decodeRefreshBlock(*block);
    // A role kept from players' addresses gets none, as over the line protocol.
    bool hideAddresses = true;
    // Addresses go out only when both the page and its session are found and the role does not
    // hide them; in every other case they are left empty.
    if (const auto page = m_pages.constFind(socket); page != m_pages.cend()) {
        if (const auto session = m_sessions.constFind(page->sessionId); session != m_sessions.cend())
            hideAddresses = session->role.hideAddresses;
    }
    QJsonArray players;
    for (const Admin::PlayerValues &player : values.players) {
        players.append(QJsonObject{
            {QStringLiteral("name"), shown(player.name)},
            {QStringLiteral("score"), player.score},
            {QStringLiteral("deaths"), player.deaths},
            {QStringLiteral("ping"), player.ping},
            {QStringLiteral("team"),
             player.team < Admin::TeamNames.size() ? QString::fromLatin1(Admin::TeamNames[player.team]) : QString()},
            {QStringLiteral("ip"), hideAddresses ? QString() : Admin::ipText(player.ip)},
        });
    }
    QJsonArray teams;
    for (const QString &team : decoded.teamScores)
        teams.append(team);
    // Carries both the age of the block and whether the server can be reached, so the page can
    // tell a held table from a current one.
    const QJsonObject message{
        {QStringLiteral("type"), QStringLiteral("status")},
        {QStringLiteral("up"), m_runtime.upstreamUp()},
        {QStringLiteral("at"), m_runtime.lastStatusAt()},
        {QStringLiteral("map"), Text::visibleControls(decoded.mapName)},
        {QStringLiteral("mode"), decoded.gameMode.value_or(QString())},
        {QStringLiteral("time"), decoded.time},
        {QStringLiteral("limit"), decoded.limit},
        {QStringLiteral("teams"), teams},
        {QStringLiteral("players"), players},
    };
    send(socket, message);
}

void Console::sendAdmins(bool onlyIfChanged)
{
    QJsonArray admins;
    const auto add = [&admins](const Relay::AdminSession &session, const QString &via) {
        admins.append(QJsonObject{{QStringLiteral("name"), session.name},
                                  {QStringLiteral("role"), session.role},
                                  {QStringLiteral("via"), via},
                                  {QStringLiteral("since"), session.since}});
    };
    // The line protocol's sessions come from the runtime, the web's from this class; "via" tells
    // the page which is which.
    for (const Relay::AdminSession &session : m_runtime.sessions())
        add(session, QStringLiteral("console"));
    for (const Relay::AdminSession &session : sessions())
        add(session, QStringLiteral("web"));
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("admins")}, {QStringLiteral("admins"), admins}};
    // The compact form serves as the comparison: equal lists give equal bytes, so an unchanged
    // list costs no message when only changes are wanted.
    const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    if (onlyIfChanged && bytes == m_lastAdmins)
        return;
    m_lastAdmins = bytes;
    sendToPages(greetedPages(), message);
}

// Listed first: a send may close a page that takes nothing, and so change m_pages.
QList<QWebSocket *> Console::greetedPages() const
{
    QList<QWebSocket *> pages;
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
        if (it->greeted)
            pages.append(it.key());
    }
    return pages;
}

// One message to many pages, made into text once.
void Console::sendToPages(const QList<QWebSocket *> &pages, const QJsonObject &message)
{
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    for (QWebSocket *socket : pages) {
        // A send earlier in this loop may have removed a later page, so each is looked up again
        // before its pointer is used.
        if (m_pages.contains(socket))
            sendText(socket, text);
    }
}

void Console::send(QWebSocket *socket, const QJsonObject &message)
{
    sendText(socket, QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void Console::sendText(QWebSocket *socket, const QString &text)
{
    const auto page = m_pages.find(socket);
    // A socket no longer in m_pages can still be written to while connected, but its bytes are not
    // counted.
    if (page == m_pages.end() && socket->state() != QAbstractSocket::ConnectedState)
        return;
    const qint64 sent = socket->sendTextMessage(text);
    if (page == m_pages.end())
        return;
    page->unsent += sent;
    // A browser that stops reading would let the queue grow in memory without end. The entry is
    // erased before abort(), so the disconnect finds nothing left to remove, and abort() drops the
    // connection without waiting for the queued data.
    if (page->unsent > MaxUnsentBytes) {
        log(QStringLiteral("closing a web page of %1: it takes nothing").arg(m_sessions.value(page->sessionId).name));
        m_pages.erase(page);
        socket->abort();
    }
}

// A remark for one page alone. It does not enter the ring, so it has no ID and is not replayed
// after a reconnect.
void Console::note(QWebSocket *socket, const QString &text)
{
    send(socket, {{QStringLiteral("type"), QStringLiteral("note")}, {QStringLiteral("text"), text}});
}

void Console::audit(Relay::AuditEvent event, const QString &admin, const QString &address, const QString &detail)
{
    m_store.add(Relay::AuditEntry{now(), event, admin, address, detail});
}

void Console::log(const QString &line) const
{
    // The log function is optional; without one the lines are dropped.
    if (m_options.log)
        m_options.log(line);
}

// ---- the relay's actions with the web's sessions

ActionsWithWeb::ActionsWithWeb(Relay::Runtime &runtime, std::unique_ptr<Console> console)
    : m_runtime(runtime)
    , m_console(std::move(console))
{
    // One by one only while someone here listens for them (alerts that
    // match lines), as the runtime itself does.
    connect(&runtime, &Relay::Runtime::serverLinesReceived, this, [this](const QByteArray &framed, qsizetype count) {
        static const QMetaMethod serverLineSignal = QMetaMethod::fromSignal(&Relay::RelayActions::serverLine);
        if (!isSignalConnected(serverLineSignal))
            return;
        qsizetype taken = 0;
        // The view points into `framed`, so each line is copied into bytes of its own for the
        // listeners.
        for (qsizetype next = 0; next < framed.size() && taken < count; ++taken)
            emit serverLine(Admin::LineBuffer::nextFramedLine(framed, &next).toByteArray());
    });
    // Listeners connect to this object in the runtime's place, so its signals are passed on
    // unchanged.
    connect(&runtime, &Relay::RelayActions::statusArrived, this, &Relay::RelayActions::statusArrived);
    connect(&runtime, &Relay::RelayActions::upstreamChanged, this, &Relay::RelayActions::upstreamChanged);
    connect(&runtime, &Relay::RelayActions::commandRelayed, this, &Relay::RelayActions::commandRelayed);
    connect(&runtime, &Relay::RelayActions::watchedPlayerJoined, this, &Relay::RelayActions::watchedPlayerJoined);
    // The console is the receiver, so the connection ends with it. A changed account loses its web
    // sessions, which would otherwise go on under the role they logged in with.
    connect(&runtime, &Relay::Runtime::userChanged, m_console.get(),
            [console = m_console.get()](const QString &name, const QString &why) { console->endSessions(name, why); });
}

ActionsWithWeb::~ActionsWithWeb() = default;

// Sending and the questions about the server go straight to the runtime; the web adds something
// only to sessions and to reloading.
bool ActionsWithWeb::sendAs(const QString &sender, const QByteArray &line)
{
    return m_runtime.sendAs(sender, line);
}

bool ActionsWithWeb::upstreamUp() const
{
    return m_runtime.upstreamUp();
}

QList<QByteArray> ActionsWithWeb::currentPlayers() const
{
    return m_runtime.currentPlayers();
}

bool ActionsWithWeb::hasStatus() const
{
    return m_runtime.hasStatus();
}

QList<Relay::AdminSession> ActionsWithWeb::sessions() const
{
    return m_runtime.sessions() + m_console->sessions();
}

int ActionsWithWeb::endSessions(const QString &name, const QString &why)
{
    // Both sides are always called and their counts added, as one name may be logged in over the
    // line protocol and the web at once.
    return m_runtime.endSessions(name, why) + m_console->endSessions(name, why);
}

bool ActionsWithWeb::reloadFiles()
{
    return m_console->reloadCertificate();
}

// Null when the console could not start; start() has logged why. The result owns the console but
// holds the runtime by reference, so the runtime must outlive it.
std::unique_ptr<Relay::RelayActions> startWebFront(const Relay::Config &config, Relay::Runtime &runtime,
                                                   Relay::StoreWriter &store,
                                                   const std::function<void(const QString &)> &log)
{
    Console::Options options;
    options.log = log;
    auto console = std::make_unique<Console>(config, runtime, store, options);
    if (!console->start())
        return nullptr;
    return std::make_unique<ActionsWithWeb>(runtime, std::move(console));
}

}  // namespace Web
