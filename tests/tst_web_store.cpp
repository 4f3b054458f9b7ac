// SPDX-License-Identifier: GPL-3.0-or-later
// The store in the web console: the log, the audit, the bans and a
// player's record read page by page over HTTP, on the relay's runtime in
// this process, with rows the test writes through the relay's own store
// writer. Every case runs on SQLite and, with the test cluster, PostgreSQL
// (whose pattern runs in the relay rather than the database).
#include "relay/Queries.h"
#include "relay/Store.h"
#include "relay/StoreWriter.h"
#include "relay/TeamRecords.h"
#include "support/RuntimeRig.h"
#include "text/ControlPictures.h"
#include "text/Cp1252.h"
#include "web/Console.h"
#include "web/StoreApi.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

using TestSupport::RelayRig;
using TestSupport::RuntimeRig;

namespace {

// Bounds a single wait: for the next bytes of an answer, for a login, or for a polled condition.
// It is not a limit on a whole case, so a paged read may take longer in all.
constexpr int Patience = 15000;  // ms; logins are real Argon2id checks

// The test's rows lie in one day long past, away from what the running relay writes now.
constexpr qint64 Base = 1780000000000;  // 2026-05-28T20:26:40Z
constexpr qint64 Day = 24 * 60 * 60 * 1000;
// Server lines are written three to a second, so 230 of them span Base to Base + 76 s. AdminLines
// must stay within that span (40 lines, one a second) for each admin line to share its millisecond
// with server lines.
constexpr int ServerLines = 230;
constexpr int AdminLines = 40;
constexpr int OtherServerLines = 10;
constexpr int AuditEntries = 30;
// Bans are made two to a second and exactly one, number 5, has run out. The paging case counts on
// this: Bans - 1 are in force.
constexpr int Bans = 7;
const QString OtherServer = QStringLiteral("us-2");
// In a case's data: the relay's own [server] name, whatever the rig makes it.
const QString OwnServer = QStringLiteral("(own)");
// Shared by two player names and one ban, so a single string shows whether a reply gives an
// address away.
const QString HiddenAddress = QStringLiteral("203.0.113.7");
// Holds markup and an escape byte. It is stored as raw bytes, while the tests expect it as text
// with its control characters made visible. The hex escape ends at the bracket, which is no hex
// digit.
const QByteArray HostileLine = "<img src=x onerror=alert(1)> & \x1b[31m";

struct Reply
{
    int status = 0;  // 0: no answer
    QByteArray body;
    // A body that is not a JSON object gives an empty object, so later lookups yield empty values
    // rather than fail.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One request on a connection of its own, and its answer.
Reply get(quint16 port, const QByteArray &target, const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    // connectToHost returns before the connection is up. The request written below waits in the
    // socket's buffer until the event loop, run by the spy's wait, connects and sends it.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QByteArray raw =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : headers)
        raw += name + ": " + value + "\r\n";
    socket.write(raw + "\r\n");
    QByteArray received;
    Reply reply;
    // Woken by each arrival (QSignalSpy::wait), not polled: hundreds of pages run in a case.
    QSignalSpy arrived(&socket, &QTcpSocket::readyRead);
    // Tells the loop that the peer has closed, so a cut-off answer does not cost a further full
    // wait.
    QSignalSpy ended(&socket, &QTcpSocket::disconnected);
    // Adds what has arrived and reports whether the answer is whole: the head up to the blank
    // line, then as many bytes as Content-Length names, or none without that header. With a head
    // of 34 bytes and a length of 2, it waits for 34 + 4 + 2 = 40 bytes. Reply is filled only
    // then, so a partial answer leaves the status at 0.
    const auto complete = [&] {
        received += socket.readAll();
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        qsizetype length = 0;
        for (const QByteArray &line : received.left(end).split('\n')) {
            // The header name with its colon is 15 characters, hence mid(15). Trimming also drops
            // the carriage return that splitting on the newline leaves behind.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (received.size() < end + 4 + length)
            return false;
        reply.status = received.split(' ').value(1).toInt();
        reply.body = received.mid(end + 4, length);
        return true;
    };
    // The order matters: read first, then look for the close, then wait. Bytes that came together
    // with the close are thus still taken in before the loop gives up.
    while (!complete() && ended.isEmpty() && arrived.wait(Patience)) {}
    return reply;
}

// A row as the test compares it.
QString logKey(const QJsonObject &row)
{
    // Must list the same fields in the same order as SeededLine::key(), as the two are compared as
    // strings. A field that is null or absent becomes an empty string, which matches the empty
    // admin of a seeded server line.
    return QStringList{row.value(QLatin1String("server")).toString(), row.value(QLatin1String("time")).toString(),
                       row.value(QLatin1String("source")).toString(), row.value(QLatin1String("admin")).toString(),
                       row.value(QLatin1String("line")).toString()}
        .join(u'|');
}

// What the test expects of one log row. The line is kept as the console shows it, not as the bytes
// that were stored. The order takes no part in key(); it only settles the sorting of rows from one
// table that share a millisecond.
struct SeededLine
{
    QString server;
    qint64 at = 0;
    bool fromAdmin = false;
    int order = 0;  // as written, within its table
    QString admin;
    QString line;

    QString key() const
    {
        return QStringList{server, QDateTime::fromMSecsSinceEpoch(at, Qt::UTC).toString(Qt::ISODateWithMs),
                           fromAdmin ? QStringLiteral("admin") : QStringLiteral("server"), admin, line}
            .join(u'|');
    }
};

// One relay with its web console on a backend, and the rows the test wrote.
struct Fixture
{
    explicit Fixture(RelayRig::Backend backend)
        : rig(backend)
    {
    }

    // Declared before the console, so it is destroyed after it: the console is handed the rig's
    // runtime and store by reference.
    RuntimeRig rig;
    std::unique_ptr<Web::Console> console;
    Relay::Config config;
    QList<SeededLine> lines;
    // A login costs a real password check, so each user logs in once per backend and the cookie
    // serves the later cases.
    std::map<QString, QByteArray> cookies;  // by user
    // Counts over all cases of a backend, which gives every added line an order number of its own.
    int newer = 0;                          // lines added by the cases
};

}  // namespace

// Every test function runs once per backend and, within that, once per data row. init() comes
// before each run and points m_fixture at that backend's relay, which is built on first use and
// then kept. Rows therefore pile up: the log paging case adds lines and records them in
// Fixture::lines, from which later cases work out what they expect.
class TestWebStore : public QObject
{
    Q_OBJECT

private:
    // Does not own: it points into m_fixtures at the backend of the current run, and init() sets
    // it anew each time.
    Fixture *m_fixture = nullptr;
    std::map<RelayRig::Backend, std::unique_ptr<Fixture>> m_fixtures;

