// SPDX-License-Identifier: GPL-3.0-or-later
// The web console over HTTP and WebSocket, as a browser meets it: the
// relay's runtime in this process over the in-process demo server, real
// Argon2id logins, raw requests on loopback sockets.
#include "admin/ProtocolLines.h"
#include "relay/LoginGuard.h"
#include "support/LoopbackPeer.h"
#include "support/RuntimeRig.h"
#include "text/ControlPictures.h"
#include "text/Cp1252.h"
#include "web/Console.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <memory>
#include <vector>

using TestSupport::LoopbackPeer;
using TestSupport::RuntimeRig;
using Web::HttpHeader;

namespace {

// An upper bound, not a delay: the waits below return as soon as their condition holds, so only a
// failing test spends all of it.
constexpr int Patience = 15000;  // ms; logins are real Argon2id checks

// One parsed HTTP answer. Its defaults double as the result of a failed exchange: a caller that
// got nothing sees status 0, which no expected status equals.
struct Reply
{
    int status = 0;  // 0: no answer
    QList<HttpHeader> headers;
    QByteArray body;

    // Names match without regard to case and the first match wins. An absent header comes back
    // empty, so an isEmpty() check on the result means "not sent, or sent without a value".
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    // A body that is not a JSON object gives an empty object. Lookups in it then yield empty
    // values, and the comparison in the test fails instead of the parsing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Reads one answer from bytes received so far; false while incomplete.
bool parseReply(const QByteArray &bytes, Reply *reply)
{
    // The head ends at the first blank line. For "HTTP/1.1 200 OK", "Content-Length: 2" and the
    // body "ok", end is 34, so the answer is complete at 34 + 4 + 2 = 40 bytes.
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Splitting at LF alone leaves a CR at the end of the lines; trimmed() below takes it off the
    // header lines.
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    // Filled apart from the caller's reply, which is assigned only once the answer is complete. A
    // connection that ends halfway therefore leaves the caller with status 0, not with half an
    // answer.
    Reply parsed;
    // The status is the second word of the first line. value() yields an empty string where a word
    // is absent, so a malformed first line gives status 0 rather than an access out of range.
    parsed.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        // Only the first colon separates name from value, so a value with colons of its own stays
        // whole.
        const qsizetype colon = line.indexOf(':');
        parsed.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    // Without a Content-Length this is 0, and the answer counts as complete at the end of its head
    // with an empty body, as a 204 needs.
    const qsizetype length = parsed.header("Content-Length").toLongLong();
    if (bytes.size() < end + 4 + length)
        return false;
    // Takes exactly the announced length; bytes after it are ignored, since one exchange expects
    // one answer.
    parsed.body = bytes.mid(end + 4, length);
    *reply = parsed;
    return true;
}

// Sends raw bytes and waits for one answer (or the connection's end);
// over TLS, trusting whatever certificate the test made.
Reply exchange(quint16 port, const QByteArray &raw, bool *closed = nullptr, bool tls = false)
{
    // One socket class serves both cases: with connectToHost() a QSslSocket stays unencrypted and
    // acts as a plain TCP socket.
    QSslSocket socket;
    if (tls) {
        // The certificate is self-signed, made by the test itself, so verifying the peer would end
        // the handshake before any HTTP was spoken.
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    } else
        socket.connectToHost(QHostAddress::LocalHost, port);
    // Written before the connection stands. Qt keeps the bytes and sends them once connected, or
    // once the TLS handshake is done.
    socket.write(raw);
    QByteArray received;
    Reply reply;
    bool ended = false;
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { ended = true; });
    (void)QTest::qWaitFor(
        [&] {
            // Read first, then judge: an answer that arrives together with the close is still
            // taken in on the pass that sees the connection ended. Bytes pile up in received
            // because an answer can come in several pieces.
            received += socket.readAll();
            return parseReply(received, &reply) || ended;
        },
        Patience);
    // A second wait, since the first one stops at a complete answer, which may be read before the
    // server closes. A caller that passes closed learns whether the close followed within
    // Patience.
    if (closed) {
        (void)QTest::qWaitFor([&] { return ended; }, Patience);
        *closed = ended;
    }
    // Still at status 0 when neither a whole answer nor anything parseable came in time.
    return reply;
}

// What a page keeps from logging in. After a refused login cookie and csrf are empty, and the
// reply tells why.
struct Login
{
    QByteArray cookie;  // "name=value"
    QByteArray csrf;
    Reply reply;
};

}  // namespace

// All tests share one relay and demo server, started once in initTestCase(), while init() builds a
// new console for each. Sessions thus start at none, but lock-outs, stored users and the server's
// log carry over from test to test. That is why some tests have a user of their own and others
// compare the log with an earlier count.
class TestWebHttp : public QObject
{
    Q_OBJECT

private:
    // The origin a browser would send for this console's page. It holds the port, so it must be
    // asked for after startConsole(), which may have changed it.
    QByteArray origin() const { return "http://127.0.0.1:" + QByteArray::number(m_port); }
    // Builds the raw request as text, so a test controls each header. Names and values go in as
    // given, without escaping or checks.
    QByteArray request(const QByteArray &method, const QByteArray &path, const QList<HttpHeader> &headers = {},
                       const QByteArray &body = {}) const
    {
        // Asking for the connection to close lets each exchange use a new connection and see it
        // end.
        QByteArray raw = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port)
            + "\r\nConnection: close\r\n";
        for (const auto &[name, value] : headers)
            raw += name + ": " + value + "\r\n";
        // A POST states its length even when it has no body: request("POST", "/api/logout")
        // carries "Content-Length: 0". A GET without a body carries none.
        if (!body.isEmpty() || method == "POST")
            raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return raw + "\r\n" + body;
    }
    // Plain HTTP to the current console. Tests that need TLS call exchange() with request()
    // themselves.
    Reply send(const QByteArray &method, const QByteArray &path, const QList<HttpHeader> &headers = {},
               const QByteArray &body = {}) const
    {
        return exchange(m_port, request(method, path, headers, body));
    }
    // Logs in as the page does. It does not check the outcome, so tests of refusals use it too and
    // look at reply.status.
    Login login(const QString &name, const QString &password) const
    {
        // The Origin header is part of a valid login. Building the body with QJsonDocument escapes
        // quotes and other special characters in a name or password.
        Login result;
        result.reply =
            send("POST", "/api/login", {{"Origin", origin()}, {"Content-Type", "application/json"}},
                 QJsonDocument(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("password"), password}})
                     .toJson(QJsonDocument::Compact));
        // Only the part before the first ';' goes back to the server in a Cookie header; the
        // attributes after it are for the browser. Without a Set-Cookie header this is empty.
        result.cookie = result.reply.header("Set-Cookie").split(';').value(0);
        result.csrf = result.reply.json().value(QLatin1String("csrf")).toString().toLatin1();
        return result;
    }
    // A WebSocket as the page opens it; connected or not once this returns.
    std::unique_ptr<QWebSocket> openSocket(const QByteArray &cookie, const QString &socketOrigin,
                                           const QString &path = QStringLiteral("/ws"))
    {
        // The constructor's argument becomes the Origin header of the handshake; with an empty
        // string QWebSocket sends no such header, which the test of a handshake without an origin
        // uses.
        auto socket = std::make_unique<QWebSocket>(socketOrigin);
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(m_port).arg(path)));
        // The session cookie has to be in the handshake itself: the console decides there whether
        // to accept the socket.
        if (!cookie.isEmpty())
            request.setRawHeader("Cookie", cookie);
        // Both spies exist before open(), so neither outcome can slip by. A refusal shows up as
        // disconnected, which spares the refused cases the full wait.
        QSignalSpy connected(socket.get(), &QWebSocket::connected);
        QSignalSpy disconnected(socket.get(), &QWebSocket::disconnected);
        socket->open(request);
        (void)QTest::qWaitFor([&] { return connected.size() > 0 || disconnected.size() > 0; }, Patience);
        // Returned in whatever state it reached; callers that expect a refusal check state()
        // themselves.
        return socket;
    }
    // Replaces the running console by one with the given settings, on the shared rig or on another
    // one. Tests with special limits call it again after init() has started the default console.
    void startConsole(const Web::HttpServer::Limits &limits = {}, qint64 idleMs = 60 * 60 * 1000,
                      const Relay::WebSection &web = {}, RuntimeRig *on = nullptr)
    {
        // The old console goes before m_config is overwritten, since it was built from that
        // object.
        m_console.reset();
        RuntimeRig &rig = on ? *on : m_rig;
        m_config = rig.config();
        // The caller's section is taken whole first, then the fields a test must not change are
        // set over it. A web section passed in can therefore choose proxies, base path or
        // certificate, but not address, port or idle time.
        m_config.web = web;
        m_config.web.enabled = true;
        m_config.web.address = QStringLiteral("127.0.0.1");
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The real
        // number is known only after start(), hence m_port is read last.
        m_config.web.port = 0;
        m_config.web.idleMs = idleMs;
        Web::Console::Options options;
        options.limits = limits;
        // The lambda appends to a member of this test object, which outlives each console it
        // creates.
        options.log = [this](const QString &line) { m_log << line; };
        m_console = std::make_unique<Web::Console>(m_config, rig.runtime(), rig.store(), options);
        QVERIFY(m_console->start());
        m_port = m_console->port();
    }

    // A relay on a game server the test plays (LoopbackPeer), answering
    // the relay's login with ServerGreeting; its one user is ada.
    bool startPlayedRelay(LoopbackPeer &server)
    {
        // Connected before the relay starts, so its login cannot arrive unheard. The greeting
        // answers the password line each time it comes, which is what lets the relay in again
        // after a test drops the connection.
        QObject::connect(&server, &LoopbackPeer::lineReceived, &server, [&server](const QByteArray &line) {
            if (line == RuntimeRig::ServerPassword)
                server.sendLine(ServerGreeting);
        });
        // A separate rig with its own users, so that the lines a test makes up do not mix with the
        // shared demo server's.
        m_played = std::make_unique<RuntimeRig>();
        if (!m_played->addUser(QStringLiteral("ada"), QStringLiteral("owner"), "right-password"))
            return false;
        // Pointing the rig at the peer's port makes the test the game server: what it sends is
        // what the relay reads from upstream.
        RuntimeRig::Options options;
        options.serverPort = server.port();
        return m_played->start(options);
    }
    // Kept as one constant, because the played server sends it and the greeting test compares it
    // with what pages receive.
    inline static const QByteArray ServerGreeting = QByteArrayLiteral("Welcome, admin.");

    // Declared before m_console, so it is destroyed after it: the console is built on this rig's
    // runtime and store.
    RuntimeRig m_rig;
    std::unique_ptr<RuntimeRig> m_played;  // after m_console: made by the test that needs it
    // A member and not a local of startConsole(), so it exists for as long as the console built
    // from it.
    Relay::Config m_config;
    // Null once a test has moved it into a Web::ActionsWithWeb. From then on that object holds the
    // console, and m_port still names the port it listens on.
    std::unique_ptr<Web::Console> m_console;
    QStringList m_log;
    // The port of the console started last. Requests and origins are built from it, so an origin
    // taken before a restart no longer fits.
    quint16 m_port = 0;

