// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's configuration file, the database URLs it names and the roles it
// defines: good files give exactly their values, bad ones an error with the
// file, the line and the key.
#include "relay/Config.h"
#include "relay/ServerPassword.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// This path is only a label for the parser: parseConfig gets the bytes separately, so no file has
// to exist here. It matters twice all the same: it is the first part of the expected error texts,
// and its folder, /etc, is where relative paths in a configuration are resolved.
const QString File = QStringLiteral("/etc/relay.toml");

// The smallest complete file; rows add to it or replace parts of it.
const QByteArray Minimal = "[server]\nport = 23073\n"
                           "[listen]\nport = 23074\n"
                           "[store]\ndatabase = \"sqlite:///var/lib/relay.db\"\n";

}  // namespace

// Feeds configuration text to the parser and compares the outcome field by field, or the error
// letter by letter. Qt Test calls each private slot as a test; one with a partner ending in _data
// runs once for each row the partner adds. Most tests go through parseConfig with bytes in memory,
// while the unreadable and oversized ones go through readConfig and a real path. A result holds
// either a config or an error, so a test checks which one it got before it looks inside. No state
// passes from one test to the next.
class TestRelayConfig final : public QObject
{
    Q_OBJECT

private slots:
    // The pairing is by name: Qt Test looks for the test's name plus _data, so renaming one slot
    // of a pair without the other leaves the test without its rows.
    void passwordFileModes_data();
    void passwordFileModes();
    void goodFiles_data();
    void goodFiles();
    void badFiles_data();
    void badFiles();
    void databaseUrls_data();
    void databaseUrls();
    void roles_data();
    void roles();
    void rolesHideAddresses();
    void rolesRequireTotp();
    void unreadableFile();
    void oversizedFile_data();
    void oversizedFile();
    void schedulesAndAlerts();
    void readmeExamples();
    void webSection_data();
    void webSection();
};

void TestRelayConfig::goodFiles_data()
{
    // The order of these columns is the order in which each row streams its values, and the types
    // must match as well. Plain string literals are accepted for QString columns.
    QTest::addColumn<QByteArray>("toml");
    QTest::addColumn<QString>("serverHost");
    QTest::addColumn<int>("serverPort");
    QTest::addColumn<QString>("passwordFile");
    QTest::addColumn<QString>("listenAddress");
    QTest::addColumn<int>("listenPort");
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<int>("pollSeconds");
    QTest::addColumn<QStringList>("roles");
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<bool>("searchIndex");

    // The expected role lists are alphabetical and include both built-in roles, even where the
    // file defines none.
    const QStringList builtIn = {QStringLiteral("owner"), QStringLiteral("viewer")};
    // Every optional value here differs from its default, so a key that is read but not stored
    // shows up. For example keep_days is 30 against a default of 90, and poll_seconds is 0 against
    // 30.
    QTest::newRow("everything written out")
        << QByteArray("[server]\nhost = \"10.0.0.5\"\nport = 23073\nname = \"eu-1 (Frankfurt)\"\n"
                      "password_file = \"/etc/vantor-admin-relay/server.password\"\n"
                      "[listen]\naddress = \"0.0.0.0\"\nport = 23074\n"
                      "[store]\ndatabase = \"postgresql://relay@db.example/relay\"\nkeep_days = 30\n"
                      "poll_seconds = 0\nsearch_index = false\n"
                      "[roles.moderator]\ndeny = [\"SHUTDOWN\", \"/ban \"]\n")
        << "10.0.0.5" << 23073 << "/etc/vantor-admin-relay/server.password"
        << "0.0.0.0" << 23074 << 30 << 0
        << QStringList{QStringLiteral("moderator"), QStringLiteral("owner"), QStringLiteral("viewer")}
        << "eu-1 (Frankfurt)" << false;
    QTest::newRow("optional keys take their documented defaults")
        << Minimal << "127.0.0.1" << 23073 << ""
        << "127.0.0.1" << 23074 << 90 << 30 << builtIn << "127.0.0.1:23073" << true;
    // Both hex spellings are taken, with '$' and with '0x': $5A21 is 5*4096 + 10*256 + 2*16 + 1 =
    // 23073, and 0x5A22 is one more. The hex has to be a quoted string; a plain TOML integer is
    // the other accepted form.
    QTest::newRow("port as the console's hex text")
        << QByteArray("[server]\nport = \"$5A21\"\n[listen]\nport = \"0x5A22\"\n"
                      "[store]\ndatabase = \"sqlite:///x.db\"\n")
        << "127.0.0.1" << 23073 << ""
        << "127.0.0.1" << 23074 << 90 << 30 << builtIn << "127.0.0.1:23073" << true;
    // The password file becomes /etc/secret/server.password because the configuration is
    // /etc/relay.toml; the process's working folder plays no part. The row also holds both ends of
    // the port range, 1 and 65535, and keep_days at its lowest value, 0.
    QTest::newRow("relative password file from the configuration's folder")
        << QByteArray("[server]\nport = 1\npassword_file = \"secret/server.password\"\n[listen]\nport = 65535\n"
                      "[store]\ndatabase = \"sqlite:///x.db\"\nkeep_days = 0\n")
        << "127.0.0.1" << 1 << "/etc/secret/server.password"
        << "127.0.0.1" << 65535 << 0 << 30 << builtIn << "127.0.0.1:1" << true;
    // The expected path is built from the home folder of whoever runs the test, so the row holds
    // on any account. Joining "~/pw" to /etc like another relative path would fail it.
    QTest::newRow("~/ is the home folder, as for the client's servers.toml")
        << QByteArray("[server]\nport = 1\npassword_file = \"~/pw\"\n[listen]\nport = 65535\n"
                      "[store]\ndatabase = \"sqlite:///x.db\"\nkeep_days = 0\n")
        << "127.0.0.1" << 1 << QDir::homePath() + QStringLiteral("/pw") << "127.0.0.1" << 65535 << 0 << 30 << builtIn
        << "127.0.0.1:1" << true;
    // An empty table still defines a role, so helper appears in the list without a deny key. The
    // sections are written inline here to show that they need no [header] lines.
    QTest::newRow("a role that denies nothing, inline tables")
        << QByteArray("server = { port = 2 }\nlisten = { port = 3 }\nstore = { database = \"sqlite:///x.db\" }\n"
                      "roles = { helper = {} }\n")
        << "127.0.0.1" << 2 << ""
        << "127.0.0.1" << 3 << 90 << 30
        << QStringList{QStringLiteral("helper"), QStringLiteral("owner"), QStringLiteral("viewer")} << "127.0.0.1:2"
        << true;
}