    quint16 port() const { return m_fixture->console->port(); }
    QByteArray cookie(const QString &user);
    Reply read(const QString &user, const QByteArray &path, const QUrlQuery &query = {})
    {
        // Full percent-encoding lets texts such as "<img src=x" and patterns with backslashes
        // travel in the request line, where a bare space would end the target.
        const QByteArray target = query.isEmpty() ? path : path + '?' + query.toString(QUrl::FullyEncoded).toUtf8();
        return get(port(), target, {{"Cookie", cookie(user)}});
    }
    // Every row of every page, following `next` until there is none.
    QList<QJsonObject> readAll(const QString &user, const QByteArray &path, QUrlQuery query, int *pages,
                               const std::function<void()> &betweenPages = {});
    bool setUp(RelayRig::Backend backend);
    QList<SeededLine> expected(const std::function<bool(const SeededLine &)> &keep) const;

private slots:
    // Global data: Qt Test repeats every test function for each row added here, and init() reads
    // the current row with QFETCH_GLOBAL.
    void initTestCase_data() { RelayRig::addBackendRows(); }
    void init();

    void pagesTheLogWithoutGapOrDouble_data();
    void pagesTheLogWithoutGapOrDouble();
    void filtersTheLog_data();
    void filtersTheLog();
    void pagesTheAuditAndTheBans_data();
    void pagesTheAuditAndTheBans();
    void showsAPlayersRecord();
    void keepsAddressesFromARoleKeptFromThem();
    void judgesWhatARoleMayRead_data();
    void judgesWhatARoleMayRead();
    void refusesWithoutASessionOrFromAnotherSite_data();
    void refusesWithoutASessionOrFromAnotherSite();
    void refusesBadParameters_data();
    void refusesBadParameters();
    void answersBusyWhileTooManyQueriesWait();
    void readsAPatternInBoundedChunks();
};

// Starts a relay on the backend, writes the known rows, waits until they are stored and only then
// starts the console over them. Returns true as well when the backend is not available, since
// init() turns that into a skip; false means that something failed.
bool TestWebStore::setUp(RelayRig::Backend backend)
{
    auto fixture = std::make_unique<Fixture>(backend);
    m_fixture = fixture.get();
    // Entered in the map before anything can fail, so a relay that did not start is not started
    // again for every later case; init() finds the fixture without a console and reports that.
    m_fixtures[backend] = std::move(fixture);
    RuntimeRig &rig = m_fixture->rig;
    if (!rig.unavailable().isEmpty())
        return true;  // skipped in init()
    RuntimeRig::Options options;
    // One role for each rule under test: addresses hidden, the bans command denied outright, and
    // only its --all form denied.
    options.moreToml = QStringLiteral("[roles.hider]\nhide_addresses = true\n"
                                      "[roles.nobans]\ndeny = [\"!bans\"]\n"
                                      "[roles.nopast]\ndeny = [\"!bans --all\"]\n");
    if (!rig.start(options))
        return false;
    // Once the configuration names the roles.
    for (const auto &[name, role] : {std::pair{"ada", "owner"},
                                     {"mo", "moderator"},
                                     {"vi", "viewer"},
                                     {"hid", "hider"},
                                     {"nob", "nobans"},
                                     {"nop", "nopast"}}) {
        // cookie() builds the same password from the user's name, so the two have to change
        // together.
        if (!rig.addUser(QLatin1String(name), QLatin1String(role), QByteArray(name) + "-password"))
            return false;
    }

    // Triples of server lines share a millisecond, and every admin line
    // shares one with them: a page may end anywhere within one.
    Relay::StoreWriter &store = rig.store();
    const QString server = rig.config().server.name;
    for (int i = 0; i < ServerLines; ++i) {
        QByteArray line = "line " + QByteArray::number(i);
        if (i % 10 == 3)
            line += " player Needle joined";
        if (i == 100)
            line = HostileLine;
        const qint64 at = Base + (i / 3) * 1000;
        store.add(Relay::ServerLine{at, line});
        // The store gets the raw bytes, while the expectation gets them decoded from Windows-1252
        // and with control characters made visible.
        m_fixture->lines.append({server, at, false, i, {}, Text::visibleControls(Text::Cp1252::toText(line))});
    }
    for (int i = 0; i < AdminLines; ++i) {
        // Even numbers go to ada and odd ones to mo, so the newest lines of mo are 39 and 37, as
        // the filter case expects.
        const QString admin = i % 2 ? QStringLiteral("mo") : QStringLiteral("ada");
        const QByteArray line = "say hello " + QByteArray::number(i);
        const qint64 at = Base + i * 1000;
        store.add(Relay::AdminLine{at, admin, line});
        m_fixture->lines.append({server, at, true, i, admin, QString::fromLatin1(line)});
    }
    // Two entries share each second: 28 and 29 both lie on Base + 14000, so their order within it
    // has to come from something other than the time. The numbered address is what the hiding role
    // must not see, and the numbered detail tells the entries apart.
    for (int i = 0; i < AuditEntries; ++i) {
        store.add(Relay::AuditEntry{Base + (i / 2) * 1000, Relay::AuditEvent::Denied,
                                    i % 2 ? QStringLiteral("mo") : QStringLiteral("ada"),
                                    QStringLiteral("198.51.100.%1").arg(i), QStringLiteral("entry %1").arg(i)});
    }
    // Two names seen at one address, so the record of Needle lists Altogether as another name.
    // That link itself rests on the address, which is why it has to vanish for a role that may not
    // see addresses.
    store.add(Relay::PlayerSighting{Base, "Needle", HiddenAddress, true});
    store.add(Relay::PlayerSighting{Base + 1000, "Altogether", HiddenAddress, true});
    // A second writer on the same database under another name stands in for a second relay, so the
    // server filter has something to leave out.
    Relay::StoreWriter other(rig.config().store.database, Relay::StoreWriter::Options{.serverName = OtherServer});
    other.start();
    for (int i = 0; i < OtherServerLines; ++i) {
        const QByteArray line = "far line " + QByteArray::number(i) + (i == 4 ? " Needle" : "");
        // The half second keeps these lines off the milliseconds of the relay's own lines. No tie
        // between servers arises, and expected() has no rule for one.
        const qint64 at = Base + 500 + i * 1000;
        other.add(Relay::ServerLine{at, line});
        m_fixture->lines.append({OtherServer, at, false, i, {}, QString::fromLatin1(line)});
    }
    // Both writers store in the background. Without this wait the first case could read the log
    // before all its rows are there.
    if (!rig.waitForStored() || !QTest::qWaitFor([&] { return other.stats().waiting == 0; }, Patience))
        return false;

    // Bans, the note and the watch entry do not go through the store writer but straight into the
    // database, over a connection that lasts until the end of this function.
    const Relay::StoreConnection connection(rig.config().store.database,
                                            Relay::uniqueConnectionName(QStringLiteral("test")));
    QString error;
    // Ban 2 is the only one with an address and the only one naming Needle, so the player's record
    // shows exactly one ban. Creation times come in pairs, such as bans 2 and 3 on Base + 1000,
    // which puts ties into the paging.
    for (int i = 0; i < Bans; ++i) {
        Relay::NewBan ban{i == 2 ? QByteArray("Needle") : "banned" + QByteArray::number(i),
                          i == 2 ? HiddenAddress : QString(),
                          QStringLiteral("reason %1").arg(i),
                          QStringLiteral("ada"),
                          Base + (i / 2) * 1000,
                          std::nullopt,
                          Relay::BanSource::Relay};
        // Ban 5 is made at Base + 2000 and ends at that same moment, so it is listed only when all
        // bans are asked for.
        if (i == 5)
            ban.expiresAt = Base + 2000;  // long over
        if (!Relay::addBan(connection.database(), ban, &error))
            return false;
    }
    if (!Relay::addNote(connection.database(),
                        {0, "Needle", QStringLiteral("seen cheating"), QStringLiteral("mo"), Base}, &error)
        || !Relay::watchPlayer(connection.database(), {"Needle", QStringLiteral("aimbot?"), QStringLiteral("mo"), Base},
                               &error))
        return false;

    m_fixture->config = rig.config();
    m_fixture->config.web.enabled = true;
    m_fixture->config.web.address = QStringLiteral("127.0.0.1");
    // Port 0 lets the system choose a free port, which the tests read back through port(). The
    // consoles of two backends can thus run side by side.
    m_fixture->config.web.port = 0;
    // The cookies are kept for the whole run, so a session must not lapse from idleness between
    // two cases.
    m_fixture->config.web.idleMs = 60 * 60 * 1000;
    Web::Console::Options console;
    // Many pages in a row from one address: not the rate this test is about.
    console.limits.requestBurst = 100000;
    // Every request comes from the loopback address, so the limit for one address would otherwise
    // be reached before the one for all.
    console.limits.maxConnectionsPerAddress = console.limits.maxConnections;
    m_fixture->console = std::make_unique<Web::Console>(m_fixture->config, rig.runtime(), rig.store(), console);
    return m_fixture->console->start();
}

void TestWebStore::init()
{
    QFETCH_GLOBAL(RelayRig::Backend, backend);
    const auto found = m_fixtures.find(backend);
    // QVERIFY leaves this function when the set-up fails. On success setUp() has already pointed
    // m_fixture at the new fixture.
    if (found == m_fixtures.end())
        QVERIFY(setUp(backend));
    else
        m_fixture = found->second.get();
    // Checked on each run, not just the first: the fixture of an unavailable backend stays in the
    // map, and every case on it has to be skipped.
    if (!m_fixture->rig.unavailable().isEmpty())
        QSKIP(qPrintable(m_fixture->rig.unavailable()));
    QVERIFY2(m_fixture->console, "the relay or its web console did not start");
}

// Returns the "name=value" pair for a Cookie header, logging the user in on first use. A failed
// login gives an empty value with a warning and is not kept, so the next call tries again.
QByteArray TestWebStore::cookie(const QString &user)
{
    const auto known = m_fixture->cookies.find(user);
    if (known != m_fixture->cookies.end())
        return known->second;
    // get() hands back only the status and the body, and the cookie arrives in a response header,
    // so the login is written out here.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port());
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("name"), user}, {QStringLiteral("password"), user + "-password"}})
            .toJson(QJsonDocument::Compact);
    const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(port());
    socket.write("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port()) + "\r\nOrigin: " + origin
                 + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray received;
    (void)QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return received.contains("\r\n\r\n");
        },
        Patience);
    QByteArray value;
    // "set-cookie:" is 11 characters long. What follows up to the first semicolon is the pair
    // itself; the attributes behind it are for browsers and do not belong in a request.
    for (const QByteArray &line : received.split('\n')) {
        if (line.toLower().startsWith("set-cookie:"))
            value = line.mid(11).trimmed().split(';').value(0);
    }
    if (value.isEmpty())
        qWarning("%s cannot log in: %s", qPrintable(user), received.constData());
    else
        m_fixture->cookies[user] = value;
    return value;
}