private slots:
    void initTestCase();
    // Qt Test calls this before each test function and, for a function with a table, before each
    // row, so no row sees the sessions of another.
    void init() { startConsole(); }
    void cleanup()
    {
        // The console may stand on m_played, so it has to go first. Resetting is harmless when a
        // test has moved the console away or made no second rig.
        m_console.reset();
        m_played.reset();
    }

    // Qt Test runs these slots in the order declared and takes the rows for each from the slot of
    // the same name ending in _data.
    void servesThePageWithItsPolicy_data();
    void servesThePageWithItsPolicy();
    void logsInWithTheRelaysUsers();
    void refusesAWrongPasswordInTheProtocolsWords();
    void locksOutTogetherWithTheLineProtocol();
    void refusesAPostWithoutTheSessionsToken_data();
    void refusesAPostWithoutTheSessionsToken();
    void changesNothingOnAGet();
    void refusesAWebSocketWithoutOriginOrSession_data();
    void refusesAWebSocketWithoutOriginOrSession();
    void closesASocketWhoseMessageLacksTheToken();
    void relaysCommandsUnderTheUsersRole();
    void judgesLinesAsTheLineProtocolDoes_data();
    void judgesLinesAsTheLineProtocolDoes();
    void actsOnAPlayerAsTheLineAnAdminWouldType();
    void hidesAddressesFromARoleKeptFromThem();
    void resumesAfterTheLastLineWithoutGapOrDouble();
    void sendsTheServersLinesInRuns();
    void showsANewPageOnlyTheNewestLines();
    void replaysTheServersGreetingOnce();
    void endsSessionsAndOpenPagesOfAChangedUser();
    void endsIdleSessions();
    void enforcesItsLimits_data();
    void enforcesItsLimits();
    void limitsRequestsPerAddress();
    void capsConnectionsPerAddressButNotAProxys_data();
    void capsConnectionsPerAddressButNotAProxys();
    void limitsWebSocketMessages();
    void wipesTheRequestBodyOnceHandled();
    void marksTheCookieSecureUnderHttps_data();
    void marksTheCookieSecureUnderHttps();
    void servesOnlyUnderItsBasePath_data();
    void servesOnlyUnderItsBasePath();
    void keepsTheSessionToItsBasePath_data();
    void keepsTheSessionToItsBasePath();
};

// Runs once before all tests. A failed check here keeps the tests from running, as they all need
// the relay.
void TestWebHttp::initTestCase()
{
    // The rig gives its reason as text; an empty one means it can run. The reason is printed with
    // the failure.
    QVERIFY2(m_rig.unavailable().isEmpty(), qPrintable(m_rig.unavailable()));
    QVERIFY(m_rig.addUser(QStringLiteral("ada"), QStringLiteral("owner"), "right-password"));
    QVERIFY(m_rig.addUser(QStringLiteral("mo"), QStringLiteral("moderator"), "mod-password"));
    // This user ends up locked out in one of the tests. The two after it also belong to one test
    // each, which ends their sessions; sharing ada for that would disturb the other tests.
    QVERIFY(m_rig.addUser(QStringLiteral("locked"), QStringLiteral("owner"), "locked-password"));
    QVERIFY(m_rig.addUser(QStringLiteral("gone"), QStringLiteral("owner"), "gone-password"));
    QVERIFY(m_rig.addUser(QStringLiteral("idle"), QStringLiteral("owner"), "idle-password"));
    QVERIFY(m_rig.addUser(QStringLiteral("vi"), QStringLiteral("viewer"), "viewer-password"));
    RuntimeRig::Options options;
    // Two roles for two tests: viewer, which is kept from seeing addresses, and helper, which is
    // denied two commands but may still kick and write notes.
    options.moreToml =
        QStringLiteral("[roles.viewer]\nhide_addresses = true\n[roles.helper]\ndeny = [\"!ban\", \"/adm \"]\n");
    QVERIFY(m_rig.start(options));
    // Once the configuration names its role.
    QVERIFY(m_rig.addUser(QStringLiteral("hal"), QStringLiteral("helper"), "helper-password"));
}

void TestWebHttp::servesThePageWithItsPolicy_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");
    // The types are compared whole, charset included.
    QTest::newRow("the page") << QByteArray("/") << 200 << QByteArray("text/html; charset=utf-8");
    QTest::newRow("its script") << QByteArray("/app.js") << 200 << QByteArray("text/javascript; charset=utf-8");
    QTest::newRow("its style") << QByteArray("/app.css") << 200 << QByteArray("text/css; charset=utf-8");
    QTest::newRow("no session yet") << QByteArray("/api/session") << 401 << QByteArray("application/json");
    // A path that climbs out with ".." is just an unknown path: 404, with no file looked up for
    // it. This answer is plain text, while the API's refusal above is JSON.
    QTest::newRow("nothing else") << QByteArray("/../etc/passwd") << 404 << QByteArray("text/plain; charset=utf-8");
}

void TestWebHttp::servesThePageWithItsPolicy()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    // No cookie and no Origin: the page and its files have to load before anyone has logged in.
    const Reply reply = send("GET", path);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.header("Content-Type"), type);
    // Every answer, errors too: no inline script or style could run.
    QCOMPARE(reply.header("Content-Security-Policy"),
             QByteArray("default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"));
    // Like the policy above, these two are expected on each row, the 401 and the 404 included.
    QCOMPARE(reply.header("X-Content-Type-Options"), QByteArray("nosniff"));
    QCOMPARE(reply.header("Cache-Control"), QByteArray("no-store"));
    // The policy names only 'self', so a browser would ignore inline script and style. The page
    // must hold neither, or part of it would silently not work. The label shows that the real page
    // came.
    if (path == "/") {
        QVERIFY(!reply.body.contains("<script>"));
        QVERIFY(!reply.body.contains("style="));
        QVERIFY(reply.body.contains("<label for=\"name\">Name</label>"));
    }
}

void TestWebHttp::logsInWithTheRelaysUsers()
{
    const Login ada = login(QStringLiteral("ada"), QStringLiteral("right-password"));
    QCOMPARE(ada.reply.status, 200);
    QCOMPARE(ada.reply.json().value(QLatin1String("name")).toString(), QStringLiteral("ada"));
    QCOMPARE(ada.reply.json().value(QLatin1String("role")).toString(), QStringLiteral("owner"));
    // Splitting at ';' keeps the space in front of each attribute, hence the leading space in the
    // values looked for below.
    const QList<QByteArray> flags = ada.reply.header("Set-Cookie").split(';');
    QVERIFY(ada.cookie.startsWith("vantor_session="));
    // The bound sits below the usual text forms of 32 bytes: 43 characters as unpadded base64, 64
    // as hex.
    QVERIFY(ada.cookie.size() > QByteArray("vantor_session=").size() + 40);  // 32 random bytes
    QVERIFY(flags.contains(" HttpOnly"));
    QVERIFY(flags.contains(" SameSite=Strict"));
    QVERIFY(flags.contains(" Path=/"));
    QVERIFY(!flags.contains(" Secure"));  // plain HTTP on loopback: a Secure cookie would never come back
    QVERIFY(ada.csrf.size() > 40);
    // The page's script must know the token, while HttpOnly keeps the cookie from scripts. Were
    // both the same value, the token would give the cookie away.
    QVERIFY(ada.csrf != ada.cookie.mid(ada.cookie.indexOf('=') + 1));

    // How a reloaded page recovers: the cookie alone brings back the same token, and asking does
    // not make a second session, as the count below shows.
    const Reply session = send("GET", "/api/session", {{"Cookie", ada.cookie}});
    QCOMPARE(session.status, 200);
    QCOMPARE(session.json().value(QLatin1String("csrf")).toString().toLatin1(), ada.csrf);
    QVERIFY(m_console->sessions().size() == 1);
    QVERIFY(m_rig.waitForStored());
}

void TestWebHttp::refusesAWrongPasswordInTheProtocolsWords()
{
    // A known name with a wrong password and a name nobody has get the same status and the same
    // words, so the answer does not tell which names exist.
    for (const QString &name : {QStringLiteral("ada"), QStringLiteral("nobody")}) {
        const Login wrong = login(name, QStringLiteral("wrong-password"));
        QCOMPARE(wrong.reply.status, 401);
        QCOMPARE(wrong.reply.json().value(QLatin1String("error")).toString().toLatin1(),
                 Admin::ProtocolLines::Rejection);
        QVERIFY(wrong.reply.header("Set-Cookie").isEmpty());
    }
    // Neither attempt left a session behind. The console is new for this test, so the count starts
    // at none.
    QVERIFY(m_console->sessions().isEmpty());
}

void TestWebHttp::locksOutTogetherWithTheLineProtocol()
{
    // Failures on the line protocol and on the page count towards one lock-out.
    for (int i = 0; i + 1 < Relay::LoginGuard::MaxFailures; ++i) {
        // One failure less than the limit is spent on the line protocol. Were the limit 5, the
        // loop would make 4, and the page's wrong login after it the fifth.
        const auto admin = m_rig.connect("locked:wrong");
        QVERIFY(admin->waitForLine(Admin::ProtocolLines::Rejection));
    }
    // The failure that reaches the limit is itself still answered as a wrong password; the lock
    // shows from the next attempt on.
    QCOMPARE(login(QStringLiteral("locked"), QStringLiteral("wrong")).reply.status, 401);
    // The right password is refused as well while the lock holds, with 429 and a time to wait
    // instead of 401.
    const Login right = login(QStringLiteral("locked"), QStringLiteral("locked-password"));
    QCOMPARE(right.reply.status, 429);
    QCOMPARE(right.reply.json().value(QLatin1String("error")).toString().toLatin1(),
             Admin::ProtocolLines::RelayLockedOut);
    QVERIFY(right.reply.header("Retry-After").toInt() > 0);
    // The other direction: the failure on the page has closed the line protocol too. Later tests
    // log in other users from this same address, so the lock must fall on this account alone.
    const auto admin = m_rig.connect("locked:locked-password");
    QVERIFY(admin->waitForLine(Admin::ProtocolLines::RelayLockedOut));
}