// A row fills in only the TOML and the expected values; the steps are the same for all. The parse
// must succeed first, and on failure the parser's error becomes the test's message.
void TestRelayConfig::goodFiles()
{
    QFETCH(QByteArray, toml);
    const Relay::ConfigRead read = Relay::parseConfig(toml, File);
    QVERIFY2(read.config, qPrintable(read.error.text()));
    // QVERIFY2 leaves the function when it fails, so this line is reached only with a config
    // present. The reference points into `read`, which lives until the end of the test.
    const Relay::Config &config = *read.config;
    QCOMPARE(config.path, File);
    QTEST(config.server.host, "serverHost");
    // QTEST compares with the named column of the current row and needs the same type on both
    // sides, hence the cast to the column's int.
    QTEST(int(config.server.port), "serverPort");
    QTEST(config.server.passwordFile, "passwordFile");
    QTEST(config.listen.address, "listenAddress");
    QTEST(int(config.listen.port), "listenPort");
    QTEST(config.store.keepDays, "keepDays");
    QTEST(config.store.pollSeconds, "pollSeconds");
    QTEST(config.roles.keys(), "roles");
    QTEST(config.store.searchIndex, "searchIndex");
    QTEST(config.server.name, "serverName");
}

void TestRelayConfig::badFiles_data()
{
    QTest::addColumn<QByteArray>("toml");
    QTest::addColumn<QString>("error");

    // Completes a file whose [server] part is what the row tests. It comes last, so the line
    // numbers of the [server] lines stay 1, 2, 3 whatever follows.
    const QByteArray listenStore = "[listen]\nport = 23074\n[store]\ndatabase = \"sqlite:///x.db\"\n";
    // The whole message is compared, including the list of known keys in its order. Adding a key
    // to a section therefore means changing the rows that list that section's keys.
    QTest::newRow("unknown key")
        << (QByteArray("[server]\nport = 23073\nhots = \"x\"\n") + listenStore)
        << "/etc/relay.toml:3: server.hots: unknown key (known here: host, port, password_file, name, join_line)";
    QTest::newRow("unknown table")
        << (Minimal + "[logging]\nlevel = 1\n")
        << "/etc/relay.toml:7: logging: unknown key (known here: server, listen, store, roles, schedule, alert, web)";
    // A password key is refused like any unknown one. As the text is compared exactly, the row
    // also shows that the value does not appear in the message.
    QTest::newRow("the password never in this file")
        << (QByteArray("[server]\nport = 23073\npassword = \"hunter2\"\n") + listenStore)
        << "/etc/relay.toml:3: server.password: unknown key (known here: host, port, password_file, name, join_line)";
    QTest::newRow("missing table") << QByteArray("[server]\nport = 23073\n[store]\ndatabase = \"sqlite:///x.db\"\n")
                                   << "/etc/relay.toml:1: listen: missing, and it is required";
    QTest::newRow("missing key") << (QByteArray("[server]\nhost = \"h\"\n") + listenStore)
                                 << "/etc/relay.toml:1: server.port: missing, and it is required";
    QTest::newRow("port of the wrong type")
        << (QByteArray("[server]\nport = 1.5\n") + listenStore)
        << "/etc/relay.toml:2: server.port: expected a port number, found a number with a fraction";
    // Zero is an integer and passes the type check; the range check, 1 to 65535, is what turns it
    // away.
    QTest::newRow("port zero") << (QByteArray("[server]\nport = 0\n") + listenStore)
                               << "/etc/relay.toml:2: server.port: '0' is not a valid port number, expected 1 to 65535";
    const QString nameError = QStringLiteral(
        "/etc/relay.toml:3: server.name: expected 1 to 64 printable characters, without blanks at either end");
    QTest::newRow("server name empty") << (QByteArray("[server]\nport = 1\nname = \"\"\n") + listenStore) << nameError;
    QTest::newRow("server name with a blank at its end")
        << (QByteArray("[server]\nport = 1\nname = \"eu-1 \"\n") + listenStore) << nameError;
    QTest::newRow("server name with a control character")
        << (QByteArray("[server]\nport = 1\nname = \"eu\\u001b[31m\"\n") + listenStore) << nameError;
    // 65 characters is one more than the limit of 64.
    QTest::newRow("server name too long")
        << (QByteArray("[server]\nport = 1\nname = \"") + QByteArray(65, 'x') + "\"\n" + listenStore) << nameError;
    QTest::newRow("server name not a string") << (QByteArray("[server]\nport = 1\nname = 1\n") + listenStore)
                                              << "/etc/relay.toml:3: server.name: expected a string, found an integer";
    // The blank after the number is not trimmed away: text that is not a number from end to end is
    // refused.
    QTest::newRow("port text") << (QByteArray("[server]\nport = \"23073 \"\n") + listenStore)
                               << "/etc/relay.toml:2: server.port: '23073 ' is not a valid integer value";
    QTest::newRow("host of the wrong type") << (QByteArray("[server]\nport = 1\nhost = 127\n") + listenStore)
                                            << "/etc/relay.toml:3: server.host: expected a string, found an integer";
    // Minimal ends inside its [store] table, so a bare key appended to it belongs to store.
    QTest::newRow("keep_days negative")
        << (Minimal + "keep_days = -1\n")
        << "/etc/relay.toml:7: store.keep_days: -1 is out of range, expected 0 to 36600";
    QTest::newRow("search_index as text")
        << (Minimal + "search_index = \"yes\"\n")
        << "/etc/relay.toml:7: store.search_index: expected true or false, found a string";
    QTest::newRow("poll_seconds as text")
        << (Minimal + "poll_seconds = \"30\"\n")
        << "/etc/relay.toml:7: store.poll_seconds: expected an integer, found a string";
    QTest::newRow("bad database URL")
        << QByteArray("[server]\nport = 1\n[listen]\nport = 2\n[store]\ndatabase = \"mysql://x/y\"\n")
        << "/etc/relay.toml:6: store.database: expected sqlite:///PATH or postgresql://USER@HOST[:PORT]/DBNAME";
    QTest::newRow("listening where the server is")
        << QByteArray("[server]\nport = 23073\n[listen]\nport = \"$5A21\"\n[store]\ndatabase = \"sqlite:///x.db\"\n")
        << "/etc/relay.toml:4: listen.port: the same address and port as the server's: the relay would connect to "
           "itself";
    QTest::newRow("section as a value") << (QByteArray("server = 5\n") + listenStore)
                                        << "/etc/relay.toml:1: server: expected a table, found an integer";
    QTest::newRow("built-in role redefined") << (Minimal + "[roles.owner]\ndeny = [\"X\"]\n")
                                             << "/etc/relay.toml:7: roles.owner: this role is built in and cannot be "
                                                "changed (only hide_addresses and require_totp may be set)";
    QTest::newRow("role with an unknown key") << (Minimal + "[roles.mod]\nallow = [\"X\"]\n")
                                              << "/etc/relay.toml:8: roles.mod.allow: unknown key (known here: deny, "
                                                 "hide_addresses, require_totp)";
    QTest::newRow("deny not a list") << (Minimal + "[roles.mod]\ndeny = \"SHUTDOWN\"\n")
                                     << "/etc/relay.toml:8: roles.mod.deny: expected an array of strings, found a "
                                        "string";
    QTest::newRow("deny with a number") << (Minimal + "[roles.mod]\ndeny = [\"A\",\n  5]\n")
                                        << "/etc/relay.toml:9: roles.mod.deny: expected a string, found an integer";
    // A prefix of nothing but blanks counts as empty. Every line starts with the empty prefix, so
    // accepting it would leave the role unable to send anything.
    QTest::newRow("empty deny prefix") << (Minimal + "[roles.mod]\ndeny = [\" \"]\n")
                                       << "/etc/relay.toml:8: roles.mod.deny: an empty prefix would deny every line";
    QTest::newRow("hide_addresses as text")
        << (Minimal + "[roles.viewer]\nhide_addresses = \"yes\"\n")
        << "/etc/relay.toml:8: roles.viewer.hide_addresses: expected true or false, "
           "found a string";
    // Schedules and alerts: each row is one entry after the minimal file (line 7 on).
    const auto schedule = [](const char *body) {
        return Minimal + "[[schedule]]\nname = \"s\"\nlines = [\"say hi\"]\n" + body;
    };
    // A single-bracket [schedule] is a table, while [[schedule]] makes an array of tables; only
    // the second form can be repeated.
    QTest::newRow("schedule as a plain table")
        << (Minimal + "[schedule]\nname = \"s\"\n")
        << "/etc/relay.toml:7: schedule: expected [[schedule]] tables, found a table";
    QTest::newRow("schedule with an unknown key")
        << schedule("at = \"04:00\"\nlne = \"x\"\n")
        << "/etc/relay.toml:11: schedule.lne: unknown key (known here: name, at, cron, every, warn, warning, lines, "
           "only_when_empty, wait_at_most)";
    // No time and two times give the same message, reported at the entry's header because no
    // single key is to blame.
    QTest::newRow("schedule without a time") << schedule("")
                                             << "/etc/relay.toml:7: schedule.at: give exactly one of "
                                                "at, cron and every";
    QTest::newRow("schedule with two times")
        << schedule("at = \"04:00\"\nevery = \"1h\"\n")
        << "/etc/relay.toml:7: schedule.at: give exactly one of at, cron and every";
    // The hour ends at 23: midnight is written 00:00, and 24:00 is not taken as another way to say
    // it.
    QTest::newRow("time of day 24:00") << schedule("at = \"24:00\"\n")
                                       << "/etc/relay.toml:10: schedule.at: '24:00' is no time of day: HH:MM, 00:00 "
                                          "to 23:59";
    QTest::newRow("cron with six fields")
        << schedule("cron = \"0 0 4 * * *\"\n")
        << "/etc/relay.toml:10: schedule.cron: expected five fields (minute hour day month weekday), found 6";
    QTest::newRow("every without a unit")
        << schedule("every = \"30\"\n")
        << "/etc/relay.toml:10: schedule.every: '30' is no duration: a whole number with s, m, h or d (\"90s\", "
           "\"15m\", \"1h30m\"), at most a year";
    // The bound is strict: a warning 30 minutes ahead of something that repeats every 30 minutes
    // would fall on the run before it.
    QTest::newRow("warning as long as the period")
        << schedule("every = \"30m\"\nwarn = [\"30m\"]\nwarning = \"say {left}\"\n")
        << "/etc/relay.toml:11: schedule.warn: a warning as long before as the schedule repeats";
    // The message names the absent key, warning, but gives the line of warn, the key that makes it
    // necessary.
    QTest::newRow("warn without its line") << schedule("at = \"04:00\"\nwarn = [\"5m\"]\n")
                                           << "/etc/relay.toml:11: schedule.warning: missing: warn needs the warning "
                                              "line to send";
    // The doubled backslash reaches the TOML parser as \n and becomes a real line break inside the
    // string. Unchecked, this one entry would send "say a" and then SHUTDOWN as a line of its own.
    QTest::newRow("a line with a line break")
        << (Minimal + "[[schedule]]\nname = \"s\"\nat = \"04:00\"\nlines = [\"say a\\nSHUTDOWN\"]\n")
        << "/etc/relay.toml:10: schedule.lines: a line break would send two lines: give each its own string";
    QTest::newRow("no lines") << (Minimal + "[[schedule]]\nname = \"s\"\nat = \"04:00\"\nlines = []\n")
                              << "/etc/relay.toml:10: schedule.lines: expected an array of at least one line";
    // The limit on waiting has a meaning only while the schedule waits for an empty server, so it
    // is refused on its own rather than ignored.
    QTest::newRow("wait_at_most without only_when_empty")
        << schedule("at = \"04:00\"\nwait_at_most = \"2h\"\n")
        << "/etc/relay.toml:11: schedule.wait_at_most: only with only_when_empty = true";
    QTest::newRow("only_when_empty as text")
        << schedule("at = \"04:00\"\nonly_when_empty = \"yes\"\n")
        << "/etc/relay.toml:11: schedule.only_when_empty: expected true or false, found a string";
    QTest::newRow("two schedules of one name")
        << (schedule("at = \"04:00\"\n") + "[[schedule]]\nname = \"s\"\nevery = \"1h\"\nlines = [\"x\"]\n")
        << "/etc/relay.toml:12: schedule.name: 's' is the name of an earlier one";
    // The entry also has no time and no lines, yet the error is the name's: the name is checked
    // first, and a read reports one error.
    QTest::newRow("a name with a space") << (Minimal + "[[schedule]]\nname = \"my rules\"\n")
                                         << "/etc/relay.toml:8: schedule.name: 'my rules' is no name: letters, "
                                            "digits, '.', '_' and '-', at most 64";
    const auto alert = [](const char *body) { return Minimal + "[[alert]]\nname = \"a\"\n" + body; };
    QTest::newRow("alert without a trigger") << alert("post = \"http://h/\"\n")
                                             << "/etc/relay.toml:7: alert.match: give exactly one of match, "
                                                "player_joins and watched_joins = true";
    // The three triggers exclude each other; two at once give the same message as none, at the
    // header's line.
    QTest::newRow("alert on watched joins and a match")
        << alert("match = \"x\"\nwatched_joins = true\npost = \"http://h/\"\n")
        << "/etc/relay.toml:7: alert.match: give exactly one of match, player_joins and watched_joins = true";
    // Written out in full because join_line belongs to [server], a table Minimal has already
    // closed; TOML does not allow the same table to be opened twice. The pattern itself is valid
    // and has a group, but an unnamed one, and the name is looked up as "name".
    QTest::newRow("a join line without the name")
        << QByteArray("[server]\nport = 1\njoin_line = \"(.+) joined\"\n[listen]\nport = 2\n[store]\n"
                      "database = \"sqlite:///x.db\"\n")
        << "/etc/relay.toml:3: server.join_line: the player's name needs a group (?<name>...)";
    // The offset counts into the pattern, not the line: "(?<name>.+" has 10 characters, and the
    // missing parenthesis is noticed at its end.
    QTest::newRow("a join line that is no pattern")
        << QByteArray("[server]\nport = 1\njoin_line = \"(?<name>.+\"\n[listen]\nport = 2\n[store]\n"
                      "database = \"sqlite:///x.db\"\n")
        << "/etc/relay.toml:3: server.join_line: not a regular expression: missing closing parenthesis at offset 10";
    QTest::newRow("alert with a broken pattern")
        << alert("match = \"(admin\"\npost = \"http://h/\"\n")
        << "/etc/relay.toml:9: alert.match: not a regular expression: missing closing parenthesis at offset 6";
    QTest::newRow("alert that does nothing") << alert("match = \"x\"\n")
                                             << "/etc/relay.toml:7: alert.run: give run, post or both: an alert that "
                                                "does nothing";
    // A bare program name is refused, so what an alert starts does not depend on the PATH of the
    // environment the relay runs in.
    QTest::newRow("alert command looked up in PATH")
        << alert("match = \"x\"\nrun = [\"notify\", \"{line}\"]\n")
        << "/etc/relay.toml:10: alert.run: expected the program's absolute path first, then its arguments";
    // The command is a list with one element per argument; a single string that would have to be
    // split is not accepted.
    QTest::newRow("alert command as one string")
        << alert("match = \"x\"\nrun = \"/bin/notify {line}\"\n")
        << "/etc/relay.toml:10: alert.run: expected an array of strings, found a string";
    QTest::newRow("alert posting elsewhere than HTTP")
        << alert("match = \"x\"\npost = \"ftp://h/x\"\n")
        << "/etc/relay.toml:10: alert.post: 'ftp://h/x' is no http:// or https:// URL";
    // The unit is required, as it is for durations: a bare 5 does not say per what.
    QTest::newRow("alert rate without a unit")
        << alert("match = \"x\"\npost = \"http://h/\"\nat_most = \"5\"\n")
        << "/etc/relay.toml:11: alert.at_most: '5' is no rate: N/s, N/min, N/h or N/day, N from 1 to 1000";
    // An empty list is not the same as an absent key. It counts as the chosen trigger and is
    // refused on its own line, as it could match nobody.
    QTest::newRow("alert with an empty watch-list")
        << alert("player_joins = []\npost = \"http://h/\"\n")
        << "/etc/relay.toml:9: alert.player_joins: expected at least one name";
    QTest::newRow("web console without an address")
        << (Minimal + "[web]\nidle_timeout = \"5m\"\n") << "/etc/relay.toml:7: web.listen: missing, and it is required";
    QTest::newRow("web console on a port alone")
        << (Minimal + "[web]\nlisten = \"8080\"\n")
        << "/etc/relay.toml:8: web.listen: '8080' is no ADDRESS:PORT (\"127.0.0.1:8080\", \"[::1]:8080\")";
    // Only a literal IP address is taken, so reading the configuration needs no name lookup.
    QTest::newRow("web console on a host name")
        << (Minimal + "[web]\nlisten = \"example.org:8080\"\n")
        << "/etc/relay.toml:8: web.listen: 'example.org:8080' is no ADDRESS:PORT (\"127.0.0.1:8080\", \"[::1]:8080\")";
    QTest::newRow("web console in the open without TLS")
        << (Minimal + "[web]\nlisten = \"0.0.0.0:8080\"\n")
        << "/etc/relay.toml:8: web.listen: off loopback the web console carries passwords: give certificate and "
           "key (HTTPS), or trusted_proxies when a proxy in front terminates TLS";
    QTest::newRow("web console with a certificate and no key")
        << (Minimal + "[web]\nlisten = \"0.0.0.0:443\"\ncertificate = \"web.crt\"\n")
        << "/etc/relay.toml:9: web.key: missing: HTTPS needs both certificate and key";
    QTest::newRow("web proxy by name") << (Minimal
                                           + "[web]\nlisten = \"10.0.0.2:8080\"\ntrusted_proxies = [\"proxy.lan\"]\n")
                                       << "/etc/relay.toml:9: web.trusted_proxies: 'proxy.lan' is no IP address";
    QTest::newRow("web idle time without a unit")
        << (Minimal + "[web]\nlisten = \"127.0.0.1:8080\"\nidle_timeout = \"30\"\n")
        << "/etc/relay.toml:9: web.idle_timeout: '30' is no duration: a whole number with s, m, h or d (\"90s\", "
           "\"15m\", \"1h30m\"), at most a year";
    const auto basePath = [](const QByteArray &path) {
        return Minimal + "[web]\nlisten = \"127.0.0.1:8080\"\nbase_path = \"" + path + "\"\n";
    };
    // Both places are filled with one arg(a, b) call, which replaces them in a single pass.
    // Chained arg() calls would go wrong for the path /eu%2F1/: once inserted, its %2 would itself
    // be taken for a place to fill.
    const QString notBase =
        QStringLiteral("/etc/relay.toml:9: web.base_path: '%1' is no base path (\"/eu-1/\"): it %2");
    const QString onlyCharacters =
        QStringLiteral("holds only letters, digits, '/' and -._~!$&'()*+=:@ (no '?', '#', '%', blanks)");
    QTest::newRow("web base path without its closing slash")
        << basePath("/eu-1") << notBase.arg(QStringLiteral("/eu-1"), QStringLiteral("starts and ends with '/'"));
    QTest::newRow("web base path without its leading slash")
        << basePath("eu-1/") << notBase.arg(QStringLiteral("eu-1/"), QStringLiteral("starts and ends with '/'"));
    // Empty is not read as "use the default": the key has to be left out for that, or set to "/".
    QTest::newRow("web base path empty") << basePath("")
                                         << notBase.arg(QString(), QStringLiteral("starts and ends with '/'"));
    // This path starts and ends with '/', so it passes the slash check and fails on its ".." part.
    QTest::newRow("web base path climbing out")
        << basePath("/eu-1/../")
        << notBase.arg(QStringLiteral("/eu-1/../"), QStringLiteral("has no empty, '.' or '..' part"));
    // Two slashes in a row enclose an empty part, which is refused like '.' and '..' and not
    // folded into one slash.
    QTest::newRow("web base path with an empty part")
        << basePath("/eu-1//")
        << notBase.arg(QStringLiteral("/eu-1//"), QStringLiteral("has no empty, '.' or '..' part"));
    // The path ends in '/' on purpose. With "/eu-1/?x=1" the missing last slash would be reported
    // and the '?' would stay untested.
    QTest::newRow("web base path with a query")
        << basePath("/eu-1/?x=/") << notBase.arg(QStringLiteral("/eu-1/?x=/"), onlyCharacters);
    QTest::newRow("web base path with a fragment")
        << basePath("/eu#1/") << notBase.arg(QStringLiteral("/eu#1/"), onlyCharacters);
    QTest::newRow("web base path with a blank")
        << basePath("/eu 1/") << notBase.arg(QStringLiteral("/eu 1/"), onlyCharacters);
    // The input holds a backslash and a t, which TOML turns into a tab. The expected text holds
    // the tab itself, because the error repeats the decoded value.
    QTest::newRow("web base path with a control character")
        << basePath("/eu\\t1/") << notBase.arg(QStringLiteral("/eu\t1/"), onlyCharacters);
    // A ';' separates the attributes of a cookie, so a path containing one could add an attribute
    // of its own, here Domain.
    QTest::newRow("web base path ending the cookie's attribute")
        << basePath("/eu;Domain=x/") << notBase.arg(QStringLiteral("/eu;Domain=x/"), onlyCharacters);
    // The '%' is refused as it stands, without decoding: %2F stands for a slash, and decoding it
    // would change how the path divides into parts.
    QTest::newRow("web base path percent-encoded")
        << basePath("/eu%2F1/") << notBase.arg(QStringLiteral("/eu%2F1/"), onlyCharacters);
    // "Letters" means the ASCII ones: é is a letter to Unicode and is still refused.
    QTest::newRow("web base path outside ASCII")
        << basePath("/\u00e9u/") << notBase.arg(QStringLiteral("/\u00e9u/"), onlyCharacters);
    QTest::newRow("web base path not a string")
        << (Minimal + "[web]\nlisten = \"127.0.0.1:8080\"\nbase_path = 1\n")
        << QStringLiteral("/etc/relay.toml:9: web.base_path: expected a string, found an integer");
    // The wording after the key's place is the TOML parser's, taken over unchanged, so a parser
    // that words its errors differently fails this row and the next. The line break is shown as a
    // backslash and an n.
    QTest::newRow("TOML syntax error") << QByteArray(
        "[server\nport = 1\n") << "/etc/relay.toml:1: Error while parsing table header: expected ']', saw '\\n'";
    QTest::newRow("key given twice") << QByteArray("[server]\nport = 1\nport = 2\n")
                                     << "/etc/relay.toml:3: Error while parsing key-value pair: cannot redefine "
                                        "existing integer 'port'";
}