// Collects all rows by handing each page's cursor back as the next request's "before". Gives an
// empty list when a page is refused, so callers that compare the rows fail there. The query is a
// copy, so the caller's own never gains a cursor.
QList<QJsonObject> TestWebStore::readAll(const QString &user, const QByteArray &path, QUrlQuery query, int *pages,
                                         const std::function<void()> &betweenPages)
{
    QList<QJsonObject> rows;
    *pages = 0;
    for (;;) {
        const Reply reply = read(user, path, query);
        if (reply.status != 200) {
            qWarning("%s: %d %s", path.constData(), reply.status, reply.body.constData());
            return {};
        }
        ++*pages;
        const QJsonObject page = reply.json();
        for (const QJsonValue &row : page.value(QLatin1String("rows")).toArray())
            rows.append(row.toObject());
        const QJsonValue next = page.value(QLatin1String("next"));
        // The last page has a null cursor. The bound on pages ends the loop if cursors never run
        // out; one row a page needs only about 280 for the seeded log.
        if (next.isNull() || *pages > 1000)
            return rows;
        // Runs only when another page follows, so a result that fits on one page never triggers
        // it.
        if (betweenPages)
            betweenPages();
        // The old cursor has to go first, because the API refuses a parameter given twice.
        query.removeAllQueryItems(QStringLiteral("before"));
        query.addQueryItem(QStringLiteral("before"), next.toString());
    }
}

