// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/*
 * The store in the page: what the relay keeps, read page by page, for a
 * logged-in session (the cookie; 401 without one). Reads only, so GET and
 * no CSRF token; a request another site's page made (Origin, or
 * Sec-Fetch-Site, not this page's) is refused with 403.
 *
 *   GET /api/store     what the session's role may read here:
 *                      {server, log, audit, player, bans, bans_all, addresses, rows}
 *   GET /api/log       since, until, text | pattern, admin, server, before, rows
 *   GET /api/audit     since, until, admin, server, before, rows
 *   GET /api/bans      all=1, before, rows
 *   GET /api/player    name
 *
 * Pages run newest first: {rows:[...], next}, and the next page is asked
 * for with before=NEXT (an opaque cursor, the last row's time and id), so
 * that no row is missed or shown twice while new ones arrive. `rows` is 1
 * to MaxPageRows (PageRows when absent). since/until take what the relay's
 * --since takes (ISO 8601, local time of the relay without a zone, or a
 * span back such as 90m, 2h, 3d); until is exclusive. `text` is looked for
 * as it is, in any ASCII case; `pattern` is a regular expression as for
 * `log --grep`. An absent or empty server is every server's rows.
 *
 * Who may read what, as the other fronts judge the same reads: the log
 * and the audit any role that may send commands (not the viewer); the ban
 * list a role that may send "!bans" ("!bans --all" for all=1); a player's
 * record, which holds that player's bans, the same as "!bans". A role kept
 * from addresses (hide_addresses) gets none: no address of a sighting, a
 * ban or an audit entry, and no "other names from those addresses", which
 * would tell who shares an address. A role's refusal is 403 in the line
 * protocol's words ("Not allowed for ROLE: ..."), a bad parameter 400 with
 * what is wrong, a store that cannot be read 503.
 *
 * Every query runs on the store's own thread (TeamLink::run), never on the
 * event loop; at most MaxWaitingQueries wait there at once (then 503 with
 * Retry-After).
 */

#include "relay/Roles.h"
#include "web/HttpServer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace Relay {
class Clock;
class TeamLink;
struct Config;
}  // namespace Relay

namespace Web {

class StoreApi final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StoreApi)

public:
    static constexpr qsizetype PageRows = 50;
    static constexpr qsizetype MaxPageRows = 100;
    // Each list of a player's record (sightings, kicks, notes, ...) shows this many at most.
    static constexpr qsizetype RecordListRows = 100;
    // A parameter's value, in characters (a pattern, a text, a name).
    static constexpr qsizetype MaxValueChars = 256;
    static constexpr int MaxWaitingQueries = 16;
    static constexpr int BusyRetrySeconds = 1;

    StoreApi(const Relay::Config &config, Relay::TeamLink &link, const Relay::Clock &clock, QObject *parent = nullptr);
    ~StoreApi() override;

    // Whether the request's path is one of those above.
    static bool handles(const QByteArray &path);
    // Answers the request for a session of `role`, or nullptr without one.
    void answer(const HttpRequest &request, const Relay::Role *role, const HttpServer::Respond &respond);

private:
    const Relay::Config &m_config;
    Relay::TeamLink &m_link;
    const Relay::Clock &m_clock;
    int m_waiting = 0;
};

}  // namespace Web