// A bad file must give no config at all, not one with the bad part left out. The error is compared
// as a whole, so its path, line and key are covered together.
void TestRelayConfig::badFiles()
{
    QFETCH(QByteArray, toml);
    QFETCH(QString, error);
    const Relay::ConfigRead read = Relay::parseConfig(toml, File);
    QVERIFY(!read.config);
    QCOMPARE(read.error.text(), error);
}

void TestRelayConfig::databaseUrls_data()
{
    // A rejected row fills the columns after the driver with placeholders that are not compared.
    // In an accepted row a port of -1 means that the URL gives none.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("driver");  // empty: rejected
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");

    QTest::newRow("sqlite file") << "sqlite:///var/lib/relay/relay.db"
                                 << "QSQLITE"
                                 << "/var/lib/relay/relay.db"
                                 << ""
                                 << "" << -1 << "";
    QTest::newRow("sqlite keeps odd characters") << "sqlite:///tmp/a b%20?c#d.db"
                                                 << "QSQLITE"
                                                 << "/tmp/a b%20?c#d.db"
                                                 << ""
                                                 << "" << -1 << "";
    QTest::newRow("postgresql host") << "postgresql://relay@db.example/relays"
                                     << "QPSQL"
                                     << ""
                                     << "relay"
                                     << "db.example" << -1 << "relays";
    QTest::newRow("postgresql port") << "postgresql://relay@127.0.0.1:5433/r"
                                     << "QPSQL"
                                     << ""
                                     << "relay"
                                     << "127.0.0.1" << 5433 << "r";
    QTest::newRow("postgres scheme") << "postgres://u@h/d"
                                     << "QPSQL"
                                     << ""
                                     << "u"
                                     << "h" << -1 << "d";
    // Nothing stands between '@' and '/', so the host comes from the parameter. Here %20 is
    // decoded to a blank, unlike in an sqlite path.
    QTest::newRow("unix socket directory") << "postgresql://postgres@/relay?host=/tmp/pg%20dir"
                                           << "QPSQL"
                                           << ""
                                           << "postgres"
                                           << "/tmp/pg dir" << -1 << "relay";

    QTest::newRow("relative sqlite path") << "sqlite://relay.db"
                                          << ""
                                          << ""
                                          << ""
                                          << "" << -1 << "";
    QTest::newRow("no scheme") << "/var/lib/relay.db"
                               << ""
                               << ""
                               << ""
                               << "" << -1 << "";
    QTest::newRow("other scheme") << "mysql://u@h/d"
                                  << ""
                                  << ""
                                  << ""
                                  << "" << -1 << "";
    // The word "secret" is what databaseUrls() looks for in the error; using another password here
    // would leave that check with nothing to find.
    QTest::newRow("password in the URL") << "postgresql://u:secret@h/d"
                                         << ""
                                         << ""
                                         << ""
                                         << "" << -1 << "";
    QTest::newRow("no database name") << "postgresql://u@h/"
                                      << ""
                                      << ""
                                      << ""
                                      << "" << -1 << "";
    QTest::newRow("unknown parameter") << "postgresql://u@h/d?sslmode=off"
                                       << ""
                                       << ""
                                       << ""
                                       << "" << -1 << "";
    // The parameter is accepted only in place of a host, as in the socket row; with h already
    // given there would be two answers.
    QTest::newRow("host twice") << "postgresql://u@h/d?host=/tmp"
                                << ""
                                << ""
                                << ""
                                << "" << -1 << "";
}