void TestWebHttp::refusesAPostWithoutTheSessionsToken_data()
{
    // "right" and "own" stand for the session's real token and the console's real origin, which
    // are known only once the row runs. Other texts are sent as they are, and an empty one means
    // the header is left out.
    QTest::addColumn<bool>("withCookie");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("postOrigin");
    QTest::addColumn<int>("status");
    QTest::newRow("no token") << true << QByteArray() << QByteArray("own") << 403;
    QTest::newRow("another token") << true << QByteArray("x") << QByteArray("own") << 403;
    // A correct token alone is not enough: without the cookie there is no session for it to belong
    // to.
    QTest::newRow("the token without the cookie") << false << QByteArray("right") << QByteArray("own") << 403;
    QTest::newRow("a foreign origin") << true << QByteArray("right") << QByteArray("http://evil.example") << 403;
    QTest::newRow("no origin") << true << QByteArray("right") << QByteArray() << 403;
    // The one row that succeeds. It shows that the refusals above come from the one part changed
    // in each and not from the request as such.
    QTest::newRow("all there") << true << QByteArray("right") << QByteArray("own") << 204;
}

void TestWebHttp::refusesAPostWithoutTheSessionsToken()
{
    QFETCH(bool, withCookie);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, postOrigin);
    QFETCH(int, status);
    const Login ada = login(QStringLiteral("ada"), QStringLiteral("right-password"));
    QCOMPARE(ada.reply.status, 200);
    // Starts empty, so a row without a header really sends none, which is a different case from
    // sending an empty one.
    QList<HttpHeader> headers;
    if (withCookie)
        headers.append({"Cookie", ada.cookie});
    if (!token.isEmpty())
        headers.append({"X-CSRF-Token", token == "right" ? ada.csrf : token});
    if (!postOrigin.isEmpty())
        headers.append({"Origin", postOrigin == "own" ? origin() : postOrigin});
    // The status alone would not show whether a refused request had acted all the same, so the
    // session is looked up afterwards: 401 after the 204, otherwise still 200.
    QCOMPARE(send("POST", "/api/logout", headers).status, status);
    // Only the right request ended the session.
    QCOMPARE(send("GET", "/api/session", {{"Cookie", ada.cookie}}).status, status == 204 ? 401 : 200);
}

void TestWebHttp::changesNothingOnAGet()
{
    // A live session makes the check worth something: a GET that did log out would be noticed
    // below.
    const Login ada = login(QStringLiteral("ada"), QStringLiteral("right-password"));
    for (const QByteArray &path : {QByteArray("/api/logout"), QByteArray("/api/login")})
        QCOMPARE(send("GET", path, {{"Cookie", ada.cookie}}).status, 404);
    QCOMPARE(send("GET", "/api/session", {{"Cookie", ada.cookie}}).status, 200);
    // With cookie and token but another method. No Origin is sent and 405 is still expected, not
    // 403, so the method is judged before the origin.
    QCOMPARE(send("PUT", "/api/logout", {{"Cookie", ada.cookie}, {"X-CSRF-Token", ada.csrf}}).status, 405);
    QCOMPARE(send("GET", "/api/session", {{"Cookie", ada.cookie}}).status, 200);
}

void TestWebHttp::refusesAWebSocketWithoutOriginOrSession_data()
{
    // As with the POST rows, "own" stands for the console's real origin. Each refused row changes
    // one thing against the accepted last one.
    QTest::addColumn<bool>("withCookie");
    QTest::addColumn<QString>("socketOrigin");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("a foreign origin") << true << QStringLiteral("http://evil.example") << false;
    QTest::newRow("no origin") << true << QString() << false;
    QTest::newRow("no session") << false << QStringLiteral("own") << false;
    QTest::newRow("the page itself") << true << QStringLiteral("own") << true;
}

void TestWebHttp::refusesAWebSocketWithoutOriginOrSession()
{
    QFETCH(bool, withCookie);
    QFETCH(QString, socketOrigin);
    QFETCH(bool, accepted);
    const Login ada = login(QStringLiteral("ada"), QStringLiteral("right-password"));
    const auto socket = openSocket(withCookie ? ada.cookie : QByteArray(),
                                   socketOrigin == QLatin1String("own") ? QString::fromLatin1(origin()) : socketOrigin);
    QSignalSpy received(socket.get(), &QWebSocket::textMessageReceived);
    // openSocket() has already waited for the outcome, so the state can be compared directly
    // without another wait.
    QCOMPARE(socket->state() == QAbstractSocket::ConnectedState, accepted);
    if (accepted) {
        // Connecting alone proves little; a hello with the token has to bring an answer. It is put
        // together by hand because PageSocket and its helpers are defined further down.
        socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("hello")},
                                                        {QStringLiteral("after"), 0},
                                                        {QStringLiteral("csrf"), QString::fromLatin1(ada.csrf)}})
                                  .toJson()));
        QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), Patience);
    } else {
        // Refused before a byte of the socket's: nothing received, ever.
        QVERIFY(received.isEmpty());
    }
}

void TestWebHttp::closesASocketWhoseMessageLacksTheToken()
{
    const Login ada = login(QStringLiteral("ada"), QStringLiteral("right-password"));
    // Cookie and origin are right, so the socket opens. What is put to the test is the token that
    // each message must carry besides.
    const auto socket = openSocket(ada.cookie, QString::fromLatin1(origin()));
    QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    QSignalSpy disconnected(socket.get(), &QWebSocket::disconnected);
    // Sent past PageSocket, which would have added the token. The command is one whose effect on
    // the server would be plain to see.
    socket->sendTextMessage(QStringLiteral(R"({"type":"command","line":"SHUTDOWN"})"));
    QVERIFY(disconnected.wait(Patience));
    // The log is shared by all tests, so this holds only as long as no earlier test gets this word
    // through to the server either.
    QVERIFY(!m_rig.serverLog().join(u'\n').contains(QLatin1String("SHUTDOWN")));
}

namespace {

// The page's end of a socket: sends with the token, collects what comes.
class PageSocket
{
public:
    // Takes over the socket and collects its messages from here on. The handler holds this, so a
    // PageSocket has to stay where it was made and must not be moved.
    PageSocket(std::unique_ptr<QWebSocket> socket, QByteArray csrf)
        : m_socket(std::move(socket))
        , m_csrf(std::move(csrf))
    {
        QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, [this](const QString &text) {
            m_received.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
    }
    // For what only the socket itself can tell or do: its state, its close code, closing it,
    // watching it disconnect.
    QWebSocket &socket() { return *m_socket; }
    // Takes the message by value, so adding the token does not change the caller's object. A
    // message without the token has to go through the socket directly.
    void send(QJsonObject message)
    {
        message.insert(QStringLiteral("csrf"), QString::fromLatin1(m_csrf));
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
    // The console lines received so far, as the page shows them.
    QList<QJsonObject> lines() const
    {
        // Flattens the runs in order of arrival. The server's greeting comes in a message of
        // another type and is therefore not among these lines.
        QList<QJsonObject> all;
        for (const QJsonObject &message : m_received) {
            if (message.value(QLatin1String("type")) == QLatin1String("lines")) {
                for (const QJsonValue &line : message.value(QLatin1String("lines")).toArray())
                    all.append(line.toObject());
            }
        }
        return all;
    }
    // An admin's line carries its sender apart from its text, so the two are joined as the page
    // shows them: from "mo" and text "/kick x" compare as "mo: /kick x". Other kinds compare by
    // text alone.
    bool hasLine(const QString &kind, const QString &text) const
    {
        const QList<QJsonObject> all = lines();
        return std::any_of(all.cbegin(), all.cend(), [&](const QJsonObject &line) {
            const QString shown = line.value(QLatin1String("kind")).toString() == QLatin1String("admin")
                ? line.value(QLatin1String("from")).toString() + QStringLiteral(": ")
                    + line.value(QLatin1String("text")).toString()
                : line.value(QLatin1String("text")).toString();
            return line.value(QLatin1String("kind")).toString() == kind && shown == text;
        });
    }
    // Looks at fields of the message itself, not at the lines inside it, and only at string
    // values.
    bool hasMessage(const QString &type, const QString &key, const QString &value) const
    {
        return std::any_of(m_received.cbegin(), m_received.cend(), [&](const QJsonObject &message) {
            return message.value(QLatin1String("type")).toString() == type && message.value(key).toString() == value;
        });
    }
    // In order of arrival, which the tests of what comes before what rely on.
    const QList<QJsonObject> &received() const { return m_received; }

private:
    std::unique_ptr<QWebSocket> m_socket;
    QByteArray m_csrf;
    QList<QJsonObject> m_received;
};

// The first message of a page: the ID of the last line it has, and the epoch the relay's welcome
// gave it. An empty epoch marks a page new to this run of the relay. With an epoch, even ID 0
// means a page coming back.
QJsonObject hello(qint64 after, const QString &epoch = {})
{
    return {{QStringLiteral("type"), QStringLiteral("hello")},
            {QStringLiteral("after"), after},
            {QStringLiteral("epoch"), epoch}};
}

// One typed line. Whether it goes to the server, is answered by the relay or is refused is decided
// at the other end.
QJsonObject command(const QString &line)
{
    return {{QStringLiteral("type"), QStringLiteral("command")}, {QStringLiteral("line"), line}};
}

}  // namespace

void TestWebHttp::relaysCommandsUnderTheUsersRole()
{
    // A moderator and not the owner, so that the same session can show both an allowed and a
    // refused command.
    const Login mo = login(QStringLiteral("mo"), QStringLiteral("mod-password"));
    QCOMPARE(mo.reply.status, 200);
    PageSocket page(openSocket(mo.cookie, QString::fromLatin1(origin())), mo.csrf);
    // The welcome that answers this names the user's role; waiting for it makes sure the page is
    // ready before commands are sent.
    page.send(hello(0));
    QTRY_VERIFY_WITH_TIMEOUT(
        page.hasMessage(QStringLiteral("welcome"), QStringLiteral("role"), QStringLiteral("moderator")), Patience);
    // A line-protocol admin sees the page's commands as any admin's.
    const auto ada = m_rig.connect("ada:right-password");
    // What comes before this line is replay. Waiting for its end makes the line awaited below a
    // live one.
    QVERIFY(ada->waitForLine(Admin::ProtocolLines::RelayReplayEnd));

    page.send(command(QStringLiteral("say hello from the page")));
    // The page sees its own command come back under its user's name, like the other admins; the
    // checks after it find the same line at the line-protocol admin and at the server.
    QTRY_VERIFY_WITH_TIMEOUT(page.hasLine(QStringLiteral("admin"), QStringLiteral("mo: say hello from the page")),
                             Patience);
    QVERIFY(ada->waitForLine("mo: say hello from the page"));
    QVERIFY(m_rig.waitForServerLog(QRegularExpression(QStringLiteral("received: \"say hello from the page\""))));

    page.send(command(QStringLiteral("SHUTDOWN")));
    // The refusal has to arrive before the log is searched. Searching at once would prove nothing,
    // as the command might not have been judged yet.
    QTRY_VERIFY_WITH_TIMEOUT(page.hasMessage(QStringLiteral("note"), QStringLiteral("text"),
                                             QStringLiteral("Not allowed for moderator: SHUTDOWN")),
                             Patience);
    QVERIFY(!m_rig.serverLog().join(u'\n').contains(QLatin1String("received: \"SHUTDOWN\"")));

    // The relay's own commands are answered to the page by the relay, never sent on.
    page.send(command(QStringLiteral("!help")));
    // An unknown command with '!' is still the relay's to answer; it must not fall through to the
    // server as if it were chat.
    page.send(command(QStringLiteral("!nonsense")));
    QTRY_VERIFY_WITH_TIMEOUT(
        std::count_if(page.received().cbegin(), page.received().cend(),
                      [](const QJsonObject &m) {
                          return m.value(QLatin1String("type")) == QLatin1String("note")
                              && m.value(QLatin1String("text")).toString().startsWith(QLatin1String("[relay] "));
                      })
            >= 2,
        Patience);
    // The pattern covers both commands, since any line starting with '!' that the server received
    // would match.
    QVERIFY(!m_rig.serverLog().join(u'\n').contains(QLatin1String("received: \"!")));

    // Refresh brings the status with the players; a kick goes by the server's own bytes.
    page.send({{QStringLiteral("type"), QStringLiteral("refresh")}});
    // Waits for a status that really lists players: the kick below picks its player by name from
    // the last status, and an empty list would get it refused.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(page.received().cbegin(), page.received().cend(),
                                         [](const QJsonObject &m) {
                                             return m.value(QLatin1String("type")) == QLatin1String("status")
                                                 && !m.value(QLatin1String("players")).toArray().isEmpty();
                                         }),
                             Patience);
    page.send({{QStringLiteral("type"), QStringLiteral("player")},
               {QStringLiteral("action"), QStringLiteral("kick")},
               {QStringLiteral("player"), QStringLiteral("Zoë Quill")}});
    // The pattern stops before the third letter, which is outside ASCII, so it does not depend on
    // how the server's log writes that byte.
    QVERIFY(m_rig.waitForServerLog(QRegularExpression(QStringLiteral("received: \"/kick Zo"))));
    QTRY_VERIFY_WITH_TIMEOUT(page.hasLine(QStringLiteral("admin"), QStringLiteral("mo: /kick Zoë Quill")), Patience);
}

