// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/DatabaseUrl.h"
#include "relay/Roles.h"
#include "relay/Timing.h"
#include "settings/TomlError.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The relay's configuration file (TOML). Every key is known: an unknown key,
// a value of the wrong type or a missing required key is an error naming the
// file, the line and the key, so that a typo never turns into a default.
namespace Relay {

inline constexpr char DefaultConfigPath[] = "/etc/vantor-admin-relay/relay.toml";
// The relay's own folder (the package's StateDirectory), and the TOTP key
// file's name in it or beside an SQLite store.
inline constexpr char DefaultStateFolder[] = "/var/lib/vantor-admin-relay";
inline constexpr char TotpKeyFileName[] = "totp.key";

// The longest [server] name: it is written with every row of the store.
inline constexpr int MaxServerNameLength = 64;

struct ServerSection
{
    QString host;
    quint16 port = 0;
    QString passwordFile;  // empty: the password comes from the environment
    // The name the team knows this server by, on every row of the store
    // that belongs to it (default "host:port").
    QString name;
    // A server line that says a player joined, with the name in the group
    // (?<name>...); none: only status blocks tell of joins.
    std::optional<QRegularExpression> joinLine;
};

// What the demo server says when a player joins: "NAME joined the game (TEAM).".
inline constexpr char DefaultJoinLine[] = R"(^(?<name>.+) joined the game \([^()]*\)\.$)";

struct ListenSection
{
    QString address;
    quint16 port = 0;
};

// [web]: the console served to browsers; off when the section is absent.
struct WebSection
{
    bool enabled = false;
    QString address;  // an IP address or "localhost"
    quint16 port = 0;
    QString certificate;  // PEM files, both or neither: HTTPS
    QString key;
    QStringList trustedProxies;  // addresses whose X-Forwarded-For/-Proto are believed
    qint64 idleMs = 0;           // a session without a request or message this long ends
    // Where the page is, as a reverse proxy forwards it ("/eu-1/"): starts
    // and ends with '/'; requests elsewhere are not the console's.
    QString basePath = QStringLiteral("/");
};

struct StoreSection
{
    DatabaseUrl database;
    int keepDays = 0;         // 0 keeps every row
    int pollSeconds = 0;      // 0 polls no status blocks of its own
    bool searchIndex = true;  // a text index over server lines for log --grep
    // The key that seals the users' TOTP secrets (TotpSecrets.h), outside
    // the database; made at the first enrolment.
    QString totpKeyFile;
};

// [[schedule]]: lines sent on their own at set times.
struct ScheduleSection
{
    enum class Kind { Daily, Cron, Every };

    QString name;
    Kind kind = Kind::Daily;
    QString when;          // as written ("04:00", "0 4 * * 1-5", "30m"), for listings
    CronRule cron;         // Daily and Cron
    qint64 everyMs = 0;    // Every
    QList<qint64> warnMs;  // how long before the due time each warning goes, longest first
    QByteArray warning;    // with {left}
    QList<QByteArray> lines;
    bool onlyWhenEmpty = false;
    qint64 waitAtMostMs = 0;
    int line = 0;  // where it is written, for messages
};

// [[alert]]: a command or a web-hook when a server line matches or a
// watched player joins.
struct AlertSection
{
    QString name;
    std::optional<QRegularExpression> match;  // on server lines (as text)
    QList<QByteArray> playerJoins;            // names as the status block has them
    bool watchedJoins = false;                // a player on the team's watch list joins
    QStringList run;                          // argv; {line}, {time}, {name}, {server}, {reason} inside arguments
    QUrl post;                                // empty: none
    int atMostCount = 0;                      // 0: no limit
    qint64 atMostPerMs = 0;
};

struct Config
{
    QString path;  // the file it came from, for messages
    ServerSection server;
    ListenSection listen;
    StoreSection store;
    WebSection web;
    QMap<QString, Role> roles;  // the built-in owner and viewer, and those of the file
    QList<ScheduleSection> schedules;
    QList<AlertSection> alerts;

    std::optional<Role> role(const QString &name) const;
};

// Where the file went wrong: "file:line: key: message" from text().
using ConfigError = Settings::TomlError;

struct ConfigRead
{
    std::optional<Config> config;
    ConfigError error;  // when there is no config
};

// The file's text as read from path (which only names it in errors).
ConfigRead parseConfig(const QByteArray &toml, const QString &path);
ConfigRead readConfig(const QString &path);

}  // namespace Relay