// Works out in memory what the log should return, as the counterpart to the relay's own query. It
// covers the lines this test knows of, not what the running relay logs by itself, so a read
// without a window needs a filter that leaves those out.
QList<SeededLine> TestWebStore::expected(const std::function<bool(const SeededLine &)> &keep) const
{
    QList<SeededLine> lines;
    std::copy_if(m_fixture->lines.cbegin(), m_fixture->lines.cend(), std::back_inserter(lines), keep);
    // Newest first; of one millisecond, admin lines before server lines, each newest first.
    std::sort(lines.begin(), lines.end(), [](const SeededLine &a, const SeededLine &b) {
        return std::tuple(a.at, a.fromAdmin, a.order) > std::tuple(b.at, b.fromAdmin, b.order);
    });
    return lines;
}

// The day that holds the test's rows. It keeps out whatever the running relay writes at the
// present time. Both ends are whole seconds, so the format without milliseconds loses nothing.
QUrlQuery window()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("since"), QDateTime::fromMSecsSinceEpoch(Base, Qt::UTC).toString(Qt::ISODate));
    query.addQueryItem(QStringLiteral("until"),
                       QDateTime::fromMSecsSinceEpoch(Base + Day, Qt::UTC).toString(Qt::ISODate));
    return query;
}

void TestWebStore::pagesTheLogWithoutGapOrDouble_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("windowed");
    // With one row a page, the cursor has to resume between rows of the same millisecond again and
    // again; a cursor made of the time alone would skip or repeat rows here.
    QTest::newRow("one row a page, inside shared milliseconds") << 1 << QString() << QString() << QString() << true;
    QTest::newRow("two a page, one server") << 2 << OwnServer << QString() << QString() << true;
    QTest::newRow("seven a page") << 7 << QString() << QString() << QString() << true;
    QTest::newRow("the most a page") << int(Web::StoreApi::MaxPageRows) << QString() << QString() << QString() << true;
    QTest::newRow("a pattern, three a page")
        << 3 << QString() << QStringLiteral("l[a-z]ne 1\\d*$") << QString() << true;
    // The whole log, narrowed by the text index where the store has one.
    QTest::newRow("a text and no window, two a page")
        << 2 << QString() << QString() << QStringLiteral("NEEDLE") << false;
    QTest::newRow("a text, one server, no window")
        << 3 << OwnServer << QString() << QStringLiteral("needle joined") << false;
}

void TestWebStore::pagesTheLogWithoutGapOrDouble()
{
    QFETCH(int, rows);
    QFETCH(QString, server);
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    QFETCH(bool, windowed);
    // The data rows hold a placeholder because the name comes from the rig's configuration; it is
    // replaced before both the query and the expectation use it.
    if (server == OwnServer)
        server = m_fixture->rig.config().server.name;
    QUrlQuery query = windowed ? window() : QUrlQuery();
    query.addQueryItem(QStringLiteral("rows"), QString::number(rows));
    if (!server.isEmpty())
        query.addQueryItem(QStringLiteral("server"), server);
    if (!pattern.isEmpty())
        query.addQueryItem(QStringLiteral("pattern"), pattern);
    if (!text.isEmpty())
        query.addQueryItem(QStringLiteral("text"), text);
    const QRegularExpression grep(pattern);
    // Taken before the first page is read, so lines added during the paging are not expected in
    // this run.
    const QList<SeededLine> want = expected([&](const SeededLine &line) {
        return (server.isEmpty() || line.server == server) && (pattern.isEmpty() || grep.match(line.line).hasMatch())
            && (text.isEmpty() || line.line.contains(text, Qt::CaseInsensitive));
    });
    // An empty expectation would make the comparison below pass without testing anything.
    QVERIFY(!want.isEmpty());
    // Newer rows arriving between pages move nothing; later cases expect them.
    int added = 0;
    QList<SeededLine> newer;
    // Adds at most three lines in a case, however many pages it reads. They go to the relay's own
    // store and into a separate list, so they do not change what this run expects.
    const auto addNewer = [&] {
        if (added++ >= 3)
            return;
        // Continues the numbering after the seeded server lines: the first line ever added gets
        // 230, and the counter carries on into the next case.
        const int order = ServerLines + m_fixture->newer++;
        const SeededLine line{m_fixture->rig.config().server.name, Base + Day - 1000 - order, false, order, {},
                              QStringLiteral("newer line 1")};
        m_fixture->rig.store().add(Relay::ServerLine{line.at, line.line.toLatin1()});
        newer.append(line);
    };
    int pages = 0;
    const QList<QJsonObject> got = readAll(QStringLiteral("ada"), "/api/log", query, &pages, addNewer);
    QStringList gotKeys, wantKeys;
    for (const QJsonObject &row : got)
        gotKeys.append(logKey(row));
    for (const SeededLine &line : want)
        wantKeys.append(line.key());
    // Comparing whole lists in order covers gaps, doubles and wrong sorting at once.
    QCOMPARE(gotKeys, wantKeys);
    // Later cases count on the added lines, so they must have reached the database before they
    // join the expected ones.
    QVERIFY(m_fixture->rig.waitForStored());
    m_fixture->lines.append(newer);
    // Rounds up: 280 rows at seven a page make 40 pages, and 281 would make 41. A full last page
    // must therefore carry no cursor, or an empty extra page would be counted.
    QCOMPARE(pages, std::max<int>(1, int((want.size() + rows - 1) / rows)));
}