// One line through both fronts: the same refusal, the same answer, the same
// line upstream. What is the web's own (its note for the farewell, its page
// seeing its own echo) is told apart by the outcome.
void TestWebHttp::judgesLinesAsTheLineProtocolDoes_data()
{
    // Each row is run through the line protocol and then the page. The outcome says which waits
    // the test uses, and the answer matters only for "answered".
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("outcome");    // answered, sent, status, farewell
    QTest::addColumn<QByteArray>("answer");  // what the answer starts with
    const QByteArray unsendable = "Not sent: the line holds a CR or NUL byte, which the relay never sends on.";
    QTest::newRow("a moderator's denied command")
        << QStringLiteral("mo") << QByteArray("shutdown") << QStringLiteral("answered")
        << QByteArray("Not allowed for moderator: shutdown");
    // The line is quoted back untouched: one of the two spaces after the colon belongs to the
    // message, the other is the line's own leading one. Padding does not get a command past the
    // role.
    QTest::newRow("a viewer's padded command")
        << QStringLiteral("vi") << QByteArray(" say hi") << QStringLiteral("answered")
        << QByteArray("Not allowed for viewer:  say hi");
    // A role that may not send commands must still be able to leave, so this line is not judged as
    // a command.
    QTest::newRow("a viewer's farewell is still the farewell")
        << QStringLiteral("vi") << Admin::ProtocolLines::Farewell << QStringLiteral("farewell") << QByteArray();
    QTest::newRow("an owner's CR") << QStringLiteral("ada") << QByteArray("say x\rSHUTDOWN")
                                   << QStringLiteral("answered") << unsendable;
    // QByteArrayLiteral takes the length from the literal. A QByteArray made from the bare string
    // would stop at the NUL and test only "say x".
    QTest::newRow("an owner's NUL") << QStringLiteral("ada") << QByteArrayLiteral("say x\0SHUTDOWN")
                                    << QStringLiteral("answered") << unsendable;
    QTest::newRow("a relay command the relay does not know")
        << QStringLiteral("ada") << QByteArray("!nonsense") << QStringLiteral("answered") << QByteArray("[relay] ");
    // Padding and small letters still mean a refresh, and a viewer may ask for one. It is answered
    // with a status instead of being sent on as typed.
    QTest::newRow("a viewer's padded refresh")
        << QStringLiteral("vi") << QByteArray("  refresh ") << QStringLiteral("status") << QByteArray();
    // The only row whose line reaches the server, once from each front.
    QTest::newRow("a moderator's command")
        << QStringLiteral("mo") << QByteArray("say judged alike") << QStringLiteral("sent") << QByteArray();
}

void TestWebHttp::judgesLinesAsTheLineProtocolDoes()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, line);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, answer);
    const QHash<QString, QByteArray> passwords{{QStringLiteral("ada"), "right-password"},
                                               {QStringLiteral("mo"), "mod-password"},
                                               {QStringLiteral("vi"), "viewer-password"}};
    // Counts the log entries that show the server receiving exactly this line. The quotes in the
    // pattern keep a longer line that merely contains it from counting.
    const auto received = [this, &line] {
        const QString wanted = QStringLiteral("received: \"%1\"").arg(QString::fromLatin1(line));
        return m_rig.serverLog().filter(wanted).size();
    };
    // The log is shared and may already hold this line, so the checks compare against this count:
    // one more after the line protocol, two more after the page.
    const qsizetype receivedBefore = received();

    // The line protocol first.
    const auto client = m_rig.connect(user.toLatin1() + ':' + passwords.value(user));
    QVERIFY(client->waitForLine(Admin::ProtocolLines::RelayReplayEnd));
    // Marks where the replay ended. Only lines from here on can answer the one sent below, so an
    // equal text in the replay is not taken for the answer.
    const qsizetype before = client->lines().size();
    client->send(line);
    // Keeps the answer in full, while the row gives only its start. The page is then held to these
    // exact words.
    QByteArray told;
    if (outcome == QLatin1String("answered")) {
        const auto answered = [&] {
            for (qsizetype i = before; i < client->lines().size(); ++i) {
                // Other lines may come in between, so the whole stretch since the mark is searched
                // for one that fits.
                if (client->lines()[i].startsWith(answer)) {
                    told = client->lines()[i];
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered(), Patience);
    } else if (outcome == QLatin1String("status"))
        QVERIFY(client->waitForBlocks(1));
    else if (outcome == QLatin1String("farewell"))
        QVERIFY(client->waitForClosed());
    else
        QTRY_COMPARE_WITH_TIMEOUT(received(), receivedBefore + 1, Patience);

    // Then the page, with the same line.
    const Login in = login(user, QString::fromLatin1(passwords.value(user)));
    QCOMPARE(in.reply.status, 200);
    PageSocket page(openSocket(in.cookie, QString::fromLatin1(origin())), in.csrf);
    page.send(hello(0));
    QTRY_VERIFY_WITH_TIMEOUT(page.hasMessage(QStringLiteral("welcome"), QStringLiteral("name"), user), Patience);
    // Statuses can arrive without being asked for, so the page's refresh is proved by one more
    // than were there before it, not by there being one.
    const qsizetype statuses = std::count_if(page.received().cbegin(), page.received().cend(), [](const auto &m) {
        return m.value(QLatin1String("type")) == QLatin1String("status");
    });
    // The page sends text, not bytes. Decoding the row's bytes as Windows-1252 gives the text that
    // stands for the very same line.
    page.send(command(Text::Cp1252::toText(line)));
    if (outcome == QLatin1String("answered")) {
        // The same words as on the line protocol, not merely the same start. Controls are made
        // visible, because that is how a page gets its text.
        QTRY_VERIFY_WITH_TIMEOUT(page.hasMessage(QStringLiteral("note"), QStringLiteral("text"),
                                                 Text::visibleControls(Text::Cp1252::toText(told))),
                                 Patience);
    } else if (outcome == QLatin1String("status")) {
        QTRY_VERIFY_WITH_TIMEOUT(
            std::count_if(page.received().cbegin(), page.received().cend(),
                          [](const auto &m) { return m.value(QLatin1String("type")) == QLatin1String("status"); })
                > statuses,
            Patience);
    } else if (outcome == QLatin1String("farewell")) {
        // Here the fronts differ on purpose: a line client is disconnected by the farewell, a page
        // is told how to log out and stays connected.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(page.received().cbegin(), page.received().cend(),
                        [](const QJsonObject &m) {
                            return m.value(QLatin1String("type")) == QLatin1String("note")
                                && m.value(QLatin1String("text")).toString().contains(QLatin1String("Log out"));
                        }),
            Patience);
        QCOMPARE(page.socket().state(), QAbstractSocket::ConnectedState);
    } else
        QTRY_COMPARE_WITH_TIMEOUT(received(), receivedBefore + 2, Patience);
    // Nothing refused reached the server, from either front.
    if (outcome != QLatin1String("sent"))
        QCOMPARE(received(), receivedBefore);
    // Catches a smuggled SHUTDOWN by its effect, in case it was received in a form that the count
    // above does not recognise.
    QVERIFY(!m_rig.serverLog().join(u'\n').contains(QLatin1String("shutting down")));
}