void TestRelayConfig::databaseUrls()
{
    QFETCH(QString, text);
    QFETCH(QString, driver);
    const Relay::DatabaseUrlParse parsed = Relay::parseDatabaseUrl(text);
    // An empty driver marks a URL that must be refused. The early return keeps the placeholder
    // columns from being compared.
    if (driver.isEmpty()) {
        QVERIFY(!parsed.url);
        QVERIFY(!parsed.error.isEmpty());
        // An error may end up in a terminal or a log, so it must not quote a URL that carries a
        // password.
        QVERIFY2(!parsed.error.contains(QStringLiteral("secret")), "the error repeats the password");
        return;
    }
    QVERIFY2(parsed.url, qPrintable(parsed.error));
    QCOMPARE(parsed.url->driverName(), driver);
    QTEST(parsed.url->path, "path");
    QTEST(parsed.url->user, "user");
    QTEST(parsed.url->host, "host");
    QTEST(parsed.url->port, "port");
    QTEST(parsed.url->databaseName, "database");
}

void TestRelayConfig::roles_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("allowed");

    // The viewer may send exactly one line, REFRESH, while moderator may send whatever its deny
    // list does not match. The rows for moderator rely on the list set up in roles().
    QTest::newRow("owner shuts down") << "owner" << QByteArray("SHUTDOWN") << true;
    QTest::newRow("viewer refreshes") << "viewer" << QByteArray("REFRESH") << true;
    QTest::newRow("viewer cannot talk") << "viewer" << QByteArray("/say hi") << false;
    // The viewer's check is on the whole line: treating REFRESH as a prefix would let REFRESHX
    // through.
    QTest::newRow("viewer: REFRESH and more is no REFRESH") << "viewer" << QByteArray("REFRESHX") << false;
    QTest::newRow("moderator kicks") << "moderator" << QByteArray("/kick Tom") << true;
    QTest::newRow("moderator cannot shut down") << "moderator" << QByteArray("SHUTDOWN") << false;
    // Deny prefixes ignore case, and text after the prefix makes no difference: "shutdown now" is
    // caught by SHUTDOWN.
    QTest::newRow("any case") << "moderator" << QByteArray("shutdown now") << false;
    // Blanks and tabs before the command are skipped before the comparison; otherwise one leading
    // space would get a line past the list.
    QTest::newRow("leading blanks") << "moderator" << QByteArray(" \tSHUTDOWN") << false;
    QTest::newRow("second prefix") << "moderator" << QByteArray("/ban Tom") << false;
    // The comparison is made at the start of the line only, so a chat message that mentions a
    // denied command still goes out.
    QTest::newRow("prefix inside is fine") << "moderator" << QByteArray("/say no SHUTDOWN") << true;
}