void TestWebStore::filtersTheLog_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    // Each list is only the newest part of what matches, and its length is used as the page size.
    QTest::addColumn<QStringList>("lines");  // what the window holds that matches, newest first
    QTest::newRow("text in any case, as it is") << QStringLiteral("text") << QStringLiteral("needle JOINED")
                                                << QStringList{QStringLiteral("line 223 player Needle joined"),
                                                               QStringLiteral("line 213 player Needle joined")};
    QTest::newRow("text with pattern characters")
        << QStringLiteral("text") << QStringLiteral("<img src=x")
        << QStringList{Text::visibleControls(Text::Cp1252::toText(HostileLine))};
    QTest::newRow("a pattern") << QStringLiteral("pattern") << QStringLiteral("^far line [0-1]$")
                               << QStringList{QStringLiteral("far line 1"), QStringLiteral("far line 0")};
    QTest::newRow("an admin") << QStringLiteral("admin") << QStringLiteral("mo")
                              << QStringList{QStringLiteral("say hello 39"), QStringLiteral("say hello 37")};
    QTest::newRow("a server") << QStringLiteral("server") << OtherServer
                              << QStringList{QStringLiteral("far line 9"), QStringLiteral("far line 8")};
}

void TestWebStore::filtersTheLog()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QStringList, lines);
    QUrlQuery query = window();
    query.addQueryItem(name, value);
    // Asking for as many rows as are listed cuts the answer to the newest matches, so the list
    // need not name all of them.
    query.addQueryItem(QStringLiteral("rows"), QString::number(lines.size()));
    const Reply reply = read(QStringLiteral("ada"), "/api/log", query);
    QCOMPARE(reply.status, 200);
    QStringList got;
    for (const QJsonValue &row : reply.json().value(QLatin1String("rows")).toArray())
        got.append(row.toObject().value(QLatin1String("line")).toString());
    QCOMPARE(got, lines);

    // A window that ends before the newest: since and until bound it (until exclusive).
    QUrlQuery narrow;
    narrow.addQueryItem(QStringLiteral("since"),
                        QDateTime::fromMSecsSinceEpoch(Base + 10000, Qt::UTC).toString(Qt::ISODateWithMs));
    narrow.addQueryItem(QStringLiteral("until"),
                        QDateTime::fromMSecsSinceEpoch(Base + 12000, Qt::UTC).toString(Qt::ISODateWithMs));
    const QString own = m_fixture->rig.config().server.name;
    narrow.addQueryItem(QStringLiteral("server"), own);
    const Reply bounded = read(QStringLiteral("ada"), "/api/log", narrow);
    QCOMPARE(bounded.status, 200);
    QStringList keys;
    for (const QJsonValue &row : bounded.json().value(QLatin1String("rows")).toArray())
        keys.append(logKey(row.toObject()));
    QStringList wantKeys;
    for (const SeededLine &line : expected([&](const SeededLine &line) {
             return line.server == own && line.at >= Base + 10000 && line.at < Base + 12000;
         }))
        wantKeys.append(line.key());
    QCOMPARE(keys.size(), 8);  // two milliseconds of three server lines and an admin line
    QCOMPARE(keys, wantKeys);
}

void TestWebStore::pagesTheAuditAndTheBans_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("count");
    // Entries alternate between the two admins, so the filter in the next row leaves exactly half,
    // 15 of 30.
    QTest::newRow("the audit") << QByteArray("/api/audit") << QString() << QString() << AuditEntries;
    QTest::newRow("one admin's audit") << QByteArray("/api/audit") << QStringLiteral("admin") << QStringLiteral("mo")
                                       << AuditEntries / 2;
    QTest::newRow("the bans in force") << QByteArray("/api/bans") << QString() << QString() << Bans - 1;
    QTest::newRow("every ban") << QByteArray("/api/bans") << QStringLiteral("all") << QStringLiteral("1") << Bans;
}

void TestWebStore::pagesTheAuditAndTheBans()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, filter);
    QFETCH(QString, value);
    QFETCH(int, count);
    const bool audit = path == "/api/audit";
    // The relay writes audit entries of its own while it runs, so the audit is read through the
    // window. The bans are read whole, as only setUp() makes any here.
    QUrlQuery query = audit ? window() : QUrlQuery();
    if (!filter.isEmpty())
        query.addQueryItem(filter, value);
    query.addQueryItem(QStringLiteral("rows"), QStringLiteral("2"));
    int pages = 0;
    const QList<QJsonObject> rows = readAll(QStringLiteral("ada"), path, query, &pages);
    QCOMPARE(rows.size(), count);
    // Two rows a page, rounded up: 15 entries take 8 pages and 7 bans take 4.
    QCOMPARE(pages, (count + 1) / 2);
    // Newest first, each once.
    QStringList seen;
    QString last;
    for (const QJsonObject &row : rows) {
        // Something unique to each row: the numbered detail of an audit entry, or a ban's id. A
        // row given on two pages would turn up twice in this list.
        const QString id = audit ? row.value(QLatin1String("detail")).toString()
                                 : QString::number(row.value(QLatin1String("id")).toInteger());
        QVERIFY2(!seen.contains(id), qPrintable(id));
        seen.append(id);
        const QString time = row.value(QLatin1String(audit ? "time" : "created_at")).toString();
        // Times in one fixed ISO form sort as text just as they do in time. Equal times are
        // allowed, since rows come in pairs.
        QVERIFY2(last.isEmpty() || time <= last, qPrintable(time + u' ' + last));
        last = time;
        if (audit && !filter.isEmpty())
            QCOMPARE(row.value(QLatin1String("admin")).toString(), value);
    }
    if (audit)
        QCOMPARE(seen.constFirst(), QStringLiteral("entry 29"));  // the last of the newest millisecond
}