// A row's Kick, Ban, Admin and Note become the lines an admin would type,
// with the server's bytes for the name; what the grammar cannot carry is
// refused before anything is sent, and the role judges the line as typed.
void TestWebHttp::actsOnAPlayerAsTheLineAnAdminWouldType()
{
    // Searches all that came so far, not only the newest, so each text waited for in this test has
    // to be one that no earlier step produced.
    const auto noteStartingWith = [](const PageSocket &page, const QString &start) {
        return std::any_of(page.received().cbegin(), page.received().cend(), [&](const QJsonObject &m) {
            return m.value(QLatin1String("type")) == QLatin1String("note")
                && m.value(QLatin1String("text")).toString().startsWith(start);
        });
    };
    // An empty object until the welcome has come, which lets the helper's part below use it as the
    // condition of a wait.
    const auto welcome = [](const PageSocket &page) {
        for (const QJsonObject &message : page.received()) {
            if (message.value(QLatin1String("type")) == QLatin1String("welcome"))
                return message;
        }
        return QJsonObject();
    };
    // Lays the three fixed fields over the extra ones, so an extra field cannot replace the type,
    // the action or the player.
    const auto player = [](const QString &action, const QString &name, const QJsonObject &fields = {}) {
        QJsonObject message = fields;
        message.insert(QStringLiteral("type"), QStringLiteral("player"));
        message.insert(QStringLiteral("action"), action);
        message.insert(QStringLiteral("player"), name);
        return message;
    };

    const Login ada = login(QStringLiteral("ada"), QStringLiteral("right-password"));
    PageSocket page(openSocket(ada.cookie, QString::fromLatin1(origin())), ada.csrf);
    page.send(hello(0));
    page.send({{QStringLiteral("type"), QStringLiteral("refresh")}});
    QString name;
    // The condition also does work: the pass that finds a status with players leaves the name of
    // its last player in name. The actions below need a real one, since unknown names are refused.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(page.received().cbegin(), page.received().cend(),
                                         [&](const QJsonObject &m) {
                                             const QJsonArray players = m.value(QLatin1String("players")).toArray();
                                             if (players.isEmpty())
                                                 return false;
                                             name = players.last().toObject().value(QLatin1String("name")).toString();
                                             return true;
                                         }),
                             Patience);
    // The welcome tells the page what to offer. The owner may do all five.
    const QJsonObject may = welcome(page).value(QLatin1String("may")).toObject();
    for (const char *action : {"command", "kick", "ban", "admin", "note"})
        QVERIFY2(may.value(QLatin1String(action)).toBool(), action);
    const QJsonArray commands = welcome(page).value(QLatin1String("commands")).toArray();
    for (const char *word : {"/kick ", "/ban ", "/adm ", "REFRESH", "SHUTDOWN", "!ban", "!note", "!help"})
        QVERIFY2(commands.contains(QLatin1String(word)), word);

    // The first of three refusals, each stopped by a different field: a double quote in the
    // reason, a span that cannot be read, and a player who is not in the last status.
    page.send(player(QStringLiteral("ban"), name,
                     {{QStringLiteral("for"), QStringLiteral("2h")},
                      {QStringLiteral("reason"), QStringLiteral("said \"x\" -- Kai")}}));
    QTRY_VERIFY_WITH_TIMEOUT(noteStartingWith(page, QStringLiteral("Not sent: the reason cannot hold a double quote")),
                             Patience);
    page.send(player(QStringLiteral("ban"), name, {{QStringLiteral("for"), QStringLiteral("2 hours")}}));
    QTRY_VERIFY_WITH_TIMEOUT(noteStartingWith(page, QStringLiteral("Not sent: '2 hours' is no span")), Patience);
    page.send(player(QStringLiteral("kick"), QStringLiteral("Nobody")));
    QTRY_VERIFY_WITH_TIMEOUT(
        noteStartingWith(page, QStringLiteral("Not sent: no player called Nobody in the last status.")), Patience);

    // The same ban with fields the grammar can carry. The '<b>' is ordinary text to the relay and
    // no ground for refusal.
    page.send(player(
        QStringLiteral("ban"), name,
        {{QStringLiteral("for"), QStringLiteral("2h")}, {QStringLiteral("reason"), QStringLiteral("camping <b>")}}));
    QTRY_VERIFY_WITH_TIMEOUT(noteStartingWith(page, QStringLiteral("[relay] banned %1 until ").arg(name)), Patience);
    QVERIFY(noteStartingWith(page, QStringLiteral("[relay] banned %1 until ").arg(name)));
    // A backslash in a note is accepted, unlike the double quote in the reason above.
    page.send(player(QStringLiteral("note"), name, {{QStringLiteral("note"), QStringLiteral("alt of \\Kai")}}));
    QTRY_VERIFY_WITH_TIMEOUT(noteStartingWith(page, QStringLiteral("[relay] noted on %1").arg(name)), Patience);
    // Unlike ban and note, which the relay answers itself, this becomes a line for the game server
    // and shows up as one typed by ada.
    page.send(player(QStringLiteral("admin"), name));
    QTRY_VERIFY_WITH_TIMEOUT(page.hasLine(QStringLiteral("admin"), QStringLiteral("ada: /adm %1").arg(name)), Patience);
    // Nothing of the relay's own reached the server.
    QVERIFY(!m_rig.serverLog().join(u'\n').contains(QLatin1String("received: \"!")));

    // A role denied bans and admin: offered neither, and refused either if asked.
    const Login hal = login(QStringLiteral("hal"), QStringLiteral("helper-password"));
    PageSocket helper(openSocket(hal.cookie, QString::fromLatin1(origin())), hal.csrf);
    helper.send(hello(0));
    QTRY_VERIFY_WITH_TIMEOUT(!welcome(helper).isEmpty(), Patience);
    // The permissions and the list of commands have to agree, so both are checked: what the role
    // is denied is absent from each.
    const QJsonObject helperMay = welcome(helper).value(QLatin1String("may")).toObject();
    QVERIFY(helperMay.value(QLatin1String("kick")).toBool());
    QVERIFY(helperMay.value(QLatin1String("note")).toBool());
    QVERIFY(!helperMay.value(QLatin1String("ban")).toBool());
    QVERIFY(!helperMay.value(QLatin1String("admin")).toBool());
    const QJsonArray helperCommands = welcome(helper).value(QLatin1String("commands")).toArray();
    QVERIFY(helperCommands.contains(QLatin1String("!note")));
    QVERIFY(!helperCommands.contains(QLatin1String("!ban")));
    QVERIFY(!helperCommands.contains(QLatin1String("/adm ")));
    // Sent although the page was not offered it, since a page can send what it likes. The refusal
    // quotes the line the button stands for; without span and reason that is "!ban -- " and the
    // name.
    helper.send(player(QStringLiteral("ban"), name));
    QTRY_VERIFY_WITH_TIMEOUT(helper.hasMessage(QStringLiteral("note"), QStringLiteral("text"),
                                               QStringLiteral("Not allowed for helper: !ban -- %1").arg(name)),
                             Patience);
}

