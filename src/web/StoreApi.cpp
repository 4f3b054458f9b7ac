// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/StoreApi.h"

#include "admin/ProtocolLines.h"
#include "admin/RefreshBlockLayout.h"
#include "relay/Clock.h"
#include "relay/Config.h"
#include "relay/Queries.h"
#include "relay/TeamLink.h"
#include "relay/TeamRecords.h"
#include "relay/TimeArgument.h"
#include "text/ControlPictures.h"
#include "text/Cp1252.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QStringDecoder>

#include <optional>
#include <utility>

namespace {

using Parameters = QHash<QString, QString>;

// handles() and answer() compare the request's path with these five byte for byte, so a trailing
// slash or another letter case does not match. A new path needs an entry in handles() as well as a
// branch in answer().
constexpr char StorePath[] = "/api/store";
constexpr char LogPath[] = "/api/log";
constexpr char AuditPath[] = "/api/audit";
constexpr char BansPath[] = "/api/bans";
constexpr char PlayerPath[] = "/api/player";

// What a bad request is told: 400 and why.
struct BadRequest
{
    // Goes out as the "error" text of the answer. The readers below return an empty optional for a
    // good parameter and a BadRequest for a bad one, so a set optional means stop.
    QString why;
};

// Compact JSON, without line breaks or indentation. Every answer built here goes through this,
// errors included, so the page can parse a refusal the same way as a result.
Web::HttpResponse jsonAnswer(int status, const QJsonObject &object)
{
    return Web::HttpResponse::json(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

Web::HttpResponse errorAnswer(int status, const QString &why)
{
    return jsonAnswer(status, {{QStringLiteral("error"), why}});
}

// In UTC with milliseconds, whatever the relay's own time zone: 0 becomes
// 1970-01-01T00:00:00.000Z.
QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// A default QJsonValue is null, not undefined, so the key stays in the object with the value null
// instead of vanishing from it.
QJsonValue timeOrNull(const std::optional<qint64> &ms)
{
    return ms ? QJsonValue(timeText(*ms)) : QJsonValue();
}

// The server's bytes as the page shows them: its text, control characters made visible.
QString shown(const QByteArray &bytes)
{
    return Text::visibleControls(Text::Cp1252::toText(bytes));
}

// The query's parameters (application/x-www-form-urlencoded, as the page's
// URLSearchParams writes them), each named once and known to the path.
std::optional<BadRequest> readParameters(const QByteArray &query, const QStringList &known, Parameters *parameters)
{
    // An empty query splits into one empty part, which is skipped like the gap in "a=1&&b=2".
    for (const QByteArray &pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        // Only the first '=' separates, so a value may hold more of them: "pattern=a=b" gives
        // "a=b". A pair without any '=' is a name with an empty value.
        const qsizetype equals = pair.indexOf('=');
        const auto decoded = [](QByteArray part) -> std::optional<QString> {
            // The plus signs must go before the percent-decoding: "a%2Bb" then keeps its real '+',
            // while "a+b" becomes "a b".
            part.replace('+', ' ');
            QStringDecoder utf8(QStringDecoder::Utf8);
            QString text = utf8.decode(QByteArray::fromPercentEncoding(part));
            // Without this a stray byte such as %FF would be searched for as a replacement
            // character instead of being refused.
            if (utf8.hasError())
                return std::nullopt;
            return text;
        };
        const std::optional<QString> name = decoded(equals < 0 ? pair : pair.left(equals));
        const std::optional<QString> value = decoded(equals < 0 ? QByteArray() : pair.mid(equals + 1));
        if (!name || !value)
            return BadRequest{QStringLiteral("The query is not UTF-8.")};
        // The name comes from the request, so the message cuts it to MaxValueChars and makes its
        // control characters visible. After this check the name is one of `known`, so the messages
        // below can quote it as it stands.
        if (!known.contains(*name))
            return BadRequest{QStringLiteral("Unknown parameter '%1': this takes %2.")
                                  .arg(Text::visibleControls(name->left(Web::StoreApi::MaxValueChars)),
                                       known.isEmpty() ? QStringLiteral("none") : known.join(QStringLiteral(", ")))};
        // A second "rows=" is refused rather than letting one of the two win silently.
        if (parameters->contains(*name))
            return BadRequest{QStringLiteral("'%1' is given twice.").arg(*name)};
        // Counted after decoding, in UTF-16 units: "%C3%A9" is six bytes in the query but one
        // character here.
        if (value->size() > Web::StoreApi::MaxValueChars)
            return BadRequest{
                QStringLiteral("'%1' is longer than %2 characters.").arg(*name).arg(Web::StoreApi::MaxValueChars)};
        parameters->insert(*name, *value);
    }
    return std::nullopt;
}

// A parameter given with something in it.
std::optional<QString> given(const Parameters &parameters, const QString &name)
{
    // Absent, empty and all-blank values come out alike, so an empty form field ("since=") sets no
    // filter. The value returned is trimmed: a search for " abc " looks for "abc".
    const QString value = parameters.value(name).trimmed();
    return value.isEmpty() ? std::nullopt : std::optional(value);
}

// Leaves *ms as it was when the parameter is absent, which for a filter means no bound on that
// side. The caller passes one nowMs for both since and until, so two spans are counted back from
// the same moment.
std::optional<BadRequest> readTime(const Parameters &parameters, const QString &name, qint64 nowMs,
                                   std::optional<qint64> *ms)
{
    const std::optional<QString> text = given(parameters, name);
    if (!text)
        return std::nullopt;
    // The reference time is built in the relay's local zone. A span is counted back from it: with
    // nowMs 10000000, "2h" gives 10000000 - 7200000 = 2800000.
    const std::optional<QDateTime> time = Relay::parseTimeArgument(*text, QDateTime::fromMSecsSinceEpoch(nowMs));
    if (!time)
        return BadRequest{QStringLiteral("%1: '%2' is no time: give ISO 8601 (2026-12-15T14:00) or a span back "
                                         "(30m, 2h, 3d).")
                              .arg(name, Text::visibleControls(*text))};
    *ms = time->toMSecsSinceEpoch();
    return std::nullopt;
}

// The default is set first, so whenever no error is returned *rows lies within 1 to MaxPageRows
// and the queries need no check of their own.
std::optional<BadRequest> readRows(const Parameters &parameters, qsizetype *rows)
{
    *rows = Web::StoreApi::PageRows;
    const std::optional<QString> text = given(parameters, QStringLiteral("rows"));
    if (!text)
        return std::nullopt;
    bool ok = false;
    // toInt gives 0 with ok false for text such as "ten", "1.5" or a number too large for an int,
    // so those are refused like 0 and 101.
    const int value = text->toInt(&ok);
    if (!ok || value < 1 || value > Web::StoreApi::MaxPageRows)
        return BadRequest{QStringLiteral("rows: give a whole number from 1 to %1.").arg(Web::StoreApi::MaxPageRows)};
    *rows = value;
    return std::nullopt;
}

// A cursor is numbers joined by '.', with a letter for a log row's table;
// only what this relay handed out reads back.
std::optional<QList<qint64>> readNumbers(const QString &text, qsizetype count)
{
    // Empty parts are kept, so "12..3" has three parts and fails at the middle one, where
    // toLongLong finds no number. A number beyond 64 bits fails there too.
    const QStringList parts = text.split(u'.');
    if (parts.size() != count)
        return std::nullopt;
    QList<qint64> numbers;
    for (const QString &part : parts) {
        bool ok = false;
        numbers.append(part.toLongLong(&ok));
        if (!ok)
            return std::nullopt;
    }
    return numbers;
}

// Time, table, id. The table is written as 1 for an admin's row and 0 for the server's, so a row
// with id 42 from the admin table at time 5000 gives "5000.1.42". answer() reads the three back in
// the same order, so the two must change together.
QString logCursorText(const Relay::LogCursor &cursor)
{
    return QStringLiteral("%1.%2.%3").arg(cursor.at).arg(cursor.fromAdmin ? 1 : 0).arg(cursor.id);
}

// The cursor of the audit and the ban list, which need no table number: time 5000 and id 42 give
// "5000.42". Two rows of the same millisecond differ in the id.
QString pairCursorText(qint64 at, qint64 id)
{
    return QStringLiteral("%1.%2").arg(at).arg(id);
}

// Shared by the check of the form and, for the log, the check of the table number, so both give
// the same message.
BadRequest badCursor()
{
    return {QStringLiteral("before: not a cursor this relay gave (the 'next' of a page).")};
}

// `before`, when given: `count` numbers as a cursor of this relay's gives them.
std::optional<BadRequest> readCursor(const Parameters &parameters, qsizetype count,
                                     std::optional<QList<qint64>> *numbers)
{
    // Without `before` the numbers stay unset and no error is returned, which the callers take as
    // the first page.
    const std::optional<QString> cursor = given(parameters, QStringLiteral("before"));
    if (!cursor)
        return std::nullopt;
    *numbers = readNumbers(*cursor, count);
    if (!*numbers)
        return badCursor();
    return std::nullopt;
}

// Only what the role may read, in the line protocol's words when not.
struct Reading
{
    bool log = false;
    bool audit = false;
    bool bans = false;
    bool bansAll = false;
    bool player = false;
    bool addresses = false;
};

Reading readingOf(const Relay::Role &role)
{
    // Every right starts out false, so one that is not set below is denied.
    Reading reading;
    reading.log = reading.audit = !role.onlyRefresh;
    reading.bans = role.allows("!bans");
    reading.bansAll = role.allows("!bans --all");
    // The record lists the player's bans, so the right to it follows the ban list's and cannot be
    // wider.
    reading.player = reading.bans;
    reading.addresses = !role.hideAddresses;
    return reading;
}

Web::HttpResponse notAllowed(const Relay::Role &role, const QString &what)
{
    // The protocol's prefix is kept as bytes in Windows-1252, so it is decoded before it is joined
    // with the role's name and `what`.
    return errorAnswer(403,
                       Text::Cp1252::toText(Admin::ProtocolLines::RelayNotAllowedPrefix) + role.name
                           + QStringLiteral(": ") + what);
}

// Another site's page may not read the store through the user's cookie:
// the browser says whose page asks (Origin, Sec-Fetch-Site).
bool fromAnotherSite(const Web::HttpRequest &request)
{
    // A request without either header passes this test, as programs other than browsers send
    // neither. It then still needs a session in answer().
    const QByteArray origin = request.header("origin");
    if (!origin.isEmpty() && origin != request.ownOrigin())
        return true;
    const QByteArray site = request.header("sec-fetch-site");
    // "none" is what a browser sends when the user opens the address directly, for example from a
    // bookmark. "same-site" is refused along with "cross-site", so a page on a sibling subdomain
    // cannot read the store either.
    return !site.isEmpty() && site != "same-origin" && site != "none";
}

QJsonObject logRowJson(const Relay::LogRow &row)
{
    QJsonObject object{{QStringLiteral("server"), row.server},
                       {QStringLiteral("time"), timeText(row.at)},
                       {QStringLiteral("source"), row.fromAdmin ? QStringLiteral("admin") : QStringLiteral("server")},
                       {QStringLiteral("line"), shown(row.line)}};
    // Only a row of the admin table has an admin to name; for a server row the key is absent, not
    // null.
    if (row.fromAdmin)
        object.insert(QStringLiteral("admin"), row.admin);
    return object;
}

// `now` decides "active" and comes from the request, not from the moment the query runs, so all
// bans in one answer are judged at the same time. "by_address" tells that the ban has an address
// even to a role that may not see which.
QJsonObject banJson(const Relay::Ban &ban, qint64 now, bool addresses)
{
    QJsonObject object{{QStringLiteral("id"), ban.id},
                       {QStringLiteral("name"), shown(ban.name)},
                       {QStringLiteral("by_address"), !ban.address.isEmpty()},
                       {QStringLiteral("reason"), Text::visibleControls(ban.reason)},
                       {QStringLiteral("created_by"), ban.createdBy},
                       {QStringLiteral("created_at"), timeText(ban.createdAt)},
                       {QStringLiteral("expires_at"), timeOrNull(ban.expiresAt)},
                       {QStringLiteral("lifted_by"), ban.liftedAt ? QJsonValue(ban.liftedBy) : QJsonValue()},
                       {QStringLiteral("lifted_at"), timeOrNull(ban.liftedAt)},
                       {QStringLiteral("source"), Relay::banSourceName(ban.source)},
                       {QStringLiteral("active"), ban.activeAt(now)}};
    // The one place where a ban's address enters an answer, for the ban list and for a player's
    // record alike.
    if (addresses && !ban.address.isEmpty())
        object.insert(QStringLiteral("address"), ban.address);
    return object;
}

// One list of a record: at most RecordListRows, and whether it held more.
template <typename Item, typename ToJson>
void addList(QJsonObject *object, QJsonArray *more, const QString &name, const QList<Item> &items, ToJson toJson)
{
    // The list is inserted even when empty, so the page finds an array under the name. With 101
    // items the first 100 are shown and the name goes into `more`; with exactly 100 it does not.
    QJsonArray array;
    for (qsizetype i = 0; i < items.size() && i < Web::StoreApi::RecordListRows; ++i)
        array.append(toJson(items[i]));
    object->insert(name, array);
    if (items.size() > Web::StoreApi::RecordListRows)
        more->append(name);
}

QJsonObject recordJson(const Relay::PlayerRecordFile &record, qint64 now, bool addresses)
{
    using File = Relay::PlayerRecordFile;
    QJsonObject object{{QStringLiteral("name"), shown(record.name)},
                       {QStringLiteral("times_seen"), record.timesSeen()},
                       {QStringLiteral("addresses_hidden"), !addresses}};
    QJsonArray more;
    addList(&object, &more, QStringLiteral("servers"), record.servers, [addresses](const File::Server &seen) {
        QJsonObject item{{QStringLiteral("server"), seen.server},
                         {QStringLiteral("first_seen"), timeText(seen.firstSeen)},
                         {QStringLiteral("last_seen"), timeText(seen.lastSeen)},
                         {QStringLiteral("times_seen"), seen.timesSeen}};
        // The sighting itself stays visible to a role without addresses; only this key is left
        // out.
        if (addresses)
            item.insert(QStringLiteral("last_address"), seen.lastAddress);
        return item;
    });
    // For a role without addresses both lists are left out altogether, and so are their names in
    // "more".
    if (addresses) {
        addList(&object, &more, QStringLiteral("addresses"), record.addresses, [](const File::Address &address) {
            return QJsonObject{{QStringLiteral("address"), address.address},
                               {QStringLiteral("first_seen"), timeText(address.firstSeen)},
                               {QStringLiteral("last_seen"), timeText(address.lastSeen)}};
        });
        addList(&object, &more, QStringLiteral("other_names"), record.otherNames, [](const File::OtherName &other) {
            return QJsonObject{{QStringLiteral("name"), shown(other.name)},
                               {QStringLiteral("address"), other.address},
                               {QStringLiteral("last_seen"), timeText(other.lastSeen)}};
        });
    }
    addList(&object, &more, QStringLiteral("kicks"), record.kicks, [](const File::Kick &kick) {
        return QJsonObject{{QStringLiteral("server"), kick.server},
                           {QStringLiteral("time"), timeText(kick.at)},
                           {QStringLiteral("by"), kick.by}};
    });
    addList(&object, &more, QStringLiteral("bans"), record.bans,
            [now, addresses](const Relay::Ban &ban) { return banJson(ban, now, addresses); });
    addList(&object, &more, QStringLiteral("notes"), record.notes, [](const Relay::PlayerNote &note) {
        return QJsonObject{{QStringLiteral("time"), timeText(note.at)},
                           {QStringLiteral("by"), note.by},
                           {QStringLiteral("text"), Text::visibleControls(note.text)}};
    });
    // Null when the player is not watched, so the key is there in either case.
    object.insert(QStringLiteral("watch"),
                  record.watch
                      ? QJsonValue(QJsonObject{{QStringLiteral("reason"), Text::visibleControls(record.watch->reason)},
                                               {QStringLiteral("by"), record.watch->by},
                                               {QStringLiteral("since"), timeText(record.watch->at)}})
                      : QJsonValue());
    object.insert(QStringLiteral("more"), more);
    return object;
}

// What a query on the store's thread answers: built there, sent from the event loop.
using Query = std::function<Web::HttpResponse(QSqlDatabase &database)>;

// simplified() folds the line breaks and runs of blanks of a database driver's message into single
// spaces, so the error reads as one sentence.
Web::HttpResponse storeFailed(const QString &error)
{
    return errorAnswer(503, QStringLiteral("The store cannot be read right now (%1).").arg(error.simplified()));
}

}  // namespace

namespace Web {

// Keeps references only, so the configuration, the link and the clock must outlive this object.
StoreApi::StoreApi(const Relay::Config &config, Relay::TeamLink &link, const Relay::Clock &clock, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_link(link)
    , m_clock(clock)
{
}

StoreApi::~StoreApi() = default;

bool StoreApi::handles(const QByteArray &path)
{
    return path == StorePath || path == LogPath || path == AuditPath || path == BansPath || path == PlayerPath;
}

// Checks the request on the calling thread, puts what is left to do into a Query and hands that to
// the store's thread. The path must be one that handles() accepts: no branch here answers another,
// and `query` would stay empty. Each refusal responds and returns at once, so a request is not
// answered twice.
void StoreApi::answer(const HttpRequest &request, const Relay::Role *role, const HttpServer::Respond &respond)
{
    // Comes before the session check, so another site's page gets the same 403 whether or not the
    // user is logged in.
    if (fromAnotherSite(request)) {
        respond(errorAnswer(403, QStringLiteral("Refused: the request does not come from this page.")));
        return;
    }
    if (!role) {
        respond(errorAnswer(401, QStringLiteral("Not logged in.")));
        return;
    }
    // The rights are worked out once, here. The queries copy the one flag they need, so the role's
    // pointer is not used after this call returns.
    const Reading may = readingOf(*role);
    // Read once, so since, until and the state of the bans all refer to the same moment.
    const qint64 now = m_clock.nowMs();
    Parameters parameters;
    // Returns true when it has answered, so a chain of refuse(...) || refuse(...) stops at the
    // first bad parameter and sends one error, not several.
    const auto refuse = [&](const std::optional<BadRequest> &bad) {
        if (bad)
            respond(errorAnswer(400, bad->why));
        return bad.has_value();
    };
    Query query;

    // Answered straight away from the role and the configuration. It takes no place among the
    // waiting queries and works while the store cannot be reached.
    if (request.path == StorePath) {
        // An empty list of known names: any parameter at all is a bad request.
        if (refuse(readParameters(request.query, {}, &parameters)))
            return;
        respond(jsonAnswer(200,
                           {{QStringLiteral("server"), m_config.server.name},
                            {QStringLiteral("log"), may.log},
                            {QStringLiteral("audit"), may.audit},
                            {QStringLiteral("player"), may.player},
                            {QStringLiteral("bans"), may.bans},
                            {QStringLiteral("bans_all"), may.bansAll},
                            {QStringLiteral("addresses"), may.addresses},
                            {QStringLiteral("rows"), MaxPageRows}}));
        return;
    }

    if (request.path == LogPath) {
        // The role is judged before the parameters, so a role that may not read the log learns
        // nothing about what is wrong with its query.
        if (!may.log) {
            respond(notAllowed(*role, QStringLiteral("the log")));
            return;
        }
        const QStringList known{QStringLiteral("since"),   QStringLiteral("until"), QStringLiteral("text"),
                                QStringLiteral("pattern"), QStringLiteral("admin"), QStringLiteral("server"),
                                QStringLiteral("before"),  QStringLiteral("rows")};
        Relay::LogFilter filter;
        qsizetype rows = 0;
        // The order matters: readParameters fills the table that the other readers look into.
        if (refuse(readParameters(request.query, known, &parameters))
            || refuse(readTime(parameters, QStringLiteral("since"), now, &filter.since))
            || refuse(readTime(parameters, QStringLiteral("until"), now, &filter.until))
            || refuse(readRows(parameters, &rows)))
            return;
        const std::optional<QString> text = given(parameters, QStringLiteral("text"));
        const std::optional<QString> pattern = given(parameters, QStringLiteral("pattern"));
        if (text && pattern) {
            refuse(BadRequest{QStringLiteral("Give text or pattern, not both.")});
            return;
        }
        // With neither given, filter.grep stays unset. A text is escaped and matched in any case,
        // so "a.b" finds "A.B" but not "axb"; a pattern keeps its case unless it says otherwise
        // itself, as with (?i).
        if (text || pattern) {
            // The text as it is, through the same rules (and literal prefilter) as a pattern.
            QRegularExpression grep(text ? QRegularExpression::escape(*text) : *pattern,
                                    text ? QRegularExpression::CaseInsensitiveOption
                                         : QRegularExpression::NoPatternOption);
            // Checked here so that a pattern such as "(abc" is answered with 400 and the place of
            // the error, without going to the store.
            if (!grep.isValid()) {
                refuse(BadRequest{QStringLiteral("pattern: %1 (at character %2).")
                                      .arg(grep.errorString())
                                      .arg(grep.patternErrorOffset())});
                return;
            }
            // Compiles the expression now, ahead of the first row it is matched against.
            grep.optimize();
            filter.grep = std::move(grep);
        }
        filter.admin = given(parameters, QStringLiteral("admin"));
        filter.server = given(parameters, QStringLiteral("server"));
        std::optional<Relay::LogCursor> before;
        std::optional<QList<qint64>> cursor;
        if (refuse(readCursor(parameters, 3, &cursor)))
            return;
        // Without this a middle number such as 7 would count as "not 1" below and be read as a row
        // of the server's table.
        if (cursor && cursor->at(1) != 0 && cursor->at(1) != 1) {
            refuse(badCursor());  // no table of ours
            return;
        }
        // "5000.1.42" becomes the admin row 42 at time 5000, the reverse of logCursorText().
        if (cursor)
            before = Relay::LogCursor{cursor->at(0), cursor->at(1) == 1, cursor->at(2)};
        // Everything is captured by value: the query runs on another thread, after this function
        // and its local variables are gone.
        query = [filter, before, rows](QSqlDatabase &database) {
            Relay::LogPage page;
            if (const QString error = Relay::readLogPage(database, filter, before, rows, &page); !error.isEmpty())
                return storeFailed(error);
            QJsonArray array;
            for (const Relay::LogRow &row : std::as_const(page.rows))
                array.append(logRowJson(row));
            // "next" is null when the page read reports no further row; the page stops asking
            // there.
            return jsonAnswer(
                200,
                {{QStringLiteral("rows"), array},
                 {QStringLiteral("next"), page.next ? QJsonValue(logCursorText(*page.next)) : QJsonValue()}});
        };
    } else if (request.path == AuditPath) {
        if (!may.audit) {
            respond(notAllowed(*role, QStringLiteral("the audit")));
            return;
        }
        const QStringList known{QStringLiteral("since"),  QStringLiteral("until"),  QStringLiteral("admin"),
                                QStringLiteral("server"), QStringLiteral("before"), QStringLiteral("rows")};
        Relay::AuditFilter filter;
        qsizetype rows = 0;
        if (refuse(readParameters(request.query, known, &parameters))
            || refuse(readTime(parameters, QStringLiteral("since"), now, &filter.since))
            || refuse(readTime(parameters, QStringLiteral("until"), now, &filter.until))
            || refuse(readRows(parameters, &rows)))
            return;
        filter.admin = given(parameters, QStringLiteral("admin"));
        filter.server = given(parameters, QStringLiteral("server"));
        std::optional<Relay::AuditCursor> before;
        std::optional<QList<qint64>> cursor;
        if (refuse(readCursor(parameters, 2, &cursor)))
            return;
        // Time first, then id, as pairCursorText() writes them.
        if (cursor)
            before = Relay::AuditCursor{cursor->at(0), cursor->at(1)};
        const bool addresses = may.addresses;
        query = [filter, before, rows, addresses](QSqlDatabase &database) {
            Relay::AuditPage page;
            if (const QString error = Relay::readAuditPage(database, filter, before, rows, &page); !error.isEmpty())
                return storeFailed(error);
            QJsonArray array;
            for (const Relay::AuditRow &row : std::as_const(page.rows)) {
                const Relay::AuditRecord &event = row.record;
                QJsonObject object{{QStringLiteral("server"), event.server},
                                   {QStringLiteral("time"), timeText(event.at)},
                                   {QStringLiteral("event"), event.event},
                                   {QStringLiteral("admin"), event.admin},
                                   {QStringLiteral("detail"), Text::visibleControls(event.detail)}};
                // An audit entry keeps its other fields for a role without addresses; only this
                // key is absent.
                if (addresses)
                    object.insert(QStringLiteral("address"), event.address);
                array.append(object);
            }
            return jsonAnswer(200,
                              {{QStringLiteral("rows"), array},
                               {QStringLiteral("next"),
                                page.next ? QJsonValue(pairCursorText(page.next->at, page.next->id)) : QJsonValue()}});
        };
    } else if (request.path == BansPath) {
        // Unlike the other branches, the parameters are read before the role is judged, because
        // `all` decides which of the two rights is needed.
        if (refuse(readParameters(
                request.query, {QStringLiteral("all"), QStringLiteral("before"), QStringLiteral("rows")}, &parameters)))
            return;
        const std::optional<QString> allText = given(parameters, QStringLiteral("all"));
        if (allText && *allText != QLatin1String("1") && *allText != QLatin1String("0")) {
            refuse(BadRequest{QStringLiteral("all: give 1 (expired and lifted bans too) or 0.")});
            return;
        }
        // An absent `all` compares unequal to "1", so it means the same as 0.
        const bool all = allText == QStringLiteral("1");
        if (!(all ? may.bansAll : may.bans)) {
            respond(notAllowed(*role, all ? QStringLiteral("!bans --all") : QStringLiteral("!bans")));
            return;
        }
        qsizetype rows = 0;
        if (refuse(readRows(parameters, &rows)))
            return;
        std::optional<Relay::BanCursor> before;
        std::optional<QList<qint64>> cursor;
        if (refuse(readCursor(parameters, 2, &cursor)))
            return;
        if (cursor)
            before = Relay::BanCursor{cursor->at(0), cursor->at(1)};
        const bool addresses = may.addresses;
        query = [now, all, before, rows, addresses](QSqlDatabase &database) {
            QString error;
            // One row more than the page shows is asked for, only to learn whether another page
            // exists.
            QList<Relay::Ban> bans = Relay::bansPage(database, now, all, before, rows + 1, &error);
            if (!error.isEmpty())
                return storeFailed(error);
            QJsonValue next;
            // With rows = 50 and 51 bans read, the 51st is dropped and "next" names the 50th, the
            // last one shown; the dropped one then opens the next page. With 50 or fewer, "next"
            // stays null.
            if (bans.size() > rows) {
                bans.resize(rows);
                next = pairCursorText(bans.constLast().createdAt, bans.constLast().id);
            }
            QJsonArray array;
            for (const Relay::Ban &ban : std::as_const(bans))
                array.append(banJson(ban, now, addresses));
            return jsonAnswer(200, {{QStringLiteral("rows"), array}, {QStringLiteral("next"), next}});
        };
    } else if (request.path == PlayerPath) {
        if (!may.player) {
            respond(notAllowed(*role, QStringLiteral("a player's record (as !bans)")));
            return;
        }
        if (refuse(readParameters(request.query, {QStringLiteral("name")}, &parameters)))
            return;
        // Taken as given, not through given(), because that would trim it and a name with a blank
        // at either end could not be looked up.
        const QString text = parameters.value(QStringLiteral("name"));
        // The store is asked with the server's bytes, so the name must convert without loss. The
        // length below is counted in those bytes: a euro sign is one of them, although it takes
        // three in UTF-8.
        const std::optional<QByteArray> name = Text::Cp1252::fromTextExactly(text);
        // Also catches a missing `name`, which reads as empty text.
        if (text.trimmed().isEmpty()) {
            refuse(BadRequest{QStringLiteral("name: give a player's name.")});
            return;
        }
        if (!name || name->size() > Admin::RefreshBlockLayout::NameCapacity) {
            refuse(BadRequest{QStringLiteral("name: '%1' is no player name (at most %2 characters of the server's "
                                             "Windows-1252).")
                                  .arg(Text::visibleControls(text))
                                  .arg(Admin::RefreshBlockLayout::NameCapacity)});
            return;
        }
        const bool addresses = may.addresses;
        query = [now, name = *name, addresses](QSqlDatabase &database) {
            QString error;
            const std::optional<Relay::PlayerRecordFile> record =
                Relay::playerRecord(database, name, &error, RecordListRows);
            // The error comes first: without a record and without an error the store was read and
            // does not know the player, which is a 404 and not a 503.
            if (!error.isEmpty())
                return storeFailed(error);
            if (!record)
                return errorAnswer(404,
                                   QStringLiteral("No player %1: never seen on any server, no ban, note or "
                                                  "watch.")
                                       .arg(shown(name)));
            return jsonAnswer(200, recordJson(*record, now, addresses));
        };
    }

    // Counts the queries handed over whose answers have not come back yet, the running one
    // included. With 16 out, the next is refused here instead of lengthening the queue.
    if (m_waiting >= MaxWaitingQueries) {
        HttpResponse busy = errorAnswer(503, QStringLiteral("The store is busy with other searches; try again."));
        busy.headers.append(HttpHeader{"Retry-After", QByteArray::number(BusyRetrySeconds)});
        respond(busy);
        return;
    }
    // Raised before the hand-over and lowered in the continuation below; the two must stay paired,
    // or places would be lost until every search is refused.
    ++m_waiting;
    m_link.run(this,
               [this, query = std::move(query), respond](QSqlDatabase *database,
                                                         const QString &unreachable) -> Relay::TeamLink::Continuation {
                   HttpResponse answer;
                   // The null test must come first. An empty `unreachable` still yields a reason,
                   // so the message's brackets are never empty.
                   if (!database || !database->isOpen())
                       answer = storeFailed(unreachable.isEmpty() ? QStringLiteral("the connection is closed")
                                                                  : unreachable);
                   else
                       answer = query(*database);
                   // The finished answer is copied into the continuation, since the local one ends
                   // with this function. The count and `respond` are left to the continuation, so
                   // neither is touched while the query runs.
                   return [this, answer, respond] {
                       --m_waiting;
                       respond(answer);
                   };
               });
}

}  // namespace Web