void TestWebStore::showsAPlayersRecord()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("name"), QStringLiteral("Needle"));
    const Reply reply = read(QStringLiteral("ada"), "/api/player", query);
    QCOMPARE(reply.status, 200);
    const QJsonObject record = reply.json();
    QCOMPARE(record.value(QLatin1String("name")).toString(), QStringLiteral("Needle"));
    // Only the relay's own writer recorded Needle as a player. The other server merely has a log
    // line with that word in it, which must not count as a sighting.
    QCOMPARE(record.value(QLatin1String("servers")).toArray().size(), 1);
    QCOMPARE(record.value(QLatin1String("addresses")).toArray().at(0).toObject().value(QLatin1String("address")),
             HiddenAddress);
    QCOMPARE(record.value(QLatin1String("other_names")).toArray().at(0).toObject().value(QLatin1String("name")),
             QStringLiteral("Altogether"));
    QCOMPARE(record.value(QLatin1String("bans")).toArray().size(), 1);
    QCOMPARE(record.value(QLatin1String("notes")).toArray().at(0).toObject().value(QLatin1String("text")),
             QStringLiteral("seen cheating"));
    QCOMPARE(record.value(QLatin1String("watch")).toObject().value(QLatin1String("reason")), QStringLiteral("aimbot?"));
    QCOMPARE(record.value(QLatin1String("more")).toArray().size(), 0);

    // A name that can be read but was never seen is 404, unlike a missing or impossible name,
    // which is 400 in refusesBadParameters().
    query.clear();
    query.addQueryItem(QStringLiteral("name"), QStringLiteral("Nobody Known"));
    const Reply unknown = read(QStringLiteral("ada"), "/api/player", query);
    QCOMPARE(unknown.status, 404);
    QVERIFY(unknown.json().value(QLatin1String("error")).toString().contains(QLatin1String("Nobody Known")));
}

void TestWebStore::keepsAddressesFromARoleKeptFromThem()
{
    QUrlQuery player;
    player.addQueryItem(QStringLiteral("name"), QStringLiteral("Needle"));
    QUrlQuery all;
    all.addQueryItem(QStringLiteral("all"), QStringLiteral("1"));
    const struct
    {
        QByteArray path;
        QUrlQuery query;
        QString shown;  // what the owner sees and the hiding role does not
    } reads[] = {{"/api/player", player, HiddenAddress},
                 {"/api/player", player, QStringLiteral("Altogether")},
                 {"/api/bans", all, HiddenAddress},
                 {"/api/audit", window(), QStringLiteral("198.51.100.")}};
    // Each text is looked for in the owner's reply first. Without that check, its absence from the
    // other reply would prove nothing. The raw body is searched, so the text may not slip out
    // through any field.
    for (const auto &each : reads) {
        const Reply owner = read(QStringLiteral("ada"), each.path, each.query);
        const Reply hider = read(QStringLiteral("hid"), each.path, each.query);
        QCOMPARE(owner.status, 200);
        QCOMPARE(hider.status, 200);
        QVERIFY2(owner.body.contains(each.shown.toUtf8()), owner.body.constData());
        QVERIFY2(!hider.body.contains(each.shown.toUtf8()), hider.body.constData());
    }
    const QJsonObject record = read(QStringLiteral("hid"), "/api/player", player).json();
    // The role is told that something is held back, and that the ban goes by address, without
    // being given the address.
    QCOMPARE(record.value(QLatin1String("addresses_hidden")).toBool(), true);
    QCOMPARE(record.value(QLatin1String("bans")).toArray().at(0).toObject().value(QLatin1String("by_address")).toBool(),
             true);
}

void TestWebStore::judgesWhatARoleMayRead_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("a moderator, the log") << QStringLiteral("mo") << QByteArray("/api/log") << 200;
    QTest::newRow("a moderator, the bans") << QStringLiteral("mo") << QByteArray("/api/bans?all=1") << 200;
    QTest::newRow("the viewer, the log") << QStringLiteral("vi") << QByteArray("/api/log") << 403;
    QTest::newRow("the viewer, the audit") << QStringLiteral("vi") << QByteArray("/api/audit") << 403;
    QTest::newRow("the viewer, the bans") << QStringLiteral("vi") << QByteArray("/api/bans") << 403;
    QTest::newRow("the viewer, a player") << QStringLiteral("vi") << QByteArray("/api/player?name=Needle") << 403;
    // A denied command closes the list of bans and also the player's record, which has bans in it,
    // but leaves the log open.
    QTest::newRow("denied !bans, the bans") << QStringLiteral("nob") << QByteArray("/api/bans") << 403;
    QTest::newRow("denied !bans, a player") << QStringLiteral("nob") << QByteArray("/api/player?name=Needle") << 403;
    QTest::newRow("denied !bans, the log") << QStringLiteral("nob") << QByteArray("/api/log") << 200;
    // Denying only the --all form leaves the bans in force readable; the request with all=1 is the
    // one refused.
    QTest::newRow("denied !bans --all, the bans") << QStringLiteral("nop") << QByteArray("/api/bans") << 200;
    QTest::newRow("denied !bans --all, every ban") << QStringLiteral("nop") << QByteArray("/api/bans?all=1") << 403;
}

