// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Config.h"

#include "admin/PortText.h"
#include "settings/ConfigFolder.h"
#include "settings/TomlFile.h"
#include "text/Cp1252.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <functional>

namespace {

// Anything larger is no configuration file (a log, /dev/zero).
constexpr qint64 MaxConfigBytes = 1024 * 1024;
// Used when [store] leaves keep_days out. A value that is given must lie between 0 and
// MaxKeepDays.
constexpr int DefaultKeepDays = 90;
constexpr int DefaultPollSeconds = 30;
// 36600 days. In seconds that is 3,162,240,000, which no longer fits a 32-bit int, so widen to
// qint64 before converting a value near this bound.
constexpr int MaxKeepDays = 100 * 366;
// 86400, one day in seconds. Even in milliseconds (86,400,000) it still fits an int.
constexpr int MaxPollSeconds = 24 * 60 * 60;
// Serves both [server] host and [listen] address. With both left out, only the ports tell the two
// ends apart, and readListen refuses equal ones.
constexpr char DefaultHost[] = "127.0.0.1";

using Settings::TomlFailure;
using Settings::tomlLine;
using Settings::tomlTypeName;

using Settings::TomlTable;

// The console's port rules: a number, or a string in the port field's forms
// ("23073", "$5A21", "0x5A21").
quint16 requiredPort(const TomlTable &table, const QString &key)
{
    // A missing or malformed value does not come back to the caller: fail() throws a TomlFailure,
    // which parseConfig turns into the returned error. The readers below rely on this and carry on
    // after each check without testing a result.
    const toml::node &node = table.require(key);
    const Admin::PortParse parsed = Admin::parsePort(Settings::tomlPortText(node, table.keyName(key)));
    // Must stand before the return, which dereferences the optional; the parser's own error text
    // becomes the message.
    if (!parsed.port)
        table.fail(tomlLine(node), table.keyName(key), parsed.error);
    return *parsed.port;
}

// configDir is needed for password_file only. The section's other values do not depend on where
// the configuration lies.
Relay::ServerSection readServer(const toml::table &root, const QString &configDir)
{
    const TomlTable server(TomlTable(root, {}).subTable(QStringLiteral("server"), true), QStringLiteral("server"));
    server.allowOnly({QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("password_file"),
                      QStringLiteral("name"), QStringLiteral("join_line")});
    Relay::ServerSection section;
    section.host = server.string(QStringLiteral("host"), QLatin1String(DefaultHost));
    section.port = requiredPort(server, QStringLiteral("port"));
    section.name = QStringLiteral("%1:%2").arg(section.host).arg(section.port);
    if (const toml::node *name = server.find(QStringLiteral("name"))) {
        section.name = server.string(*name, QStringLiteral("name"));
        // Printed in listings and compared by the store: no blanks around it
        // to tell apart, nothing a terminal would act on.
        const QList<uint> points = section.name.toUcs4();
        // Judged by whole code points: a character outside the 16-bit range is two surrogates in a
        // QString, and neither half alone would count as printable. The length limit below, in
        // contrast, counts QString's UTF-16 units.
        const bool printable =
            std::all_of(points.cbegin(), points.cend(), [](uint c) { return QChar::isPrint(char32_t(c)); });
        if (section.name.trimmed().isEmpty() || section.name != section.name.trimmed() || !printable
            || section.name.size() > Relay::MaxServerNameLength)
            server.fail(tomlLine(*name), server.keyName(QStringLiteral("name")),
                        QStringLiteral("expected 1 to %1 printable characters, without blanks at either end")
                            .arg(Relay::MaxServerNameLength));
    }
    // join_line has three outcomes: left out, the default expression stays; an empty string, there
    // is no expression at all; anything else replaces the default once it has passed the checks
    // below.
    section.joinLine = QRegularExpression(QLatin1String(Relay::DefaultJoinLine));
    if (const toml::node *join = server.find(QStringLiteral("join_line"))) {
        const QString pattern = server.string(*join, QStringLiteral("join_line"));
        if (pattern.isEmpty()) {
            // An empty pattern would match every line, so the empty string serves as the switch
            // that turns the expression off.
            section.joinLine.reset();
        } else {
            // The constructor accepts any text; a faulty pattern shows only in isValid(), which
            // has to be asked before the groups are looked at. Otherwise a syntax error would be
            // reported as a missing group.
            QRegularExpression expression(pattern);
            if (!expression.isValid())
                server.fail(tomlLine(*join), server.keyName(QStringLiteral("join_line")),
                            QStringLiteral("not a regular expression: %1 at offset %2")
                                .arg(expression.errorString())
                                .arg(expression.patternErrorOffset()));
            // The group is looked up by its name, so its position does not matter and the pattern
            // may hold further groups.
            if (!expression.namedCaptureGroups().contains(QStringLiteral("name")))
                server.fail(tomlLine(*join), server.keyName(QStringLiteral("join_line")),
                            QStringLiteral("the player's name needs a group (?<name>...)"));
            section.joinLine = expression;
        }
    }
    // Compiles the expression while the configuration loads rather than at its first match. The
    // test covers the case where join_line was set to an empty string.
    if (section.joinLine)
        section.joinLine->optimize();
    // Optional here: without the key, or with an empty string, passwordFile keeps its initial
    // value and no error is raised.
    const QString passwordFile = server.string(QStringLiteral("password_file"), {});
    // The client's rule for its servers.toml: "~/" is $HOME, a relative name
    // is taken from the configuration's folder.
    if (!passwordFile.isEmpty())
        section.passwordFile = Settings::configuredFilePath(passwordFile, configDir);
    return section;
}

// Takes the finished server section, so parseConfig has to read [server] before [listen].
Relay::ListenSection readListen(const toml::table &root, const Relay::ServerSection &server)
{
    const TomlTable listen(TomlTable(root, {}).subTable(QStringLiteral("listen"), true), QStringLiteral("listen"));
    listen.allowOnly({QStringLiteral("address"), QStringLiteral("port")});
    Relay::ListenSection section;
    section.address = listen.string(QStringLiteral("address"), QLatin1String(DefaultHost));
    section.port = requiredPort(listen, QStringLiteral("port"));
    // The relay would log in to itself, over and over.
    if (section.port == server.port && section.address == server.host) {
        // find() cannot give null at this point: requiredPort has already failed if the key is
        // missing.
        listen.fail(tomlLine(*listen.find(QStringLiteral("port"))), listen.keyName(QStringLiteral("port")),
                    QStringLiteral("the same address and port as the server's: the relay would connect to itself"));
    }
    return section;
}

Relay::StoreSection readStore(const toml::table &root, const QString &configDir)
{
    const TomlTable store(TomlTable(root, {}).subTable(QStringLiteral("store"), true), QStringLiteral("store"));
    store.allowOnly({QStringLiteral("database"), QStringLiteral("keep_days"), QStringLiteral("poll_seconds"),
                     QStringLiteral("search_index"), QStringLiteral("totp_key_file")});
    Relay::StoreSection section;
    // The node is kept, not just its text, so that a URL the parser rejects is reported with the
    // line it stands on.
    const toml::node &database = store.require(QStringLiteral("database"));
    const Relay::DatabaseUrlParse url = Relay::parseDatabaseUrl(store.string(database, QStringLiteral("database")));
    if (!url.url)
        store.fail(tomlLine(database), store.keyName(QStringLiteral("database")), url.error);
    section.database = *url.url;
    // Both numbers are range-checked by integer(), with 0 allowed as the lowest value for each.
    section.keepDays = store.integer(QStringLiteral("keep_days"), DefaultKeepDays, 0, MaxKeepDays);
    section.pollSeconds = store.integer(QStringLiteral("poll_seconds"), DefaultPollSeconds, 0, MaxPollSeconds);
    section.searchIndex = store.boolean(QStringLiteral("search_index"), true);
    // The key goes with the store it unlocks: beside an SQLite file (in the
    // relay's state folder, where the package's tmpfiles rule gives it to the
    // relay's user), in that folder for PostgreSQL.
    if (const toml::node *keyFile = store.find(QStringLiteral("totp_key_file"))) {
        // A configured name wins over both defaults, and a relative one is resolved against the
        // configuration's folder, not the database's.
        section.totpKeyFile =
            Settings::configuredFilePath(store.string(*keyFile, QStringLiteral("totp_key_file")), configDir);
    } else if (section.database.kind == Relay::DatabaseUrl::Kind::SQLite) {
        // For a database at /srv/relay/store.db the folder is /srv/relay. QFileInfo resolves a
        // relative path against the process's working directory, unlike the configured name above.
        section.totpKeyFile =
            QFileInfo(section.database.path).absoluteDir().filePath(QLatin1String(Relay::TotpKeyFileName));
    } else {
        section.totpKeyFile =
            QDir(QLatin1String(Relay::DefaultStateFolder)).filePath(QLatin1String(Relay::TotpKeyFileName));
    }
    return section;
}

// The result holds the two built-in roles even when the configuration has no [roles] table; custom
// roles are added to them.
QMap<QString, Relay::Role> readRoles(const toml::table &root)
{
    QMap<QString, Relay::Role> roles;
    // The built-in roles go in before the loop, because the loop recognises them by finding their
    // names already in the map.
    roles.insert(QLatin1String(Relay::OwnerRole), Relay::ownerRole());
    roles.insert(QLatin1String(Relay::ViewerRole), Relay::viewerRole());

    const TomlTable all(TomlTable(root, {}).subTable(QStringLiteral("roles"), false), QStringLiteral("roles"));
    const QString hideKey = QStringLiteral("hide_addresses");
    const QString totpKey = QStringLiteral("require_totp");
    for (auto &&[key, node] : all.table()) {
        const QString name = QString::fromStdString(std::string(key.str()));
        // Keys in a TOML table are unique, so a custom role added in an earlier round cannot be
        // met again here: a name already present is a built-in one.
        if (roles.contains(name)) {
            // What a built-in role may send is fixed; whether its admins see
            // the players' addresses is the team's choice.
            const TomlTable builtIn(all.subTable(name, true), all.keyName(name));
            // Looks at every key itself instead of calling allowOnly, so that a deny list on a
            // built-in role gets a message explaining why it is refused. The error names the role,
            // not the single key.
            for (auto &&[builtInKey, value] : builtIn.table()) {
                const QString keyName = QString::fromStdString(std::string(builtInKey.str()));
                if (keyName != hideKey && keyName != totpKey)
                    all.fail(tomlLine(node), all.keyName(name),
                             QStringLiteral("this role is built in and cannot be changed (only %1 and %2 may be set)")
                                 .arg(hideKey, totpKey));
            }
            // Both flags are written whenever the role's table is present. Setting only
            // require_totp therefore also sets hideAddresses to false, whatever the built-in role
            // started with.
            roles[name].hideAddresses = builtIn.boolean(hideKey, false);
            roles[name].requireTotp = builtIn.boolean(totpKey, false);
            continue;
        }
        const TomlTable role(all.subTable(name, true), all.keyName(name));
        role.allowOnly({QStringLiteral("deny"), hideKey, totpKey});
        // Starts with an empty deny list, which stays empty when the role has no deny key.
        Relay::Role result{name, {}, false};
        result.hideAddresses = role.boolean(hideKey, false);
        result.requireTotp = role.boolean(totpKey, false);
        if (const toml::node *deny = role.find(QStringLiteral("deny"))) {
            const QString denyKey = role.keyName(QStringLiteral("deny"));
            if (!deny->is_array())
                role.fail(tomlLine(*deny), denyKey,
                          QStringLiteral("expected an array of strings, found %1").arg(tomlTypeName(*deny)));
            // Walks the nodes rather than asking for a string list, so that an error points at the
            // line of the faulty prefix even when the array spans several lines.
            for (const toml::node &prefix : *deny->as_array()) {
                const QString text = role.string(prefix, QStringLiteral("deny"));
                if (text.trimmed().isEmpty())
                    role.fail(tomlLine(prefix), denyKey, QStringLiteral("an empty prefix would deny every line"));
                // Stored without outer blanks and in the server's byte encoding. Unlike
                // protocolLine, this uses the conversion that does not report characters without a
                // Windows-1252 byte.
                result.deny.append(Text::Cp1252::fromText(text.trimmed()));
            }
        }
        roles.insert(name, result);
    }
    return roles;
}

// [[schedule]] and [[alert]] entries: keys and values checked as strictly as
// the sections above.
constexpr qint64 DefaultWaitAtMostMs = 60 * 60 * 1000;
// The expression in readAlertRate lets four digits through, up to 9999; this bound narrows that to
// 1000.
constexpr int MaxAlertsPerWindow = 1000;
// One letter or digit, then up to 63 more characters, 64 in all. The first position excludes names
// such as "..", ".hidden" or "-x".
constexpr char NameForm[] = "^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$";

// Shared by every, warn, wait_at_most and idle_timeout. The result is in milliseconds: "1h30m"
// gives 5,400,000.
qint64 duration(const TomlTable &table, const toml::node &node, const QString &key)
{
    const std::optional<qint64> ms = Relay::parseDuration(table.string(node, key));
    if (!ms)
        table.fail(tomlLine(node), table.keyName(key),
                   QStringLiteral("'%1' is no duration: a whole number with s, m, h or d (\"90s\", \"15m\", "
                                  "\"1h30m\"), at most a year")
                       .arg(table.string(node, key)));
    return *ms;
}

// A line the relay sends upstream: one line, in the bytes the server reads.
QByteArray protocolLine(const TomlTable &table, const toml::node &node, const QString &key)
{
    // Blanks are trimmed only for the emptiness test. The line itself keeps its leading and
    // trailing blanks and is sent with them.
    const QString text = table.string(node, key);
    if (text.trimmed().isEmpty())
        table.fail(tomlLine(node), table.keyName(key), QStringLiteral("an empty line"));
    if (text.contains(u'\n') || text.contains(u'\r'))
        table.fail(tomlLine(node), table.keyName(key),
                   QStringLiteral("a line break would send two lines: give each its own string"));
    // The exact conversion refuses text it cannot represent, so a line never reaches the server
    // with characters altered from what the configuration says.
    const std::optional<QByteArray> bytes = Text::Cp1252::fromTextExactly(text);
    if (!bytes)
        table.fail(tomlLine(node), table.keyName(key),
                   QStringLiteral("holds characters that the server's text (Windows-1252) has no byte for"));
    return *bytes;
}

// The caller owns the list of names and passes the same one for every entry of its array.
// Schedules and alerts use separate lists, so a schedule and an alert may share a name.
QString entryName(const TomlTable &table, QStringList *seen)
{
    const toml::node &node = table.require(QStringLiteral("name"));
    const QString name = table.string(node, QStringLiteral("name"));
    static const QRegularExpression form{QLatin1String(NameForm)};
    if (!form.match(name).hasMatch())
        table.fail(tomlLine(node), table.keyName(QStringLiteral("name")),
                   QStringLiteral("'%1' is no name: letters, digits, '.', '_' and '-', at most 64").arg(name));
    // The comparison is case-sensitive: "Restart" and "restart" are two different names.
    if (seen->contains(name))
        table.fail(tomlLine(node), table.keyName(QStringLiteral("name")),
                   QStringLiteral("'%1' is the name of an earlier one").arg(name));
    // Recorded only after both checks, so the list holds valid, distinct names.
    seen->append(name);
    return name;
}

// Each element of an array of tables ([[schedule]]), in order.
template <typename Read>
void forEachEntry(const toml::table &root, const QString &key, Read read)
{
    // An absent key is no error: read is not called, and the caller's list stays empty.
    const toml::node *node = root.get(key.toStdString());
    if (!node)
        return;
    const TomlTable top(root, {});
    // Settles the type of every element before the loop, which dereferences as_table() without a
    // test; that pointer is null for an element that is not a table.
    if (!node->is_array_of_tables())
        top.fail(tomlLine(*node), key,
                 QStringLiteral("expected [[%1]] tables, found %2").arg(key, tomlTypeName(*node)));
    // The key, without an index, names each table. The line number is what tells two faulty
    // entries apart in an error.
    for (const toml::node &entry : *node->as_array())
        read(TomlTable(*entry.as_table(), key));
}

// When a schedule is due: exactly one of at, cron and every.
void readScheduleTime(const TomlTable &table, Relay::ScheduleSection *schedule)
{
    const toml::node *at = table.find(QStringLiteral("at"));
    const toml::node *cron = table.find(QStringLiteral("cron"));
    const toml::node *every = table.find(QStringLiteral("every"));
    // Counts the keys that are present: none gives 0, at together with every gives 2, and both are
    // refused. The error uses schedule->line, which must have been set before this function runs.
    if (int(at != nullptr) + int(cron != nullptr) + int(every != nullptr) != 1)
        table.fail(schedule->line, table.keyName(QStringLiteral("at")),
                   QStringLiteral("give exactly one of at, cron and every"));
    if (at) {
        // A time of day is turned into a CronRule, so daily and cron schedules both end up with
        // their rule in the cron field. The text as written stays in when.
        schedule->kind = Relay::ScheduleSection::Kind::Daily;
        schedule->when = table.string(*at, QStringLiteral("at"));
        const std::optional<Relay::CronRule> rule = Relay::parseDailyTime(schedule->when);
        if (!rule)
            table.fail(tomlLine(*at), table.keyName(QStringLiteral("at")),
                       QStringLiteral("'%1' is no time of day: HH:MM, 00:00 to 23:59").arg(schedule->when));
        schedule->cron = *rule;
    } else if (cron) {
        schedule->kind = Relay::ScheduleSection::Kind::Cron;
        schedule->when = table.string(*cron, QStringLiteral("cron"));
        QString error;
        // parseCron explains a failure through error, and that text is used as the message
        // unchanged.
        const std::optional<Relay::CronRule> rule = Relay::parseCron(schedule->when, &error);
        if (!rule)
            table.fail(tomlLine(*cron), table.keyName(QStringLiteral("cron")), error);
        schedule->cron = *rule;
    } else {
        // Here every is not null: the count above was exactly one, and the other two keys are
        // absent.
        schedule->kind = Relay::ScheduleSection::Kind::Every;
        schedule->when = table.string(*every, QStringLiteral("every"));
        schedule->everyMs = duration(table, *every, QStringLiteral("every"));
    }
}

// The warnings sent before it is due, and their line.
void readScheduleWarnings(const TomlTable &table, Relay::ScheduleSection *schedule)
{
    if (const toml::node *warn = table.find(QStringLiteral("warn"))) {
        if (!warn->is_array())
            table.fail(tomlLine(*warn), table.keyName(QStringLiteral("warn")),
                       QStringLiteral("expected an array of durations, found %1").arg(tomlTypeName(*warn)));
        for (const toml::node &item : *warn->as_array()) {
            const qint64 ms = duration(table, item, QStringLiteral("warn"));
            // Needs everyMs, so the schedule's time has to be read first. With every = "1h", a
            // warning at "60m" is refused and "59m" passes. For at and cron, readScheduleTime does
            // not set everyMs and this test does not apply.
            if (schedule->everyMs > 0 && ms >= schedule->everyMs)
                table.fail(tomlLine(item), table.keyName(QStringLiteral("warn")),
                           QStringLiteral("a warning as long before as the schedule repeats"));
            // Compared in milliseconds, not as written: "60s" and "1m" are both 60000 and count as
            // the same warning.
            if (schedule->warnMs.contains(ms))
                table.fail(tomlLine(item), table.keyName(QStringLiteral("warn")),
                           QStringLiteral("the same warning twice"));
            schedule->warnMs.append(ms);
        }
        // Longest lead time first, whatever order the configuration uses: "1m", "5m" becomes
        // 300000, 60000, which is the order in which the warnings fall due.
        std::sort(schedule->warnMs.begin(), schedule->warnMs.end(), std::greater<>());
    }
    if (const toml::node *warning = table.find(QStringLiteral("warning")))
        schedule->warning = protocolLine(table, *warning, QStringLiteral("warning"));
    // warn and warning must come together; this test and the next cover the two halves. find() is
    // not null here, because warnMs is filled only from that key.
    if (!schedule->warnMs.isEmpty() && schedule->warning.isEmpty())
        table.fail(tomlLine(*table.find(QStringLiteral("warn"))), table.keyName(QStringLiteral("warning")),
                   QStringLiteral("missing: warn needs the warning line to send"));
    // Also reached with warn = [], which leaves the list empty while a warning line is given.
    if (schedule->warnMs.isEmpty() && !schedule->warning.isEmpty())
        table.fail(tomlLine(*table.find(QStringLiteral("warning"))), table.keyName(QStringLiteral("warn")),
                   QStringLiteral("missing: the warning is sent only at the times warn lists"));
}

// What it sends, and whether it waits for an empty server.
void readScheduleLines(const TomlTable &table, Relay::ScheduleSection *schedule)
{
    // Required, and refused when empty: a schedule without lines would come due and have nothing
    // to send.
    const toml::node &lines = table.require(QStringLiteral("lines"));
    if (!lines.is_array() || lines.as_array()->empty())
        table.fail(tomlLine(lines), table.keyName(QStringLiteral("lines")),
                   QStringLiteral("expected an array of at least one line"));
    for (const toml::node &item : *lines.as_array())
        schedule->lines.append(protocolLine(table, item, QStringLiteral("lines")));

    schedule->onlyWhenEmpty = table.boolean(QStringLiteral("only_when_empty"), false);
    // wait_at_most makes sense only with only_when_empty, so alone it is an error rather than
    // ignored. With only_when_empty and no limit given, the default is one hour, 3,600,000 ms.
    if (const toml::node *wait = table.find(QStringLiteral("wait_at_most"))) {
        if (!schedule->onlyWhenEmpty)
            table.fail(tomlLine(*wait), table.keyName(QStringLiteral("wait_at_most")),
                       QStringLiteral("only with only_when_empty = true"));
        schedule->waitAtMostMs = duration(table, *wait, QStringLiteral("wait_at_most"));
    } else if (schedule->onlyWhenEmpty) {
        schedule->waitAtMostMs = DefaultWaitAtMostMs;
    }
}

QList<Relay::ScheduleSection> readSchedules(const toml::table &root)
{
    QList<Relay::ScheduleSection> schedules;
    // Captured by reference, so entryName sees the names of all earlier entries.
    QStringList names;
    forEachEntry(root, QStringLiteral("schedule"), [&](const TomlTable &table) {
        table.allowOnly({QStringLiteral("name"), QStringLiteral("at"), QStringLiteral("cron"), QStringLiteral("every"),
                         QStringLiteral("warn"), QStringLiteral("warning"), QStringLiteral("lines"),
                         QStringLiteral("only_when_empty"), QStringLiteral("wait_at_most")});
        Relay::ScheduleSection schedule;
        // Set before the readers run, since readScheduleTime reports a missing or doubled time
        // with this line.
        schedule.line = table.tableLine();
        schedule.name = entryName(table, &names);

        // The time comes before the warnings: readScheduleWarnings compares each warning with
        // everyMs, which is filled in here.
        readScheduleTime(table, &schedule);
        readScheduleWarnings(table, &schedule);
        readScheduleLines(table, &schedule);
        schedules.append(schedule);
    });
    return schedules;
}

// What sets an alert off: exactly one of match, player_joins and watched_joins.
void readAlertTrigger(const TomlTable &table, Relay::AlertSection *alert)
{
    const toml::node *match = table.find(QStringLiteral("match"));
    const toml::node *joins = table.find(QStringLiteral("player_joins"));
    // Read as a value, not by presence: watched_joins = false counts as not given, so it may stand
    // beside match or player_joins.
    alert->watchedJoins = table.boolean(QStringLiteral("watched_joins"), false);
    if (int(match != nullptr) + int(joins != nullptr) + int(alert->watchedJoins) != 1)
        table.fail(table.tableLine(), table.keyName(QStringLiteral("match")),
                   QStringLiteral("give exactly one of match, player_joins and watched_joins = true"));
    if (match) {
        // Unlike join_line, this expression needs no named group, and an empty pattern is not
        // treated specially.
        QRegularExpression pattern(table.string(*match, QStringLiteral("match")));
        if (!pattern.isValid())
            table.fail(tomlLine(*match), table.keyName(QStringLiteral("match")),
                       QStringLiteral("not a regular expression: %1 at offset %2")
                           .arg(pattern.errorString())
                           .arg(pattern.patternErrorOffset()));
        pattern.optimize();
        alert->match = pattern;
    } else if (joins) {
        const QStringList players = table.stringList(*joins, QStringLiteral("player_joins"));
        if (players.isEmpty())
            table.fail(tomlLine(*joins), table.keyName(QStringLiteral("player_joins")),
                       QStringLiteral("expected at least one name"));
        // Names are converted to Windows-1252 bytes once, while loading, with the conversion that
        // does not report characters lacking a byte.
        for (const QString &player : players)
            alert->playerJoins.append(Text::Cp1252::fromText(player));
    }
}

// What it does: run, post or both.
void readAlertActions(const TomlTable &table, Relay::AlertSection *alert)
{
    if (const toml::node *run = table.find(QStringLiteral("run"))) {
        // isEmpty() is tested first in the condition below, because first() must not be called on
        // an empty list.
        alert->run = table.stringList(*run, QStringLiteral("run"));
        // No shell and no search path: the program is named exactly.
        if (alert->run.isEmpty() || !QFileInfo(alert->run.first()).isAbsolute())
            table.fail(tomlLine(*run), table.keyName(QStringLiteral("run")),
                       QStringLiteral("expected the program's absolute path first, then its arguments"));
    }
    if (const toml::node *post = table.find(QStringLiteral("post"))) {
        const QString text = table.string(*post, QStringLiteral("post"));
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()
            || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
            table.fail(tomlLine(*post), table.keyName(QStringLiteral("post")),
                       QStringLiteral("'%1' is no http:// or https:// URL").arg(text));
        alert->post = url;
    }
    // Runs after both keys are read. An empty run array has already failed above, so an empty list
    // here means the key is absent.
    if (alert->run.isEmpty() && alert->post.isEmpty())
        table.fail(table.tableLine(), table.keyName(QStringLiteral("run")),
                   QStringLiteral("give run, post or both: an alert that does nothing"));
}

// How often it may act: at_most = "N/unit".
void readAlertRate(const TomlTable &table, Relay::AlertSection *alert)
{
    // Without at_most the section keeps its own initial values.
    const toml::node *atMost = table.find(QStringLiteral("at_most"));
    if (!atMost)
        return;
    // Splits "10/min" into "10" and "min", with blanks allowed around the slash. The second part
    // may be anything; parseDuration decides whether it is a time window.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,4}) */ *(.*)$"));
    const QString text = table.string(*atMost, QStringLiteral("at_most"));
    const QRegularExpressionMatch parts = form.match(text);
    // A text without the N/unit form and a unit that parseDuration refuses both end as nullopt, so
    // one message below covers them. "10/min" gives a count of 10 and a window of 60000 ms.
    const std::optional<qint64> window =
        parts.hasMatch() ? Relay::parseDuration(parts.capturedView(2), Relay::RateWindow) : std::nullopt;
    // At most four digits, so toInt cannot overflow. Without a window the count is 0, and "0/min"
    // is refused for the same reason.
    const int count = window ? parts.captured(1).toInt() : 0;
    if (!window || count < 1 || count > MaxAlertsPerWindow)
        table.fail(tomlLine(*atMost), table.keyName(QStringLiteral("at_most")),
                   QStringLiteral("'%1' is no rate: N/s, N/min, N/h or N/day, N from 1 to %2")
                       .arg(text)
                       .arg(MaxAlertsPerWindow));
    alert->atMostCount = count;
    alert->atMostPerMs = *window;
}

QList<Relay::AlertSection> readAlerts(const toml::table &root)
{
    QList<Relay::AlertSection> alerts;
    // A list of its own, so alert names have to differ only from those of other alerts.
    QStringList names;
    forEachEntry(root, QStringLiteral("alert"), [&](const TomlTable &table) {
        table.allowOnly({QStringLiteral("name"), QStringLiteral("match"), QStringLiteral("player_joins"),
                         QStringLiteral("watched_joins"), QStringLiteral("run"), QStringLiteral("post"),
                         QStringLiteral("at_most")});
        Relay::AlertSection alert;
        alert.name = entryName(table, &names);

        readAlertTrigger(table, &alert);
        readAlertActions(table, &alert);
        readAlertRate(table, &alert);
        alerts.append(alert);
    });
    return alerts;
}

// Off loopback the page carries passwords: it is served over HTTPS, or
// behind a proxy that terminates TLS and is named as such.
constexpr qint64 DefaultWebIdleMs = 30 * 60 * 1000;

std::optional<QHostAddress> hostAddress(const QString &text)
{
    // QHostAddress parses numeric addresses and looks nothing up, so "localhost" is translated
    // here by hand. Any other host name gives nullopt.
    if (text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    if (!address.setAddress(text))
        return std::nullopt;
    return address;
}

// Characters a path segment may hold as they are (RFC 3986's pchar without
// percent-encoding, ',' and ';'): so the path is compared as sent, and fits
// into the cookie's Path attribute as it is.
bool isBasePathCharacter(QChar c)
{
    static const QString extra = QStringLiteral("-._~!$&'()*+=:@/");
    // The ASCII limit is needed because isLetterOrNumber() also accepts letters such as 'é'. '/'
    // is among the extra characters since the whole path is checked, separators included.
    return c.unicode() < 0x80 && (c.isLetterOrNumber() || extra.contains(c));
}

// Why the text is no base path; empty when it is one.
QString basePathFault(const QString &path)
{
    // The texts returned here complete the sentence "it ..." in readWeb's message, so a new one
    // has to fit after that word.
    if (!path.startsWith(u'/') || !path.endsWith(u'/'))
        return QStringLiteral("starts and ends with '/'");
    if (!std::all_of(path.cbegin(), path.cend(), isBasePathCharacter))
        return QStringLiteral("holds only letters, digits, '/' and -._~!$&'()*+=:@ (no '?', '#', '%', blanks)");
    // Returns before the slashes are cut off: for "/" nothing is left after mid(1), and chopped(1)
    // must not be called on an empty string.
    if (path == QLatin1String("/"))
        return {};
    // "/eu-1/" leaves the single segment "eu-1", while "/a//b/" gives "a", "" and "b" and is
    // refused for the empty one. "//" also leaves one empty segment.
    const QStringList segments = path.mid(1).chopped(1).split(u'/');
    if (std::any_of(segments.cbegin(), segments.cend(), [](const QString &segment) {
            return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..");
        }))
        return QStringLiteral("has no empty, '.' or '..' part");
    return {};
}

Relay::WebSection readWeb(const toml::table &root, const QString &configDir)
{
    const TomlTable web(TomlTable(root, {}).subTable(QStringLiteral("web"), false), QStringLiteral("web"));
    web.allowOnly({QStringLiteral("listen"), QStringLiteral("certificate"), QStringLiteral("key"),
                   QStringLiteral("trusted_proxies"), QStringLiteral("idle_timeout"), QStringLiteral("base_path")});
    Relay::WebSection section;
    // An absent [web] table and an empty one are treated alike: the section goes back with its
    // initial values and enabled is not set. Any key at all makes listen required.
    if (web.table().empty())
        return section;
    const QString listenKey = web.keyName(QStringLiteral("listen"));
    const toml::node &listen = web.require(QStringLiteral("listen"));
    const QString text = web.string(listen, QStringLiteral("listen"));
    // "127.0.0.1:8080", "[::1]:8080", "localhost:8080".
    static const QRegularExpression form(QStringLiteral("^(?:\\[([^\\]]+)\\]|([^:\\[\\]]+)):([0-9]{1,5})$"));
    // The first group takes an address in brackets, the second one without colons, so an IPv6
    // address must be bracketed: "[::1]:8080" gives "::1" and "8080".
    const QRegularExpressionMatch parts = form.match(text);
    const int port = parts.hasMatch() ? parts.captured(3).toInt() : -1;
    // Only one of the two groups can match and the other is empty, so joining them yields the
    // address whichever form was used.
    section.address = parts.hasMatch() ? parts.captured(1) + parts.captured(2) : QString();
    const std::optional<QHostAddress> address = hostAddress(section.address);
    // Five digits allow values up to 99999, so the range is checked before the cast to quint16
    // below, which would silently wrap: 70000 would become 4464.
    if (!address || port < 0 || port > 65535)
        web.fail(tomlLine(listen), listenKey,
                 QStringLiteral("'%1' is no ADDRESS:PORT (\"127.0.0.1:8080\", \"[::1]:8080\")").arg(text));
    section.port = quint16(port);
    section.enabled = true;

    const toml::node *certificate = web.find(QStringLiteral("certificate"));
    const toml::node *key = web.find(QStringLiteral("key"));
    // True when exactly one of the two is given. The error then carries the line of the key that
    // is there and the name of the one that is missing.
    if ((certificate != nullptr) != (key != nullptr))
        web.fail(tomlLine(certificate ? *certificate : *key),
                 web.keyName(certificate ? QStringLiteral("key") : QStringLiteral("certificate")),
                 QStringLiteral("missing: HTTPS needs both certificate and key"));
    if (certificate) {
        section.certificate =
            Settings::configuredFilePath(web.string(*certificate, QStringLiteral("certificate")), configDir);
        // key is not null here, since the test above lets certificate through only together with
        // key.
        section.key = Settings::configuredFilePath(web.string(*key, QStringLiteral("key")), configDir);
    }
    if (const toml::node *proxies = web.find(QStringLiteral("trusted_proxies"))) {
        for (const QString &proxy : web.stringList(*proxies, QStringLiteral("trusted_proxies"))) {
            if (QHostAddress(proxy).isNull())
                web.fail(tomlLine(*proxies), web.keyName(QStringLiteral("trusted_proxies")),
                         QStringLiteral("'%1' is no IP address").arg(proxy));
            section.trustedProxies.append(proxy);
        }
    }
    if (!address->isLoopback() && section.certificate.isEmpty() && section.trustedProxies.isEmpty())
        web.fail(tomlLine(listen), listenKey,
                 QStringLiteral("off loopback the web console carries passwords: give certificate and key "
                                "(HTTPS), or trusted_proxies when a proxy in front terminates TLS"));
    section.idleMs = DefaultWebIdleMs;
    if (const toml::node *idle = web.find(QStringLiteral("idle_timeout")))
        section.idleMs = duration(web, *idle, QStringLiteral("idle_timeout"));
    if (const toml::node *base = web.find(QStringLiteral("base_path"))) {
        section.basePath = web.string(*base, QStringLiteral("base_path"));
        // An empty result means the path is fine. Without the key, basePath keeps its initial
        // value and is not checked.
        if (const QString fault = basePathFault(section.basePath); !fault.isEmpty())
            web.fail(tomlLine(*base), web.keyName(QStringLiteral("base_path")),
                     QStringLiteral("'%1' is no base path (\"/eu-1/\"): it %2").arg(section.basePath, fault));
    }
    return section;
}

}  // namespace

// Gives back a copy, so changing the result does not change the configuration. An unknown name
// gives nullopt; owner and viewer are present in any configuration that parseConfig returned.
std::optional<Relay::Role> Relay::Config::role(const QString &name) const
{
    const auto found = roles.constFind(name);
    if (found == roles.constEnd())
        return std::nullopt;
    return *found;
}

Relay::ConfigRead Relay::parseConfig(const QByteArray &text, const QString &path)
{
    // Errors reach the caller by two ways: broken TOML comes back in read.error, and wrong
    // contents are thrown as a TomlFailure by the readers. Both end in a ConfigRead without a
    // configuration.
    const Settings::TomlRead read = Settings::parseToml(text, path);
    if (!read.root)
        return {std::nullopt, read.error};
    // A reference into read, which therefore has to live until the last reader is done.
    const toml::table &root = *read.root;

    try {
        // Tables that later versions may add are unknown keys today, and an
        // error rather than something ignored.
        TomlTable(root, {}).allowOnly({QStringLiteral("server"), QStringLiteral("listen"), QStringLiteral("store"),
                                       QStringLiteral("roles"), QStringLiteral("schedule"), QStringLiteral("alert"),
                                       QStringLiteral("web")});
        Config config;
        // Only the first error is reported: the first throw ends the reading, and the partly
        // filled config is dropped.
        config.path = path;
        // The folder is made absolute, so relative names in the file do not depend on the working
        // directory later: "etc/relay.toml" read from /srv gives /srv/etc.
        config.server = readServer(root, QFileInfo(path).absolutePath());
        // After readServer, whose result it compares with.
        config.listen = readListen(root, config.server);
        config.store = readStore(root, QFileInfo(path).absolutePath());
        config.web = readWeb(root, QFileInfo(path).absolutePath());
        config.roles = readRoles(root);
        config.schedules = readSchedules(root);
        config.alerts = readAlerts(root);
        return {config, {}};
    } catch (const TomlFailure &failure) {
        // The failure knows its line, key and message but not the file, so the path is added here.
        return {std::nullopt, {path, failure.line, failure.key, failure.message}};
    }
}

Relay::ConfigRead Relay::readConfig(const QString &path)
{
    // Filled by readSmallFile when the file cannot be read or exceeds MaxConfigBytes; errors in
    // the contents come from parseConfig instead.
    ConfigError error;
    const std::optional<QByteArray> text =
        Settings::readSmallFile(path, MaxConfigBytes, QStringLiteral("a configuration file"), &error);
    if (!text)
        return {std::nullopt, error};
    return parseConfig(*text, path);
}