void TestRelayConfig::roles()
{
    QFETCH(QString, role);
    QFETCH(QByteArray, line);
    QFETCH(bool, allowed);
    // The moderator role exists only through this text. The built-in roles need no entry and are
    // looked up in the same config.
    const Relay::ConfigRead read =
        Relay::parseConfig(Minimal + "[roles.moderator]\ndeny = [\"SHUTDOWN\", \"/ban \"]\n", File);
    QVERIFY(read.config);
    const std::optional<Relay::Role> found = read.config->role(role);
    QVERIFY(found);
    QCOMPARE(found->allows(line), allowed);
}

// Built-in roles take only this key; a role of the file takes it beside deny.
void TestRelayConfig::rolesHideAddresses()
{
    // The three tables cover a built-in role with the key, a role of the file with the key beside
    // deny, and one without it. The owner has no table and shows the default.
    const Relay::ConfigRead read = Relay::parseConfig(Minimal
                                                          + "[roles.viewer]\nhide_addresses = true\n"
                                                            "[roles.guest]\ndeny = [\"/\"]\nhide_addresses = true\n"
                                                            "[roles.moderator]\ndeny = [\"SHUTDOWN\"]\n",
                                                      File);
    QVERIFY2(read.config, qPrintable(read.error.text()));
    QVERIFY(read.config->role(QStringLiteral("viewer"))->hideAddresses);
    // Setting the key must add to the built-in role and not replace it: a viewer rebuilt from the
    // table alone would lose its limit to REFRESH.
    QVERIFY(read.config->role(QStringLiteral("viewer"))->onlyRefresh);
    QVERIFY(read.config->role(QStringLiteral("guest"))->hideAddresses);
    QVERIFY(!read.config->role(QStringLiteral("moderator"))->hideAddresses);
    QVERIFY(!read.config->role(QStringLiteral("owner"))->hideAddresses);
}