// The owner's status carries the players' addresses; the viewer's, whose
// role is kept from them, carries none.
void TestWebHttp::hidesAddressesFromARoleKeptFromThem()
{
    // The same request under two roles, with hidden as the expected difference. The owner's pass
    // shows that the players do have addresses, so the viewer's empty ones mean something.
    const struct
    {
        QString name;
        QString password;
        bool hidden;
    } users[] = {{QStringLiteral("ada"), QStringLiteral("right-password"), false},
                 {QStringLiteral("vi"), QStringLiteral("viewer-password"), true}};
    for (const auto &user : users) {
        const Login in = login(user.name, user.password);
        PageSocket page(openSocket(in.cookie, QString::fromLatin1(origin())), in.csrf);
        page.send(hello(0));
        page.send({{QStringLiteral("type"), QStringLiteral("refresh")}});
        QStringList addresses;
        // Collects the addresses of the first status and stops there; later statuses are not
        // looked at.
        const auto status = [&] {
            for (const QJsonObject &message : page.received()) {
                if (message.value(QLatin1String("type")) != QLatin1String("status"))
                    continue;
                for (const QJsonValue &player : message.value(QLatin1String("players")).toArray())
                    addresses.append(player.toObject().value(QLatin1String("ip")).toString());
                return !addresses.isEmpty();
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(status(), Patience);
        // An absent field reads as an empty string, so the viewer passes whether the address is
        // left out or blank. It has to hold for each player, not just for one.
        for (const QString &address : std::as_const(addresses))
            QVERIFY2(address.isEmpty() == user.hidden, qPrintable(user.name + u' ' + addresses.join(u' ')));
    }
}

void TestWebHttp::resumesAfterTheLastLineWithoutGapOrDouble()
{
    const Login ada = login(QStringLiteral("ada"), QStringLiteral("right-password"));
    qint64 lastId = 0;
    QString epoch;
    {
        // The page lives only in this block; leaving it destroys the socket, which is how the page
        // goes away while the cookie stays good.
        PageSocket page(openSocket(ada.cookie, QString::fromLatin1(origin())), ada.csrf);
        page.send(hello(0));
        page.send(command(QStringLiteral("say one")));
        // The server's answer is the last line this command brings, so the ID taken after it
        // covers the command and its answer.
        QTRY_VERIFY_WITH_TIMEOUT(page.hasLine(QStringLiteral("server"), QStringLiteral("Server: one")), Patience);
        lastId = page.lines().last().value(QLatin1String("id")).toInteger();
        for (const QJsonObject &message : page.received()) {
            if (message.value(QLatin1String("type")) == QLatin1String("welcome"))
                epoch = message.value(QLatin1String("epoch")).toString();
        }
    }
    // While the page is away, others act.
    QVERIFY(m_rig.runtime().sendAs(QStringLiteral("ada"), "say two"));
    QVERIFY(m_rig.runtime().sendAs(QStringLiteral("ada"), "say three"));
    // Waits at the server's end, as no page is open to see the lines arrive.
    QVERIFY(m_rig.waitForServerLog(QRegularExpression(QStringLiteral("Server: three"))));

    PageSocket back(openSocket(ada.cookie, QString::fromLatin1(origin())), ada.csrf);
    // Names the last line seen and the run it belongs to. With lastId 7 the lines expected back
    // are 8, 9, 10 and 11.
    back.send(hello(lastId, epoch));
    QTRY_VERIFY_WITH_TIMEOUT(back.hasLine(QStringLiteral("server"), QStringLiteral("Server: three")), Patience);
    QStringList texts;
    qint64 previous = lastId;
    for (const QJsonObject &line : back.lines()) {
        const qint64 id = line.value(QLatin1String("id")).toInteger();
        // Starting from lastId, each ID must be one more than the one before: a lost line would
        // skip a number, a repeated one would not advance.
        QCOMPARE(id, previous + 1);  // no gap, no line twice
        previous = id;
        texts << line.value(QLatin1String("text")).toString();
    }
    // Both commands went out before the event loop ran again, so both come before the answers.
    QCOMPARE(texts,
             QStringList({QStringLiteral("say two"), QStringLiteral("say three"), QStringLiteral("Server: two"),
                          QStringLiteral("Server: three")}));
}

// What one read of the server brought reaches a page in one message, each
// line with its own id; a page that comes back within a run gets exactly
// the rest of it. Alerts still hear the lines one by one.
void TestWebHttp::sendsTheServersLinesInRuns()
{
    // The test plays the server here, because it has to decide which lines go out together.
    LoopbackPeer server;
    QVERIFY(startPlayedRelay(server));
    startConsole({}, 60 * 60 * 1000, {}, m_played.get());
    // Takes over the console that startConsole() just made, so m_console is null from here on. As
    // a local it is destroyed before cleanup() resets the rig it stands on.
    Web::ActionsWithWeb actions(m_played->runtime(), std::move(m_console));
    // Hears the server's lines from the relay's side, one signal for each, while the page gets
    // them bundled.
    QSignalSpy heard(&actions, &Relay::RelayActions::serverLine);
    const Login ada = login(QStringLiteral("ada"), QStringLiteral("right-password"));
    QCOMPARE(ada.reply.status, 200);
    PageSocket page(openSocket(ada.cookie, QString::fromLatin1(origin())), ada.csrf);
    page.send(hello(0));
    // The page has to be in place before the run is sent, so that it gets the lines live and not
    // as a replay.
    QTRY_VERIFY_WITH_TIMEOUT(page.hasMessage(QStringLiteral("welcome"), QStringLiteral("name"), QStringLiteral("ada")),
                             Patience);

    constexpr int RunLines = 50;
    QByteArray run;
    QStringList sent;
    for (int i = 0; i < RunLines; ++i) {
        // Two digits with a leading zero, "run 07", so each text has the same length and is not
        // the start of another.
        sent << QStringLiteral("run %1").arg(i, 2, 10, QLatin1Char('0'));
        run += sent.constLast().toLatin1() + "\r\n";
    }
    // One write for all 50 lines, which gives the relay the chance to read many at once.
    server.send(run);
    // Leaves out what else the session shows, such as the relay's own lines, so the counts below
    // concern the run alone.
    const auto runLines = [](const PageSocket &from) {
        QList<QJsonObject> found;
        for (const QJsonObject &line : from.lines()) {
            if (line.value(QLatin1String("text")).toString().startsWith(QLatin1String("run ")))
                found.append(line);
        }
        return found;
    };
    QTRY_COMPARE_WITH_TIMEOUT(runLines(page).size(), RunLines, Patience);
    const QList<QJsonObject> lines = runLines(page);
    QStringList texts;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        texts << lines[i].value(QLatin1String("text")).toString();
        // IDs belong to lines and not to messages: inside one message and from one to the next
        // they rise by one.
        if (i > 0)
            QCOMPARE(lines[i].value(QLatin1String("id")).toInteger(),
                     lines[i - 1].value(QLatin1String("id")).toInteger() + 1);
    }
    QCOMPARE(texts, sent);
    // Lines were put together: however the system split the bytes, not one message per line.
    const qsizetype messages = std::count_if(page.received().cbegin(), page.received().cend(), [](const auto &m) {
        return m.value(QLatin1String("type")) == QLatin1String("lines")
            && m.value(QLatin1String("lines"))
                   .toArray()
                   .first()
                   .toObject()
                   .value(QLatin1String("text"))
                   .toString()
                   .startsWith(QLatin1String("run "));
    });
    // A loose bound on purpose: TCP may deliver the 50 lines in several pieces, so one message
    // cannot be demanded, only fewer than one per line.
    QVERIFY2(messages < RunLines, qPrintable(QString::number(messages)));
    // Bundling must not reach the listeners: 50 signals, from "run 00" to "run 49".
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), RunLines, Patience);
    QCOMPARE(heard.constFirst().constFirst().toByteArray(), "run 00");
    QCOMPARE(heard.constLast().constFirst().toByteArray(), "run 49");

    QString epoch;
    for (const QJsonObject &message : page.received()) {
        if (message.value(QLatin1String("type")) == QLatin1String("welcome"))
            epoch = message.value(QLatin1String("epoch")).toString();
    }
    PageSocket back(openSocket(ada.cookie, QString::fromLatin1(origin())), ada.csrf);
    // lines[9] is "run 09", the tenth, most likely in the middle of a bundle. The rest is "run 10"
    // to "run 49", which is 40 lines.
    back.send(hello(lines[9].value(QLatin1String("id")).toInteger(), epoch));
    QTRY_COMPARE_WITH_TIMEOUT(runLines(back).size(), RunLines - 10, Patience);
    // Counts all lines this time, not just those of the run: nothing else may have been sent
    // again.
    QCOMPARE(back.lines().size(), RunLines - 10);
    QCOMPARE(back.lines().constFirst().value(QLatin1String("text")).toString(), sent[10]);
}

// A new page starts with the newest lines, not all that are kept for
// resuming (a first load stays small however busy the server); a page
// that comes back still gets every line it missed.
void TestWebHttp::showsANewPageOnlyTheNewestLines()
{
    LoopbackPeer server;
    QVERIFY(startPlayedRelay(server));
    startConsole({}, 60 * 60 * 1000, {}, m_played.get());
    Web::ActionsWithWeb actions(m_played->runtime(), std::move(m_console));
    const Login ada = login(QStringLiteral("ada"), QStringLiteral("right-password"));
    QCOMPARE(ada.reply.status, 200);
    PageSocket first(openSocket(ada.cookie, QString::fromLatin1(origin())), ada.csrf);
    first.send(hello(0));
    QTRY_VERIFY_WITH_TIMEOUT(first.hasMessage(QStringLiteral("welcome"), QStringLiteral("name"), QStringLiteral("ada")),
                             Patience);
    QString epoch;
    for (const QJsonObject &message : first.received()) {
        if (message.value(QLatin1String("type")) == QLatin1String("welcome"))
            epoch = message.value(QLatin1String("epoch")).toString();
    }

    // 100 more than a new page is given, so the cut is certain to show. It is built from the
    // constant and follows when that changes.
    constexpr qint64 Lines = Web::Console::NewPageLines + 100;
    QByteArray run;
    for (qint64 i = 0; i < Lines; ++i)
        run += "busy " + QByteArray::number(i) + "\r\n";
    server.send(run);
    const auto busyLines = [](const PageSocket &from) {
        const QList<QJsonObject> lines = from.lines();
        return std::count_if(lines.cbegin(), lines.cend(), [](const QJsonObject &line) {
            return line.value(QLatin1String("text")).toString().startsWith(QLatin1String("busy "));
        });
    };
    QTRY_COMPARE_WITH_TIMEOUT(busyLines(first), Lines, Patience);
    const QList<QJsonObject> seen = first.lines();
    // The busy lines are the last of those seen, so "busy 0" sits at seen.size() - Lines and index
    // 9 from there is "busy 9". With three lines before them that is place 12.
    const qint64 tenth = seen[seen.size() - Lines + 9].value(QLatin1String("id")).toInteger();

    PageSocket fresh(openSocket(ada.cookie, QString::fromLatin1(origin())), ada.csrf);
    // No epoch: a page new to this run, which gets only the newest lines.
    fresh.send(hello(0));
    QTRY_VERIFY_WITH_TIMEOUT(!fresh.lines().isEmpty(), Patience);
    // Checked as soon as lines have come, without waiting for more. The run being 100 longer,
    // these are "busy 100" up to the last.
    QCOMPARE(fresh.lines().size(), Web::Console::NewPageLines);
    QCOMPARE(fresh.lines().constLast().value(QLatin1String("text")).toString(),
             QStringLiteral("busy %1").arg(Lines - 1));

    PageSocket back(openSocket(ada.cookie, QString::fromLatin1(origin())), ada.csrf);
    // The same relay and the same moment as for the new page, but with an epoch and an ID: now all
    // lines after "busy 9" are owed, more than a new page's share less ten.
    back.send(hello(tenth, epoch));
    QTRY_COMPARE_WITH_TIMEOUT(busyLines(back), Lines - 10, Patience);
    QCOMPARE(back.lines().constFirst().value(QLatin1String("text")).toString(), QStringLiteral("busy 10"));

    // A page of this run that had no line yet (the first had none before
    // the run) comes back with ID 0: it misses none of them either.
    PageSocket none(openSocket(ada.cookie, QString::fromLatin1(origin())), ada.csrf);
    // The same ID 0 as the new page sent; only the epoch differs, and it brings the 100 older
    // lines as well.
    none.send(hello(0, epoch));
    QTRY_COMPARE_WITH_TIMEOUT(busyLines(none), Lines, Patience);
}

// What the server said when the relay logged in, as a line-protocol admin
// is replayed it: a page new to this run of the relay gets it once, before
// the lines and without ids; a page that comes back does not get it again.
// When the server lets the relay in anew, its greeting is a live line.
void TestWebHttp::replaysTheServersGreetingOnce()
{
    LoopbackPeer server;
    QVERIFY(startPlayedRelay(server));
    startConsole({}, 60 * 60 * 1000, {}, m_played.get());
    const Login ada = login(QStringLiteral("ada"), QStringLiteral("right-password"));
    QCOMPARE(ada.reply.status, 200);
    // The types in order of arrival. Places in this list are places in received() too, which is
    // how the greeting's message is picked out below.
    const auto types = [](const PageSocket &page) {
        QStringList all;
        for (const QJsonObject &message : page.received())
            all << message.value(QLatin1String("type")).toString();
        return all;
    };

    PageSocket page(openSocket(ada.cookie, QString::fromLatin1(origin())), ada.csrf);
    page.send(hello(0));
    // Waiting for the lines is enough for the greeting as well, since it has to come before them.
    QTRY_VERIFY_WITH_TIMEOUT(types(page).contains(QLatin1String("lines")), Patience);
    QCOMPARE(types(page).count(QStringLiteral("greeting")), 1);
    QVERIFY(types(page).indexOf(QLatin1String("greeting")) < types(page).indexOf(QLatin1String("lines")));
    const QJsonObject greeting = page.received()[types(page).indexOf(QLatin1String("greeting"))];
    // Plain strings, not objects with an ID and a kind: the greeting is no numbered line, so it
    // cannot shift the ID a page resumes from.
    QCOMPARE(greeting.value(QLatin1String("lines")).toArray(), QJsonArray{QString::fromLatin1(ServerGreeting)});
    QVERIFY(!page.hasLine(QStringLiteral("server"), QString::fromLatin1(ServerGreeting)));
    QString epoch;
    for (const QJsonObject &message : page.received()) {
        if (message.value(QLatin1String("type")) == QLatin1String("welcome"))
            epoch = message.value(QLatin1String("epoch")).toString();
    }

    page.socket().close();
    PageSocket back(openSocket(ada.cookie, QString::fromLatin1(origin())), ada.csrf);
    // ID 0 again, but with the epoch the page is known to have been here, so it must not be
    // greeted a second time. The lines that do arrive show that the hello was answered.
    back.send(hello(0, epoch));
    QTRY_VERIFY_WITH_TIMEOUT(types(back).contains(QLatin1String("lines")), Patience);
    QVERIFY(!types(back).contains(QLatin1String("greeting")));

    // The server drops the relay and lets it in again.
    server.closeClient();
    // Being dropped and let in again is told to open pages by a line of the relay's own.
    QTRY_VERIFY_WITH_TIMEOUT(
        back.hasLine(QStringLiteral("relay"), QString::fromLatin1(Admin::ProtocolLines::RelayBack)), Patience);
    // The played server greets again at the new login. This time the page is there to see it, so
    // it arrives as an ordinary server line and not as a greeting message.
    QTRY_VERIFY_WITH_TIMEOUT(back.hasLine(QStringLiteral("server"), QString::fromLatin1(ServerGreeting)), Patience);
    QVERIFY(!types(back).contains(QLatin1String("greeting")));
}