void TestWebStore::judgesWhatARoleMayRead()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    // The path already carries its query, so it goes to get() as it stands.
    const Reply reply = get(port(), path, {{"Cookie", cookie(user)}});
    QCOMPARE(reply.status, status);
    if (status == 403)
        QVERIFY2(reply.json().value(QLatin1String("error")).toString().startsWith(QLatin1String("Not allowed for ")),
                 reply.body.constData());
    // What the page is told it may read agrees.
    const QJsonObject may = read(user, "/api/store").json();
    // Takes the part after "/api/" (5 characters) up to the question mark:
    // "/api/player?name=Needle" gives "player". The bans with all=1 are a permission of their own,
    // so "/api/bans?all=1" looks up "bans_all" instead.
    const QString part = QString::fromLatin1(path.mid(5).split('?').value(0));
    const QString key = part == QLatin1String("bans") && path.contains("all=1") ? QStringLiteral("bans_all") : part;
    // A key missing from the answer reads as false, so it passes for a refused part and fails for
    // an allowed one.
    QCOMPARE(may.value(key).toBool(), status == 200);
}

void TestWebStore::refusesWithoutASessionOrFromAnotherSite_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("withSession");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("status");
    // Each path is tried both ways: without a session it must be 401, and with a good session but
    // a foreign Origin 403. The second shows that the cookie alone does not open the API.
    for (const QByteArray path : {"/api/store", "/api/log", "/api/audit", "/api/bans", "/api/player?name=Needle"}) {
        QTest::addRow("no session, %s", path.constData()) << path << false << QByteArray() << QByteArray() << 401;
        QTest::addRow("another site's origin, %s", path.constData())
            << path << true << QByteArray("Origin") << QByteArray("https://evil.example") << 403;
    }
    QTest::newRow("another site, by fetch metadata")
        << QByteArray("/api/log") << true << QByteArray("Sec-Fetch-Site") << QByteArray("cross-site") << 403;
    QTest::newRow("a sibling site, by fetch metadata")
        << QByteArray("/api/log") << true << QByteArray("Sec-Fetch-Site") << QByteArray("same-site") << 403;
    // The counterpart to the two refusals before it: the header's value decides, not its mere
    // presence.
    QTest::newRow("this page, by fetch metadata")
        << QByteArray("/api/log") << true << QByteArray("Sec-Fetch-Site") << QByteArray("same-origin") << 200;
    QTest::newRow("a session cookie made up")
        << QByteArray("/api/log") << false << QByteArray("Cookie") << QByteArray("vantor_session=made-up") << 401;
}

void TestWebStore::refusesWithoutASessionOrFromAnotherSite()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, withSession);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, value);
    QFETCH(int, status);
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (withSession)
        headers.append({"Cookie", cookie(QStringLiteral("ada"))});
    if (!header.isEmpty())
        headers.append({header, value});
    const Reply reply = get(port(), path, headers);
    QCOMPARE(reply.status, status);
    if (status != 200)
        QVERIFY2(!reply.json().value(QLatin1String("error")).toString().isEmpty(), reply.body.constData());
}

void TestWebStore::refusesBadParameters_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("says");
    // One character over the limit, built from the constant so that it follows when the limit
    // changes.
    const QByteArray longText(Web::StoreApi::MaxValueChars + 1, 'a');
    QTest::newRow("a time that does not parse") << QByteArray("/api/log?since=yesterday") << QStringLiteral("no time");
    QTest::newRow("an until that does not parse")
        << QByteArray("/api/audit?until=2026-13-45") << QStringLiteral("no time");
    QTest::newRow("a bad pattern") << QByteArray("/api/log?pattern=(unclosed") << QStringLiteral("pattern:");
    QTest::newRow("text and pattern") << QByteArray("/api/log?text=a&pattern=b") << QStringLiteral("not both");
    QTest::newRow("an over-long text") << "/api/log?text=" + longText << QStringLiteral("longer than");
    QTest::newRow("no rows") << QByteArray("/api/log?rows=0") << QStringLiteral("rows:");
    QTest::newRow("too many rows") << QByteArray("/api/bans?rows=101") << QStringLiteral("rows:");
    QTest::newRow("rows not a number") << QByteArray("/api/audit?rows=ten") << QStringLiteral("rows:");
    QTest::newRow("a made-up cursor") << QByteArray("/api/log?before=12.x.3") << QStringLiteral("cursor");
    // Has the right shape with three parts, unlike the cursor before it, so it is the middle value
    // itself that must be refused.
    QTest::newRow("a log cursor of another table") << QByteArray("/api/log?before=12.7.3") << QStringLiteral("cursor");
    QTest::newRow("an audit cursor short") << QByteArray("/api/audit?before=12") << QStringLiteral("cursor");
    QTest::newRow("an unknown parameter") << QByteArray("/api/log?grep=x") << QStringLiteral("Unknown parameter");
    QTest::newRow("a parameter twice") << QByteArray("/api/log?admin=a&admin=b") << QStringLiteral("twice");
    // The byte FF cannot occur in UTF-8, so this is refused as an encoding before its meaning
    // matters.
    QTest::newRow("not UTF-8") << QByteArray("/api/log?text=%FF") << QStringLiteral("UTF-8");
    QTest::newRow("all neither 0 nor 1") << QByteArray("/api/bans?all=yes") << QStringLiteral("all:");
    QTest::newRow("no player name") << QByteArray("/api/player") << QStringLiteral("name:");
    QTest::newRow("a player name too long")
        << "/api/player?name=" + QByteArray(30, 'n') << QStringLiteral("no player name");
    // These bytes are valid UTF-8 for a snowman, U+2603, which Windows-1252 has no code for. It
    // gets past the encoding check and must fail as a player name.
    QTest::newRow("a player name not Windows-1252")
        << QByteArray("/api/player?name=%E2%98%83") << QStringLiteral("no player name");
}

void TestWebStore::refusesBadParameters()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, says);
    // The target is sent exactly as written in the table; building it through QUrlQuery could
    // change the very escapes and repeats under test.
    const Reply reply = get(port(), target, {{"Cookie", cookie(QStringLiteral("ada"))}});
    QCOMPARE(reply.status, 400);
    QVERIFY2(reply.json().value(QLatin1String("error")).toString().contains(says), reply.body.constData());
}