void TestRelayConfig::passwordFileModes_data()
{
    QTest::addColumn<QFile::Permissions>("mode");
    QTest::addColumn<bool>("warns");

    // Reading and writing for the owner, 0600, is the base of all three rows; the others add one
    // reader each.
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    QTest::newRow("0600, a relay run by its owner") << owner << false;
    QTest::newRow("0640, the packaged relay reading through its group") << (owner | QFile::ReadGroup) << false;
    QTest::newRow("0644, every user may read it") << (owner | QFile::ReadGroup | QFile::ReadOther) << true;
}

// One rule with the packaged relay's: the group may read the file, every user may not.
void TestRelayConfig::passwordFileModes()
{
    QFETCH(QFile::Permissions, mode);
    QFETCH(bool, warns);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("server.password"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The line break at the end, as an editor leaves it, must not become part of the password: the
    // expected secret has none.
    file.write("secret\n");
    file.close();
    // The mode is set explicitly after writing because the mode of a new file depends on the umask
    // of whoever runs the test.
    QVERIFY(QFile::setPermissions(path, mode));
    Relay::SecretRead read = Relay::readSecretFile(path);
    // A file that is too open is still read. The mode costs a warning, not the start of the relay,
    // so `ok` and the secret are the same in all rows.
    QVERIFY(read.ok);
    QCOMPARE(read.secret, QByteArray("secret"));
    // Compares in both directions: a warning for 0640 fails the test just as a missing one for
    // 0644 does.
    QCOMPARE(!read.warning.isEmpty(), warns);
    if (warns)
        QVERIFY2(read.warning.contains(QStringLiteral("every user")), qPrintable(read.warning));
}

// Any role may require a second factor, the built-in ones too; its key
// file goes with the store unless named.
void TestRelayConfig::rolesRequireTotp()
{
    // Owner is a built-in role and guest one of the file, both with the key. Moderator and viewer
    // lack it and must stay without a second factor.
    Relay::ConfigRead read = Relay::parseConfig(Minimal
                                                    + "[roles.owner]\nrequire_totp = true\n"
                                                      "[roles.guest]\ndeny = [\"/\"]\nrequire_totp = true\n"
                                                      "[roles.moderator]\ndeny = [\"SHUTDOWN\"]\n",
                                                File);
    QVERIFY2(read.config, qPrintable(read.error.text()));
    QVERIFY(read.config->role(QStringLiteral("owner"))->requireTotp);
    QVERIFY(read.config->role(QStringLiteral("guest"))->requireTotp);
    QVERIFY(!read.config->role(QStringLiteral("moderator"))->requireTotp);
    QVERIFY(!read.config->role(QStringLiteral("viewer"))->requireTotp);
    // No key file is named, so it goes into the folder of the SQLite file: /var/lib/relay.db gives
    // /var/lib/totp.key.
    QCOMPARE(read.config->store.totpKeyFile, QStringLiteral("/var/lib/totp.key"));

    // A PostgreSQL store has no folder to put the key in, so a fixed default is used. The
    // replacement works on a copy, as QByteArray::replace changes its object and Minimal is const.
    read =
        Relay::parseConfig(QByteArray(Minimal).replace("sqlite:///var/lib/relay.db", "postgresql://relay@/team"), File);
    QVERIFY2(read.config, qPrintable(read.error.text()));
    QCOMPARE(read.config->store.totpKeyFile, QStringLiteral("/var/lib/vantor-admin-relay/totp.key"));
    // The key lands in [store], which Minimal leaves open. A relative name is resolved from the
    // configuration's folder, not from the database's: /etc/keys/team.key.
    read = Relay::parseConfig(Minimal + "totp_key_file = \"keys/team.key\"\n", File);
    QVERIFY2(read.config, qPrintable(read.error.text()));
    QCOMPARE(read.config->store.totpKeyFile, QStringLiteral("/etc/keys/team.key"));
    read = Relay::parseConfig(Minimal + "[roles.guest]\nrequire_totp = \"yes\"\n", File);
    QVERIFY(!read.config);
    QCOMPARE(read.error.text(),
             QStringLiteral("/etc/relay.toml:8: roles.guest.require_totp: expected true or false, found a string"));
}

void TestRelayConfig::unreadableFile()
{
    const Relay::ConfigRead read = Relay::readConfig(QStringLiteral("/nonexistent/relay.toml"));
    QVERIFY(!read.config);
    // Only the beginning is compared, since the reason that follows comes from the system and can
    // differ. There is no line number, as no line was read.
    QVERIFY(read.error.text().startsWith(QStringLiteral("/nonexistent/relay.toml: cannot read it: ")));
}

void TestRelayConfig::oversizedFile_data()
{
    QTest::addColumn<QString>("kind");
    // A file one byte past the limit, and a device that never ends.
    QTest::newRow("one byte too many") << "big";
    // A device like this reports no useful size and has no end, so the limit has to hold while
    // reading. A check of the size beforehand would let it pass, and reading everything would not
    // return.
    QTest::newRow("an endless device") << "zero";
}

void TestRelayConfig::oversizedFile()
{
    QFETCH(QString, kind);
    // The same number as in the expected message: 1024 * 1024 = 1048576.
    constexpr qint64 Limit = 1024 * 1024;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = QStringLiteral("/dev/zero");
    // The file object lives only inside this block, so it is closed and its data written out
    // before readConfig opens the path.
    if (kind == QLatin1String("big")) {
        path = dir.filePath(QStringLiteral("relay.toml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The padding is line breaks, which TOML ignores, so the size is the only thing wrong with
        // the file. It fills Minimal up to 1048577 bytes, and the comparison makes sure all of
        // them were written.
        QCOMPARE(file.write(Minimal + QByteArray(Limit + 1 - Minimal.size(), '\n')), Limit + 1);
    }
    const Relay::ConfigRead read = Relay::readConfig(path);
    QVERIFY(!read.config);
    QCOMPARE(read.error.text(), path + QStringLiteral(": larger than 1048576 bytes: not a configuration file"));
}

void TestRelayConfig::schedulesAndAlerts()
{
    // The pattern passes through two levels of escaping: four backslashes here are two in the TOML
    // text and one in the regular expression, giving \b. The warn times are out of order on
    // purpose, to show that they get sorted.
    const QByteArray toml = Minimal
        + "[[schedule]]\nname = \"nightly-restart\"\nat = \"04:00\"\n"
          "warn = [\"5m\", \"15m\", \"1m\"]\nwarning = \"say Server restarts in {left}\"\n"
          "lines = [\"say Restarting now\", \"SHUTDOWN\"]\nonly_when_empty = true\n"
          "[[schedule]]\nname = \"rules\"\nevery = \"30m\"\nlines = [\"say Be fair. Admins are "
          "watching.\"]\n"
          "[[schedule]]\nname = \"weekdays\"\ncron = \"0 4 * * 1-5\"\nlines = [\"say \u00e9t\u00e9\"]\n"
          "[[alert]]\nname = \"admin-call\"\nmatch = \"(?i)\\\\b(admin|cheat(er)?)\\\\b\"\n"
          "run = [\"/usr/local/bin/notify-moderators\", \"{line}\"]\nat_most = \"1/min\"\n"
          "[[alert]]\nname = \"watchlist\"\nplayer_joins = [\"Big Tom\", \"Xx_Sniper_xX\"]\n"
          "post = \"https://chat.example/hooks/abc\"\nat_most = \"10 / h\"\n"
          "[[alert]]\nname = \"watched\"\nwatched_joins = true\nrun = [\"/bin/echo\", \"{name} on {server}: "
          "{reason}\"]\n";
    const Relay::ConfigRead read = Relay::parseConfig(toml, File);
    QVERIFY2(read.config, qPrintable(read.error.text()));
    const QList<Relay::ScheduleSection> &schedules = read.config->schedules;
    QCOMPARE(schedules.size(), 3);
    QCOMPARE(schedules.at(0).name, QStringLiteral("nightly-restart"));
    QCOMPARE(schedules.at(0).kind, Relay::ScheduleSection::Kind::Daily);
    QCOMPARE(schedules.at(0).warnMs, (QList<qint64>{15 * 60000, 5 * 60000, 60000}));  // longest first
    QCOMPARE(schedules.at(0).warning, QByteArray("say Server restarts in {left}"));
    QCOMPARE(schedules.at(0).lines, (QList<QByteArray>{"say Restarting now", "SHUTDOWN"}));
    QVERIFY(schedules.at(0).onlyWhenEmpty);
    QCOMPARE(schedules.at(0).waitAtMostMs, 60 * 60000);  // the default hour
    QCOMPARE(schedules.at(1).kind, Relay::ScheduleSection::Kind::Every);
    // "30m" is stored in milliseconds: 30 * 60000 = 1800000.
    QCOMPARE(schedules.at(1).everyMs, 30 * 60000);
    QVERIFY(!schedules.at(1).onlyWhenEmpty);
    QCOMPARE(schedules.at(2).kind, Relay::ScheduleSection::Kind::Cron);
    // The file is UTF-8, where é takes two bytes, but the line is kept in the server's encoding,
    // where it is the single byte E9. Lines are therefore bytes and not QString.
    QCOMPARE(schedules.at(2).lines, QList<QByteArray>{"say \xe9t\xe9"});  // the server's bytes

    const QList<Relay::AlertSection> &alerts = read.config->alerts;
    QCOMPARE(alerts.size(), 3);
    // Each alert has one trigger and the other two must stay unset: the second uses names, and the
    // third has neither a pattern nor names.
    QVERIFY(!alerts.at(1).watchedJoins);
    QVERIFY(alerts.at(2).watchedJoins);
    QVERIFY(!alerts.at(2).match && alerts.at(2).playerJoins.isEmpty());

    // The default join line is the demo server's; an empty one reads none.
    const std::optional<QRegularExpression> &join = read.config->server.joinLine;
    QVERIFY(join);
    // The name ends where " joined" begins, so a name with a blank in it comes out whole.
    QCOMPARE(join->match(QStringLiteral("Big Tom joined the game (Alpha).")).captured(QStringLiteral("name")),
             QStringLiteral("Big Tom"));
    QVERIFY(!join->match(QStringLiteral("Big Tom left the game.")).hasMatch());
    // An empty join_line is a valid choice, unlike an absent one: absent gives the default
    // pattern, empty gives no pattern at all.
    const Relay::ConfigRead none = Relay::parseConfig(
        "[server]\nport = 1\njoin_line = \"\"\n[listen]\nport = 2\n[store]\ndatabase = \"sqlite:///x.db\"\n", File);
    QVERIFY2(none.config, qPrintable(none.error.text()));
    QVERIFY(!none.config->server.joinLine);
    QVERIFY(alerts.at(0).match->match(QStringLiteral("[chat] Anna: ADMIN please")).hasMatch());
    // The \b after the group needs the word to end there. In "administrator" an i follows "admin",
    // so there is no match, while ADMIN in the line before matches through (?i).
    QVERIFY(!alerts.at(0).match->match(QStringLiteral("[chat] Anna: administrator")).hasMatch());
    QCOMPARE(alerts.at(0).run, QStringList({"/usr/local/bin/notify-moderators", "{line}"}));
    QCOMPARE(alerts.at(0).atMostCount, 1);
    // A rate is kept as a count and a period in milliseconds: "1/min" is 1 in 60000.
    QCOMPARE(alerts.at(0).atMostPerMs, 60000);
    QCOMPARE(alerts.at(1).playerJoins, (QList<QByteArray>{"Big Tom", "Xx_Sniper_xX"}));
    QCOMPARE(alerts.at(1).post, QUrl(QStringLiteral("https://chat.example/hooks/abc")));
    // Blanks around the slash are allowed: "10 / h" is 10 in 3600000 ms.
    QCOMPARE(alerts.at(1).atMostCount, 10);
    QCOMPARE(alerts.at(1).atMostPerMs, 3600000);
}

// The README's schedule and alert examples, all in one file, are a valid
// configuration as written.
void TestRelayConfig::readmeExamples()
{
    // VANTOR_README is the path of the README, set by the build, so the test reads the text that
    // users see.
    QFile readme(QStringLiteral(VANTOR_README));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QByteArray text = readme.readAll();
    // The examples show single entries without the required sections, so they are appended to the
    // smallest complete file. Names must be unique within a kind, so two examples using the same
    // name would fail here.
    QByteArray toml = Minimal;
    int blocks = 0;
    for (qsizetype from = text.indexOf("```toml\n"); from >= 0; from = text.indexOf("```toml\n", from)) {
        // Skips the opening fence: three backticks, "toml" and the line break make 8 bytes.
        from += 8;
        const qsizetype end = text.indexOf("```", from);
        // An unclosed fence gives -1 and fails here, as does an empty block.
        QVERIFY(end > from);
        const QByteArray block = text.mid(from, end - from);
        // Appending a whole file would define [server] a second time, so it is parsed separately.
        // Its guest role has to exist and hide addresses, which ties this test to the example's
        // content.
        if (block.contains("[server]") && block.contains("[[alert]]")) {
            // A whole file (the team's, of several servers): read as it stands.
            const Relay::ConfigRead whole = Relay::parseConfig(block, File);
            QVERIFY2(whole.config, qPrintable(whole.error.text()));
            QVERIFY(whole.config->role(QStringLiteral("guest"))->hideAddresses);
        } else if (block.contains("[[schedule]]") || block.contains("[[alert]]")) {
            // Blocks with neither a schedule nor an alert are passed over and do not count.
            toml += block;
            ++blocks;
        }
        // Continues after the closing fence, so that the search does not start inside the block
        // just read.
        from = end + 3;
    }
    // Guards against passing for nothing: if the README's fences were written differently, the
    // loop would find no block and Minimal alone would parse without trouble.
    QVERIFY(blocks >= 2);
    const Relay::ConfigRead read = Relay::parseConfig(toml, File);
    QVERIFY2(read.config, qPrintable(read.error.text()));
    QVERIFY(!read.config->schedules.isEmpty());
    QVERIFY(!read.config->alerts.isEmpty());
}

void TestRelayConfig::webSection_data()
{
    QTest::addColumn<QByteArray>("web");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QStringList>("proxies");
    // The type is qint64 to match the field, which is why the rows wrap their products in
    // qint64(...); a plain int would not fit the column.
    QTest::addColumn<qint64>("idleMs");
    QTest::addColumn<QString>("basePath");

    // Without the section the fields are empty or zero, but the base path is already "/".
    QTest::newRow("absent: no web console")
        << QByteArray() << false << QString() << 0 << QString() << QStringList() << qint64(0) << "/";
    QTest::newRow("loopback, the idle time's default")
        << QByteArray("[web]\nlisten = \"127.0.0.1:8080\"\n") << true << "127.0.0.1" << 8080 << QString()
        << QStringList() << qint64(30 * 60 * 1000) << "/";
    // The brackets separate the address's colons from the port's and are dropped from the stored
    // address. "2h" is 7200000 ms.
    QTest::newRow("IPv6 loopback in brackets")
        << QByteArray("[web]\nlisten = \"[::1]:8443\"\nidle_timeout = \"2h\"\n") << true << "::1" << 8443 << QString()
        << QStringList() << qint64(2 * 60 * 60 * 1000) << "/";
    // The relative certificate is resolved to /etc/web.crt, from the configuration's folder. With
    // certificate and key both given, listening on every interface is accepted without a proxy.
    QTest::newRow("in the open with HTTPS, files from the configuration's folder")
        << QByteArray("[web]\nlisten = \"0.0.0.0:443\"\ncertificate = \"web.crt\"\nkey = \"/k/web.key\"\n") << true
        << "0.0.0.0" << 443 << "/etc/web.crt" << QStringList() << qint64(30 * 60 * 1000) << "/";
    // The address is off loopback and there is no certificate; naming the trusted proxies is what
    // makes this acceptable.
    QTest::newRow("in the open behind a proxy")
        << QByteArray("[web]\nlisten = \"10.0.0.2:8080\"\ntrusted_proxies = [\"10.0.0.1\", \"::1\"]\n") << true
        << "10.0.0.2" << 8080 << QString() << QStringList{QStringLiteral("10.0.0.1"), QStringLiteral("::1")}
        << qint64(30 * 60 * 1000) << "/";
    // A dot within a part is fine, as in console.v2; the refusal in badFiles_data is for parts
    // that are just '.' or '..'.
    QTest::newRow("behind a proxy under a base path")
        << QByteArray("[web]\nlisten = \"127.0.0.1:8080\"\ntrusted_proxies = [\"127.0.0.1\"]\n"
                      "base_path = \"/eu-1/console.v2/\"\n")
        << true << "127.0.0.1" << 8080 << QString() << QStringList{QStringLiteral("127.0.0.1")}
        << qint64(30 * 60 * 1000) << "/eu-1/console.v2/";
    QTest::newRow("the root, as by default")
        << QByteArray("[web]\nlisten = \"127.0.0.1:8080\"\nbase_path = \"/\"\n") << true << "127.0.0.1" << 8080
        << QString() << QStringList() << qint64(30 * 60 * 1000) << "/";
}

void TestRelayConfig::webSection()
{
    QFETCH(QByteArray, web);
    // With the first row's empty text this is Minimal by itself, which is how a missing section is
    // tested.
    const Relay::ConfigRead read = Relay::parseConfig(Minimal + web, File);
    QVERIFY2(read.config, qPrintable(read.error.text()));
    const Relay::WebSection &section = read.config->web;
    QTEST(section.enabled, "enabled");
    QTEST(section.address, "address");
    QTEST(int(section.port), "port");
    QTEST(section.certificate, "certificate");
    QTEST(section.trustedProxies, "proxies");
    QTEST(section.idleMs, "idleMs");
    QTEST(section.basePath, "basePath");
}

// Runs the tests with a QCoreApplication, so they need no display. The .moc file has to be
// included after the class because the class with Q_OBJECT is declared in this .cpp file and not
// in a header.
QTEST_GUILESS_MAIN(TestRelayConfig)
#include "tst_relay_config.moc"