void TestWebHttp::endsSessionsAndOpenPagesOfAChangedUser()
{
    const Login gone = login(QStringLiteral("gone"), QStringLiteral("gone-password"));
    PageSocket page(openSocket(gone.cookie, QString::fromLatin1(origin())), gone.csrf);
    page.send(hello(0));
    QTRY_VERIFY_WITH_TIMEOUT(!page.received().isEmpty(), Patience);
    // Set up before the session is ended, so the close cannot be missed.
    QSignalSpy closed(&page.socket(), &QWebSocket::disconnected);

    // From here the console belongs to actions, and is asked through actions.console(). The open
    // socket and the port are not touched by the move.
    Web::ActionsWithWeb actions(m_rig.runtime(), std::move(m_console));
    QCOMPARE(actions.console().sessions().size(), 1);
    // The number returned is how many sessions were ended: the one opened above.
    QCOMPARE(actions.endSessions(QStringLiteral("gone"), QStringLiteral("the user was removed")), 1);
    // The page is told why before its socket closes; otherwise it could only see a lost
    // connection.
    QTRY_VERIFY_WITH_TIMEOUT(page.hasMessage(QStringLiteral("ended"), QStringLiteral("why"),
                                             QStringLiteral("Your session has ended: the user was removed.")),
                             Patience);
    // wait() looks only for a new signal, while the close may already have come during the wait
    // above; the second half counts that one.
    QVERIFY(closed.wait(Patience) || !closed.isEmpty());
    QVERIFY(actions.console().sessions().isEmpty());
    // Closing the page is not enough: the cookie itself must no longer open anything.
    QCOMPARE(send("GET", "/api/session", {{"Cookie", gone.cookie}}).status, 401);
}

void TestWebHttp::endsIdleSessions()
{
    // A second and a half, short enough to wait out and long enough for the login and the hello
    // before it.
    startConsole({}, 1500);
    const Login idle = login(QStringLiteral("idle"), QStringLiteral("idle-password"));
    QCOMPARE(idle.reply.status, 200);
    PageSocket page(openSocket(idle.cookie, QString::fromLatin1(origin())), idle.csrf);
    page.send(hello(0));
    // The page stays open and silent. That alone must not count as activity, or a forgotten page
    // would keep its session for ever.
    QTRY_VERIFY_WITH_TIMEOUT(page.hasMessage(QStringLiteral("ended"), QStringLiteral("why"),
                                             QStringLiteral("Your session has ended: idle for too long.")),
                             Patience);
    QCOMPARE(send("GET", "/api/session", {{"Cookie", idle.cookie}}).status, 401);
}

void TestWebHttp::enforcesItsLimits_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("status");
    // 33 bytes without the blank line, so the rows can add other headers. The limits of 1024 bytes
    // are set in the test function.
    const QByteArray head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // 33 + 8 + 1000 + 4 = 1045 bytes: a complete head, just over the limit.
    QTest::newRow("a head over the limit: 431") << head + "X-Fill: " + QByteArray(1000, 'a') + "\r\n\r\n" << 431;
    // 1133 bytes without the blank line that ends a head. The refusal must come from the size
    // alone, or a client could keep a server collecting; waiting for the end would give 408 here.
    QTest::newRow("a head without end over the limit: 431") << head + QByteArray(1100, 'a') << 431;
    // One byte over the limit, and none of the body is sent: the announced length must be enough
    // for the refusal.
    QTest::newRow("a body over the limit: 413")
        << QByteArray("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1025\r\n\r\n") << 413;
    QTest::newRow("a chunked body: 501") << QByteArray(
        "POST /api/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                                         << 501;
    // Stops inside a header and sends no more, so only the time limit can end it.
    QTest::newRow("a request not complete in time: 408") << QByteArray("GET / HTTP/1.1\r\nHost: 127") << 408;
    // The head is complete, but only 1 of 10 announced bytes follows. The time limit covers the
    // body as well.
    QTest::newRow("a body not complete in time: 408")
        << QByteArray("POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n{") << 408;
    QTest::newRow("not HTTP: 400") << QByteArray("HELLO\r\n\r\n") << 400;
    // A CR without LF must not pass as part of a value, since another reader could take it for the
    // end of the line.
    QTest::newRow("a bare CR in a header: 400") << QByteArray("GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n") << 400;
    QTest::newRow("a folded header: 400") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n") << 400;
}

void TestWebHttp::enforcesItsLimits()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, status);
    Web::HttpServer::Limits limits;
    limits.maxHeaderBytes = 1024;
    limits.maxBodyBytes = 1024;
    // Short, so that the two rows that run into it are quick. The other rows send all they have at
    // once and are refused for their own reasons.
    limits.requestTime = std::chrono::milliseconds(300);
    startConsole(limits);
    bool closed = false;
    // The raw bytes do not ask for the connection to be closed, so a close seen here is the
    // server's own decision.
    const Reply reply = exchange(m_port, raw, &closed);
    QCOMPARE(reply.status, status);
    QVERIFY(closed);  // the connection does not go on after a refusal
}

void TestWebHttp::limitsRequestsPerAddress()
{
    Web::HttpServer::Limits limits;
    // Three requests at once are allowed, then one more for each 1 / 0.1 = 10 seconds. So slow a
    // rate means that the loop cannot earn a fourth request while it runs.
    limits.requestBurst = 3;
    limits.requestsPerSecond = 0.1;
    startConsole(limits);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(send("GET", "/app.css").status, 200);
    const Reply refused = send("GET", "/app.css");
    QCOMPARE(refused.status, 429);
    // The time until the next request is allowed, in whole seconds: the 10 worked out from the
    // rate.
    QCOMPARE(refused.header("Retry-After").toInt(), 10);
}

void TestWebHttp::capsConnectionsPerAddressButNotAProxys_data()
{
    QTest::addColumn<QStringList>("trustedProxies");
    QTest::addColumn<int>("status");
    // No trusted proxy: the two connections held by the test use up what its address may have, and
    // the next one is refused.
    QTest::newRow("one client's address: capped") << QStringList() << 429;
    // Every page behind a proxy comes from its address; the cap in all still holds.
    QTest::newRow("a trusted proxy's address: not capped") << QStringList{QStringLiteral("127.0.0.1")} << 200;
}

void TestWebHttp::capsConnectionsPerAddressButNotAProxys()
{
    QFETCH(QStringList, trustedProxies);
    QFETCH(int, status);
    Web::HttpServer::Limits limits;
    limits.maxConnectionsPerAddress = 2;
    Relay::WebSection web;
    web.trustedProxies = trustedProxies;
    startConsole(limits, 60 * 60 * 1000, web);
    // Keeps the sockets alive to the end of the test; destroyed earlier, they would close and free
    // their places.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < limits.maxConnectionsPerAddress; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, m_port);
        // Each is waited for before the next step, so both really stand when the request below
        // asks for a third. They send nothing: a connection counts before it has made a request.
        QTRY_COMPARE_WITH_TIMEOUT(held.back()->state(), QAbstractSocket::ConnectedState, Patience);
    }
    QCOMPARE(send("GET", "/app.css").status, status);
}

void TestWebHttp::limitsWebSocketMessages()
{
    Web::HttpServer::Limits limits;
    // Enough for the messages a page normally sends, less than the one below.
    limits.maxMessageBytes = 512;
    startConsole(limits);
    const Login ada = login(QStringLiteral("ada"), QStringLiteral("right-password"));
    PageSocket page(openSocket(ada.cookie, QString::fromLatin1(origin())), ada.csrf);
    QCOMPARE(page.socket().state(), QAbstractSocket::ConnectedState);
    QSignalSpy closed(&page.socket(), &QWebSocket::disconnected);
    // 600 characters of line plus the JSON around them. The token is added as usual, so the size
    // is the only thing wrong with it.
    page.send(command(QString(600, u'x')));
    QVERIFY(closed.wait(Patience));
    // The close code tells the page the reason; without this check any other closing would pass
    // too.
    QCOMPARE(page.socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    QVERIFY(!m_rig.serverLog().join(u'\n').contains(QLatin1String("xxxxxxxxxx")));
}

// A login's body holds the password: the server's copy is gone as soon as
// the handler has returned, while the answer is still being waited for.
void TestWebHttp::wipesTheRequestBodyOnceHandled()
{
    // Points at the server's own request object, to look at it after the handler has returned. It
    // is used only while the answer is outstanding.
    const Web::HttpRequest *held = nullptr;
    QByteArray seen;
    Web::HttpServer::Respond answer;
    // A bare server without console or relay, so the handler here is the only one that touches the
    // request.
    Web::HttpServer server(
        {},
        [&](const Web::HttpRequest &request, const Web::HttpServer::Respond &respond) {
            held = &request;
            // A deep copy made from pointer and length. Copying the QByteArray itself would share
            // its buffer and make the test a second holder of the bytes that are to be wiped.
            seen = QByteArray(request.body.constData(), request.body.size());
            // Kept and not called, so the handler returns with the answer still owed, as a login
            // does while the password is being checked.
            answer = respond;
        },
        [](const Web::HttpRequest &) { return std::optional<Web::HttpResponse>(); });
    QString error;
    QVERIFY2(server.listen(&error), qPrintable(error));
    const QByteArray body = R"({"name":"ada","password":"right-password"})";
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    socket.write("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size())
                 + "\r\n\r\n" + body);
    // answer is set inside the handler, and the test goes on only once control is back from the
    // event loop, so the handler has returned by then.
    QTRY_VERIFY_WITH_TIMEOUT(answer != nullptr, Patience);
    // Without this, a body that never arrived would look like one that was wiped.
    QCOMPARE(seen, body);
    // Checked before the answer is given: the wipe must not wait for the response.
    QVERIFY(held->body.isEmpty());
    answer(Web::HttpResponse::text(204, {}));
    QTRY_VERIFY_WITH_TIMEOUT(socket.bytesAvailable() > 0, Patience);
}

void TestWebHttp::marksTheCookieSecureUnderHttps_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QStringList>("proxies");
    QTest::addColumn<QByteArray>("forwardedProto");
    QTest::addColumn<bool>("secure");  // else refused: the page's origin is not what was asked
    // In the rows of this table the page claims an https origin; they differ in whether the
    // console has grounds to believe it.
    QTest::newRow("HTTPS of its own") << true << QStringList() << QByteArray() << true;
    QTest::newRow("TLS at a trusted proxy")
        << false << QStringList{QStringLiteral("127.0.0.1")} << QByteArray("https") << true;
    QTest::newRow("a proxy nobody trusted")
        << false << QStringList{QStringLiteral("10.9.9.9")} << QByteArray("https") << false;
}