void TestWebStore::answersBusyWhileTooManyQueriesWait()
{
    // The store's thread held by a job of the test's until the end of the case, whatever happens in it.
    auto held = std::make_shared<QSemaphore>();
    // A failed check returns from the function at once. The destructor then still frees the
    // store's thread, which would otherwise stay blocked for every case after this one.
    struct Release
    {
        std::shared_ptr<QSemaphore> held;
        ~Release() { held->release(); }
    } release{held};
    // The job shares ownership of the semaphore, so it stays valid for as long as the job exists,
    // even after this function has returned.
    m_fixture->rig.runtime().teamLink().run(nullptr, [held](QSqlDatabase *, const QString &) {
        held->acquire();
        return Relay::TeamLink::Continuation();
    });
    const QByteArray request = "GET /api/audit HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port())
        + "\r\nCookie: " + cookie(QStringLiteral("ada")) + "\r\nConnection: close\r\n\r\n";
    // Requests one after another until the relay says it is busy: those it
    // took wait behind the held thread, and no more than the cap of them.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<QByteArray> received;
    // Counts the answers with the given status whose head is complete, after adding what each
    // socket has received since the last call. The two vectors run in parallel, so text i belongs
    // to socket i.
    const auto answered = [&](const QByteArray &status) {
        int count = 0;
        for (size_t i = 0; i < sockets.size(); ++i) {
            received[i] += sockets[i]->readAll();
            count += received[i].startsWith("HTTP/1.1 " + status) && received[i].contains("\r\n\r\n");
        }
        return count;
    };
    // Called over and over by QTRY_VERIFY: each try opens one more connection and looks for a
    // first 503. Sockets stop at four times the cap, so a relay that never reports being busy runs
    // into the timeout and not into endless connections.
    const auto another = [&] {
        if (sockets.size() < size_t(4 * Web::StoreApi::MaxWaitingQueries)) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            received.emplace_back();
            sockets.back()->connectToHost(QHostAddress::LocalHost, port());
            sockets.back()->write(request);
        }
        return answered("503") > 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(another(), Patience);
    // With the store's thread held no query can finish, so a 200 here would mean that the requests
    // are not waiting where the case assumes.
    QCOMPARE(answered("200"), 0);
    // The cap's worth were taken before one was turned away.
    QVERIFY2(sockets.size() > size_t(Web::StoreApi::MaxWaitingQueries), qPrintable(QString::number(sockets.size())));
    held->release();
    // The guard gets a fresh semaphore, so its destructor does not release the used one a second
    // time.
    release.held = std::make_shared<QSemaphore>();
    // Nothing may be dropped: each connection has to end with either its rows or the busy answer,
    // including those opened before the first 503 was seen.
    QTRY_COMPARE_WITH_TIMEOUT(answered("200") + answered("503"), int(sockets.size()), Patience);
    QVERIFY(answered("200") >= Web::StoreApi::MaxWaitingQueries);
    for (const QByteArray &reply : received) {
        if (reply.startsWith("HTTP/1.1 503"))
            QVERIFY2(reply.contains("Retry-After: ") && reply.contains("busy"), reply.constData());
    }
}

// The query under the log's pages, with chunks and a scan bound small
// enough to be crossed: where the pattern runs in the relay (PostgreSQL), a
// page ends early once the bound is read, and its cursor goes on from there
// without a gap or a double.
void TestWebStore::readsAPatternInBoundedChunks()
{
    // Calls the query function directly, without the console, because the limits it runs under are
    // given here as an argument.
    const Relay::StoreConnection connection(m_fixture->rig.config().store.database,
                                            Relay::uniqueConnectionName(QStringLiteral("chunks")));
    QVERIFY2(connection.isOpen(), qPrintable(connection.error()));
    Relay::LogFilter filter;
    filter.since = Base;
    filter.until = Base + Day;
    filter.grep = QRegularExpression(QStringLiteral("line \\d*7$"));
    constexpr qsizetype Size = 4;
    // With 24 matches among the 280 seeded rows, four of them lie much further apart than 20 rows,
    // so the bound is met before a page is full.
    const Relay::LogPageLimits limits{3, 20};
    QStringList got;
    int earlyEnds = 0;
    std::optional<Relay::LogCursor> before;
    for (int pages = 0; pages < 1000; ++pages) {
        Relay::LogPage page;
        const QString error = Relay::readLogPage(connection.database(), filter, before, Size, &page, limits);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(page.rows.size() <= Size);
        for (const Relay::LogRow &row : std::as_const(page.rows)) {
            // The rows come back as stored bytes, so they pass through the same conversion as the
            // seeded lines before the keys are compared. The order is not part of the key, so 0
            // will do.
            got.append(SeededLine{row.server, row.at, row.fromAdmin, 0, row.admin,
                                  Text::visibleControls(Text::Cp1252::toText(row.line))}
                           .key());
        }
        if (!page.next)
            break;
        // Reached only when there is a next cursor, so a short page counted here ended at the
        // bound and not at the end of the log.
        earlyEnds += page.rows.size() < Size;
        before = page.next;
    }
    QStringList want;
    for (const SeededLine &line :
         expected([&](const SeededLine &line) { return filter.grep->match(line.line).hasMatch(); }))
        want.append(line.key());
    // Makes sure that the result spans at least three pages, so cursors are really followed.
    QVERIFY(want.size() > 2 * Size);
    QCOMPARE(got, want);
    // Only here does the pattern run in the relay, so only here must pages have ended early. On
    // SQLite the rows have to be right, but short pages are not demanded.
    if (connection.database().driverName() == QLatin1String("QPSQL"))
        QVERIFY(earlyEnds > 0);
}

// Supplies main() with an application object, whose event loop the sockets and spies need. The
// generated moc file is included after it because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_MAIN(TestWebStore)
#include "tst_web_store.moc"