void TestWebHttp::marksTheCookieSecureUnderHttps()
{
    QFETCH(bool, tls);
    QFETCH(QStringList, proxies);
    QFETCH(QByteArray, forwardedProto);
    QFETCH(bool, secure);
    Relay::WebSection web;
    web.trustedProxies = proxies;
    // Lives to the end of the test because the console reads its certificate and key from there;
    // the files go with it.
    QTemporaryDir dir;
    if (tls) {
        web.certificate = dir.filePath(QStringLiteral("web.crt"));
        web.key = dir.filePath(QStringLiteral("web.key"));
        QProcess openssl;
        // A throw-away self-signed certificate for one day. -nodes leaves the key without a
        // passphrase, so nothing has to ask for one.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-days"),
                       QStringLiteral("1"), QStringLiteral("-keyout"), web.key, QStringLiteral("-out"),
                       web.certificate});
        // A machine without a working openssl skips this row instead of failing it; the rows with
        // a proxy do not need the program.
        if (!openssl.waitForFinished(Patience) || openssl.exitCode() != 0)
            QSKIP("openssl cannot make a certificate here");
    }
    startConsole({}, 60 * 60 * 1000, web);
    // Built after startConsole(), since it holds the new port. It says https also where the test
    // speaks plain HTTP, as a browser behind a TLS proxy would.
    QList<HttpHeader> headers{{"Origin", "https://127.0.0.1:" + QByteArray::number(m_port)},
                              {"Content-Type", "application/json"}};
    if (!forwardedProto.isEmpty())
        headers.append({"X-Forwarded-Proto", forwardedProto});
    const QByteArray body = R"({"name":"ada","password":"right-password"})";
    // Goes to exchange() directly, as send() knows only plain HTTP.
    const Reply reply = exchange(m_port, request("POST", "/api/login", headers, body), nullptr, tls);
    if (!secure) {
        QCOMPARE(reply.status, 403);
        return;
    }
    QCOMPARE(reply.status, 200);
    const QByteArray cookie = reply.header("Set-Cookie");
    // Browsers take a cookie with the __Host- prefix only if it is Secure, has Path=/ and names no
    // domain.
    QVERIFY2(cookie.startsWith("__Host-vantor_session="), cookie.constData());
    QVERIFY(cookie.split(';').contains(" Secure"));
    QVERIFY(cookie.split(';').contains(" HttpOnly"));
    QVERIFY(!reply.header("Strict-Transport-Security").isEmpty());
    // The cookie has to work on the next request too. That one carries the same forwarded header,
    // because each request shows anew that it came over HTTPS.
    QList<HttpHeader> again{{"Cookie", cookie.split(';').value(0)}};
    if (!forwardedProto.isEmpty())
        again.append({"X-Forwarded-Proto", forwardedProto});
    QCOMPARE(exchange(m_port, request("GET", "/api/session", again), nullptr, tls).status, 200);
}

void TestWebHttp::servesOnlyUnderItsBasePath_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("the page") << QByteArray("GET") << QByteArray("/eu-1/") << 200;
    QTest::newRow("its script") << QByteArray("GET") << QByteArray("/eu-1/app.js") << 200;
    // The query is no part of the path that is matched.
    QTest::newRow("its style, with a query") << QByteArray("GET") << QByteArray("/eu-1/app.css?v=1") << 200;
    QTest::newRow("the session, none yet") << QByteArray("GET") << QByteArray("/eu-1/api/session") << 401;
    // A redirect to the path with the slash. Relative addresses in the page would otherwise
    // resolve one level too high.
    QTest::newRow("without the closing slash") << QByteArray("GET") << QByteArray("/eu-1") << 308;
    // 401 and not 404: the path exists under the base, only the session is lacking. Further down
    // the same path at the root is unknown.
    QTest::newRow("the store, no session") << QByteArray("GET") << QByteArray("/eu-1/api/store") << 401;
    QTest::newRow("the log, no session") << QByteArray("GET") << QByteArray("/eu-1/api/log?rows=5") << 401;
    QTest::newRow("the store at the root") << QByteArray("GET") << QByteArray("/api/store") << 404;
    QTest::newRow("the root") << QByteArray("GET") << QByteArray("/") << 404;
    QTest::newRow("the script at the root") << QByteArray("GET") << QByteArray("/app.js") << 404;
    QTest::newRow("another relay's base path") << QByteArray("GET") << QByteArray("/eu-2/") << 404;
    // Shares its first characters with the base path, so comparing a mere prefix without the slash
    // would let it in.
    QTest::newRow("a longer name") << QByteArray("GET") << QByteArray("/eu-10/") << 404;
    QTest::newRow("a login at the root") << QByteArray("POST") << QByteArray("/api/login") << 404;
}

void TestWebHttp::servesOnlyUnderItsBasePath()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    Relay::WebSection web;
    web.basePath = QStringLiteral("/eu-1/");
    startConsole({}, 60 * 60 * 1000, web);
    // The origin is sent with each request, so that the POST row can only be refused for its path
    // and not for lacking an origin.
    const Reply reply = send(method, path, {{"Origin", origin()}});
    QCOMPARE(reply.status, status);
    if (status == 308)
        QCOMPARE(reply.header("Location"), QByteArray("/eu-1/"));
    // The policy is on the redirect and the errors as well, also for paths outside the base.
    QVERIFY(!reply.header("Content-Security-Policy").isEmpty());
}

void TestWebHttp::keepsTheSessionToItsBasePath_data()
{
    QTest::addColumn<QByteArray>("forwardedProto");  // from a trusted proxy
    QTest::addColumn<QByteArray>("cookieName");
    // No forwarded header is sent, so the request stays plain HTTP although its sender is a
    // trusted proxy, and the cookie's name gets no prefix.
    QTest::newRow("plain HTTP") << QByteArray() << QByteArray("vantor_session");
    // __Host- would need Path=/: the browser would drop the cookie.
    QTest::newRow("TLS at the proxy") << QByteArray("https") << QByteArray("__Secure-vantor_session");
}

void TestWebHttp::keepsTheSessionToItsBasePath()
{
    QFETCH(QByteArray, forwardedProto);
    QFETCH(QByteArray, cookieName);
    Relay::WebSection web;
    web.basePath = QStringLiteral("/eu-1/");
    // The test's own address, so that its X-Forwarded-Proto is believed.
    web.trustedProxies = {QStringLiteral("127.0.0.1")};
    startConsole({}, 60 * 60 * 1000, web);
    const QByteArray scheme = forwardedProto.isEmpty() ? "http" : forwardedProto;
    // The origin has to match the scheme the console works out for the request, or the login would
    // be refused. It has no path: an origin is scheme, host and port only.
    const QByteArray pageOrigin = scheme + "://127.0.0.1:" + QByteArray::number(m_port);
    QList<HttpHeader> headers{{"Origin", pageOrigin}, {"Content-Type", "application/json"}};
    if (!forwardedProto.isEmpty())
        headers.append({"X-Forwarded-Proto", forwardedProto});
    const Reply reply = send("POST", "/eu-1/api/login", headers, R"({"name":"ada","password":"right-password"})");
    QCOMPARE(reply.status, 200);
    const QList<QByteArray> flags = reply.header("Set-Cookie").split(';');
    // With the '=' the whole name is compared; a longer one that begins the same would not pass.
    QVERIFY2(flags.value(0).startsWith(cookieName + '='), flags.value(0).constData());
    // Keeps the browser from sending this cookie to whatever else is served at the same host under
    // another path.
    QVERIFY(flags.contains(" Path=/eu-1/"));
    // Follows the scheme: a Secure cookie set over plain HTTP would not be of use, and one over
    // HTTPS must be marked.
    QCOMPARE(flags.contains(" Secure"), !forwardedProto.isEmpty());
    const QByteArray cookie = flags.value(0);
    QList<HttpHeader> again{{"Cookie", cookie}};
    if (!forwardedProto.isEmpty())
        again.append({"X-Forwarded-Proto", forwardedProto});
    QCOMPARE(send("GET", "/eu-1/api/session", again).status, 200);

    if (!forwardedProto.isEmpty())
        return;  // QWebSocket sends no X-Forwarded-Proto
    // Uses the default path "/ws" with a valid cookie and origin, so the only ground for refusal
    // is that it lies outside the base path.
    const auto outside = openSocket(cookie, QString::fromLatin1(pageOrigin));
    QVERIFY(outside->state() != QAbstractSocket::ConnectedState);
    // The same cookie and origin under the base path connect, which shows that the path made the
    // difference.
    const auto inside = openSocket(cookie, QString::fromLatin1(pageOrigin), QStringLiteral("/eu-1/ws"));
    QCOMPARE(inside->state(), QAbstractSocket::ConnectedState);
}

// Runs the tests on a QCoreApplication: the sockets and timers need its event loop, but no display
// is needed.
QTEST_GUILESS_MAIN(TestWebHttp)
#include "tst_web_http.moc"
