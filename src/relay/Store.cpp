// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Store.h"

#include <QAtomicInteger>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <cstring>

#include <memory>

namespace {

// How long a writer waits for another's lock before giving up on a batch
// (SQLite); how long a connection attempt may take (PostgreSQL).
constexpr int SqliteBusyTimeoutMs = 5000;
// In whole seconds, the unit of libpq's connect_timeout; QSQLITE_BUSY_TIMEOUT above takes
// milliseconds.
constexpr int PostgresConnectTimeoutSeconds = 5;
// After a checkpoint the write-ahead log is cut back to this, so that one
// large transaction (a prune, a catch-up) does not leave it large for good.
constexpr qint64 WalSizeLimitBytes = 64LL * 1024 * 1024;

// The column types that the two databases spell differently. migrate() puts them in place of %ID
// and %BLOB, so that each migration is written once for both.
struct Dialect
{
    QString id;    // an auto-numbered primary key
    QString blob;  // bytes
};

Dialect dialectOf(const QSqlDatabase &database)
{
    // GENERATED ALWAYS makes PostgreSQL refuse a plain insert that gives its own id, so the
    // inserts and COPY lists below leave the column out.
    if (database.driverName() == QLatin1String("QPSQL"))
        return {QStringLiteral("BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"), QStringLiteral("BYTEA")};
    // Any driver but QPSQL is taken for SQLite. There, exactly INTEGER PRIMARY KEY makes the
    // column an alias of the rowid, which SQLite numbers by itself when an insert leaves it out.
    return {QStringLiteral("INTEGER PRIMARY KEY"), QStringLiteral("BLOB")};
}

// Migration n brings the schema from version n - 1 to n. Never edit one that
// has shipped: add the next.
const QList<QStringList> Migrations = {
    {
        QStringLiteral("CREATE TABLE server_lines (id %ID, at BIGINT NOT NULL, line %BLOB NOT NULL)"),
        QStringLiteral("CREATE INDEX server_lines_at ON server_lines (at)"),
        QStringLiteral("CREATE TABLE admin_lines (id %ID, at BIGINT NOT NULL, admin TEXT NOT NULL, "
                       "line %BLOB NOT NULL)"),
        QStringLiteral("CREATE INDEX admin_lines_at ON admin_lines (at)"),
        QStringLiteral("CREATE INDEX admin_lines_admin_at ON admin_lines (admin, at)"),
        QStringLiteral("CREATE TABLE audit_events (id %ID, at BIGINT NOT NULL, event TEXT NOT NULL, "
                       "admin TEXT NOT NULL, address TEXT NOT NULL, detail TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX audit_events_at ON audit_events (at)"),
        QStringLiteral("CREATE TABLE players (name %BLOB PRIMARY KEY, first_seen BIGINT NOT NULL, "
                       "last_seen BIGINT NOT NULL, last_address TEXT NOT NULL, times_seen BIGINT NOT NULL)"),
        QStringLiteral("CREATE INDEX players_last_seen ON players (last_seen)"),
        QStringLiteral("CREATE TABLE users (name TEXT PRIMARY KEY, role TEXT NOT NULL, "
                       "password_hash TEXT NOT NULL, created BIGINT NOT NULL, changed BIGINT NOT NULL)"),
    },
    {
        // Server names. A ? is the configured name, bound: the rows there
        // are were all this relay's server's.
        QStringLiteral("ALTER TABLE server_lines ADD COLUMN server TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("UPDATE server_lines SET server = ?"),
        QStringLiteral("CREATE INDEX server_lines_server_at ON server_lines (server, at)"),
        QStringLiteral("ALTER TABLE admin_lines ADD COLUMN server TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("UPDATE admin_lines SET server = ?"),
        QStringLiteral("CREATE INDEX admin_lines_server_at ON admin_lines (server, at)"),
        QStringLiteral("ALTER TABLE audit_events ADD COLUMN server TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("UPDATE audit_events SET server = ?"),
        QStringLiteral("CREATE INDEX audit_events_server_at ON audit_events (server, at)"),
        // A player per server, and the addresses each name came from.
        QStringLiteral("CREATE TABLE player_sightings (server TEXT NOT NULL, name %BLOB NOT NULL, "
                       "first_seen BIGINT NOT NULL, last_seen BIGINT NOT NULL, last_address TEXT NOT NULL, "
                       "times_seen BIGINT NOT NULL, PRIMARY KEY (server, name))"),
        QStringLiteral("CREATE INDEX player_sightings_name ON player_sightings (name)"),
        QStringLiteral("CREATE INDEX player_sightings_last_seen ON player_sightings (last_seen)"),
        QStringLiteral("INSERT INTO player_sightings (server, name, first_seen, last_seen, last_address, times_seen) "
                       "SELECT CAST(? AS TEXT), name, first_seen, last_seen, last_address, times_seen FROM players"),
        QStringLiteral("CREATE TABLE player_addresses (name %BLOB NOT NULL, address TEXT NOT NULL, "
                       "first_seen BIGINT NOT NULL, last_seen BIGINT NOT NULL, PRIMARY KEY (name, address))"),
        QStringLiteral("CREATE INDEX player_addresses_address ON player_addresses (address)"),
        QStringLiteral("CREATE INDEX player_addresses_last_seen ON player_addresses (last_seen)"),
        // Only the last address was kept, and when it was last seen.
        QStringLiteral("INSERT INTO player_addresses (name, address, first_seen, last_seen) "
                       "SELECT name, last_address, last_seen, last_seen FROM players WHERE last_address <> ''"),
        QStringLiteral("DROP TABLE players"),
        // The team's records, on no one server.
        QStringLiteral("CREATE TABLE bans (id %ID, name %BLOB NOT NULL, address TEXT, reason TEXT NOT NULL, "
                       "created_by TEXT NOT NULL, created_at BIGINT NOT NULL, expires_at BIGINT, lifted_by TEXT, "
                       "lifted_at BIGINT, source TEXT NOT NULL CHECK (source IN ('relay', 'server')))"),
        QStringLiteral("CREATE INDEX bans_name ON bans (name)"),
        QStringLiteral("CREATE TABLE player_notes (id %ID, name %BLOB NOT NULL, text TEXT NOT NULL, "
                       "created_by TEXT NOT NULL, created_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE INDEX player_notes_name ON player_notes (name)"),
        QStringLiteral("CREATE TABLE watches (name %BLOB PRIMARY KEY, reason TEXT NOT NULL, "
                       "created_by TEXT NOT NULL, created_at BIGINT NOT NULL)"),
    },
    {
        // A second factor for users: the TOTP secret sealed under a key kept
        // outside the database (NULL: none), the last step whose code was
        // taken (a code is good once), and the recovery codes' hashes, each
        // row gone once its code is used.
        QStringLiteral("ALTER TABLE users ADD COLUMN totp_secret TEXT"),
        QStringLiteral("ALTER TABLE users ADD COLUMN totp_last_step BIGINT NOT NULL DEFAULT 0"),
        QStringLiteral("CREATE TABLE recovery_codes (name TEXT NOT NULL, code_hash TEXT NOT NULL, "
                       "PRIMARY KEY (name, code_hash))"),
    },
};
// migrate() reads Migrations[SchemaVersion - 1], and the length of a run-time list cannot be
// checked here. The number is written out instead, so that raising SchemaVersion stops the build
// until someone has come here and added the entry.
static_assert(Relay::SchemaVersion == 3, "a new schema version needs its migration");

// Both texts go into one arg() call, which fills the places in a single pass: a "%2" inside the
// first text, say from a file path, is not taken for a place to fill.
QString sqlError(const QString &what, const QSqlError &error)
{
    return QStringLiteral("%1: %2").arg(what, error.text());
}

// The schema version the database is at, or -1 with *error set. A database without the version
// table gets one holding 0, so that migrate() then runs the whole list from its first entry.
int currentVersion(QSqlDatabase &database, QString *error)
{
    if (!database.tables().contains(QLatin1String("schema_version"))) {
        QSqlQuery create(database);
        if (!create.exec(QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"))
            || !create.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (0)"))) {
            *error = sqlError(QStringLiteral("cannot create the schema_version table"), create.lastError());
            return -1;
        }
    }
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version")) || !query.next()) {
        *error = sqlError(QStringLiteral("cannot read the schema version"), query.lastError());
        return -1;
    }
    return query.value(0).toInt();
}

constexpr char16_t NulPicture = 0x2400;  // ␀, as the console shows a NUL

}  // namespace

// A null QString would bind as SQL NULL (the columns are NOT NULL), and
// PostgreSQL takes no NUL character in text (Qt's driver even cuts the
// statement there).
QString Relay::storedText(const QString &text)
{
    // Empty but not null: a default-made QString would be null again and bind as NULL.
    if (text.isNull())
        return QString(QLatin1String(""));
    if (!text.contains(QChar(0)))
        return text;
    QString copy = text;
    // One character for one, so the length stays: "a", NUL, "b" is stored as the three characters
    // "a␀b". Text without a NUL was returned above, unchanged.
    return copy.replace(QChar(0), QChar(NulPicture));
}

namespace {

// The server's name is the last value of each.
constexpr const char *ServerInsert = "INSERT INTO server_lines (at, line, server) VALUES (?, ?, ?)";
// insertNative() and insert() bind these by position. A new column here needs its value in both,
// and for the two line tables also in the COPY list and the field count given to startTuple().
constexpr const char *AdminInsert = "INSERT INTO admin_lines (at, admin, line, server) VALUES (?, ?, ?, ?)";
// Audit rows have no COPY list: on PostgreSQL they run as a prepared statement during insert(),
// while lines wait for finish().
constexpr const char *AuditInsert = "INSERT INTO audit_events (at, event, admin, address, detail, server) "
                                    "VALUES (?, ?, ?, ?, ?, ?)";
// A name seen again keeps its first sighting; an arrival counts once.
constexpr const char *PlayerUpsert =
    "INSERT INTO player_sightings (name, first_seen, last_seen, last_address, times_seen, server) "
    "VALUES (?, ?, ?, ?, 1, ?) "
    "ON CONFLICT (server, name) DO UPDATE SET last_seen = excluded.last_seen, "
    "last_address = excluded.last_address, times_seen = player_sightings.times_seen + ?";
// Whatever the server: the addresses a name was seen from, for the team.
constexpr const char *AddressUpsert = "INSERT INTO player_addresses (name, address, first_seen, last_seen) "
                                      "VALUES (?, ?, ?, ?) "
                                      "ON CONFLICT (name, address) DO UPDATE SET last_seen = excluded.last_seen";

// COPY's column lists: the same columns, in the same order, as the inserts above.
constexpr const char *ServerCopy = "COPY server_lines (at, line, server) FROM STDIN (FORMAT binary)";
constexpr const char *AdminCopy = "COPY admin_lines (at, admin, line, server) FROM STDIN (FORMAT binary)";

// The SQLite connection beneath Qt's, or null when the driver is another one. It still belongs to
// Qt: it must not be closed here, nor used after Qt's connection is closed.
sqlite3 *sqliteHandle(const QSqlDatabase &database)
{
    const QVariant handle = database.driver() ? database.driver()->handle() : QVariant();
    // The type is compared by name before the cast below, since the QVariant holds whatever
    // pointer the driver has. An empty QVariant, from a connection without a driver, fails the
    // comparison too.
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    // data() points at the pointer stored in the QVariant, hence the extra level of indirection.
    return *static_cast<sqlite3 *const *>(handle.data());
}

// As sqliteHandle(), for libpq. Qt goes on using the same connection, so whoever sends a command
// on it has to read its results to the end before Qt's next query.
PGconn *postgresHandle(const QSqlDatabase &database)
{
    const QVariant handle = database.driver() ? database.driver()->handle() : QVariant();
    // Qt names the type by the struct behind libpq's typedef.
    if (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0)
        return nullptr;
    return *static_cast<PGconn *const *>(handle.data());
}

}  // namespace

// The five statements prepared directly on Qt's SQLite connection, one for each kind of row and
// one for addresses. An unfinalized statement keeps SQLite from closing its connection fully, so
// this has to be destroyed before the connection is closed.
struct Relay::RowInserter::Native
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *server = nullptr;
    sqlite3_stmt *admin = nullptr;
    sqlite3_stmt *audit = nullptr;
    sqlite3_stmt *player = nullptr;
    sqlite3_stmt *address = nullptr;

    // sqlite3_finalize() does nothing with a null pointer, so an object whose preparation stopped
    // halfway is cleaned up the same way.
    ~Native()
    {
        for (sqlite3_stmt *statement : {server, admin, audit, player, address})
            sqlite3_finalize(statement);
    }

    // As Qt binds a QString: UTF-16, converted by SQLite.
    static void bindText(sqlite3_stmt *statement, int column, const QString &text)
    {
        // The length is in bytes, two for each UTF-16 unit: "abc" gives 6. SQLITE_TRANSIENT has
        // SQLite copy the text at once, which is needed because callers pass temporaries such as
        // storedText()'s result, gone before the statement runs.
        sqlite3_bind_text16(statement, column, text.utf16(), int(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
    }

    static void bindBytes(sqlite3_stmt *statement, int column, const QByteArray &bytes)
    {
        // SQLITE_STATIC makes no copy, so the bytes have to stay unchanged until sqlite3_step() is
        // done. They do when they belong to the row being inserted; a temporary must not be passed
        // here.
        sqlite3_bind_blob(statement, column, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
    }
};

// Lines in PostgreSQL's binary COPY format, a stream per table: no text
// escaping of the bytes and no parsing of numbers on either side.
struct Relay::RowInserter::Copy
{
    // Borrowed from Qt's driver; destroying this struct leaves the connection open.
    PGconn *connection = nullptr;
    QByteArray serverName;  // as the text column holds it: UTF-8
    // The rows collected for each table since the last send(). An empty stream has no header yet,
    // which is how startTuple() knows the first row.
    QByteArray server;
    QByteArray admin;

    // Big-endian whatever the machine, as the format wants: 3 becomes 00 03, and -1 becomes FF FF.
    static void append16(QByteArray &out, qint16 value)
    {
        const quint16 v = quint16(value);
        const char bytes[] = {char(v >> 8), char(v)};
        out.append(bytes, 2);
    }

    // Also big-endian: a length of 8 becomes 00 00 00 08.
    static void append32(QByteArray &out, qint32 value)
    {
        const quint32 v = quint32(value);
        const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        out.append(bytes, 4);
    }

    // A field is its length in bytes, then the bytes. The format marks NULL with a length of -1,
    // which a size never is, so an empty line is sent as an empty value and fits the NOT NULL
    // columns.
    static void appendField(QByteArray &out, QByteArrayView bytes)
    {
        append32(out, qint32(bytes.size()));
        out.append(bytes);
    }

    // A field of fixed length 8, the high half first: 4294967301 (2^32 + 5) is sent as 1, then 5.
    // The cast to unsigned comes before the shift, so a negative value keeps its bits: -1 gives
    // two halves of FF FF FF FF.
    static void appendBigint(QByteArray &out, qint64 value)
    {
        append32(out, 8);
        append32(out, qint32(quint64(value) >> 32));
        append32(out, qint32(quint64(value)));
    }

    // Begins a row; the caller then appends exactly `fields` fields, in the order of the table's
    // COPY list, or the server rejects the stream.
    static void startTuple(QByteArray &out, qint16 fields)
    {
        // The header comes once, before the first row. Its signature ends in a NUL, so its length
        // of 11 is given: append() without one would stop before the NUL and shift everything
        // after it.
        if (out.isEmpty()) {
            // Signature, flags, header extension length.
            out.append("PGCOPY\n\377\r\n\0", 11);
            append32(out, 0);
            append32(out, 0);
        }
        append16(out, fields);
    }

    // Empty on success, else the error as the driver would report it, with
    // the SQLSTATE as the native code.
    std::optional<QSqlError> send(const char *statement, QByteArray &data)
    {
        // Without rows there is no header either, so no COPY is started.
        if (data.isEmpty())
            return std::nullopt;
        // A field count of -1 in place of a row's is the format's end marker.
        append16(data, -1);
        // For COPY FROM STDIN this returns as soon as the server is ready for data. The connection
        // is then in copy mode and takes no other command until PQputCopyEnd() and the reading of
        // the results below.
        PGresult *result = PQexec(connection, statement);
        bool ok = PQresultStatus(result) == PGRES_COPY_IN;
        PQclear(result);
        if (ok) {
            ok = PQputCopyData(connection, data.constData(), int(data.size())) == 1;
            // Copy mode has to be ended even when sending the data failed, so the call stands
            // before `&& ok`. The message passed in that case makes the server fail the whole COPY
            // instead of keeping part of the rows; `&& ok` keeps the earlier failure although the
            // end itself may go through.
            ok = PQputCopyEnd(connection, ok ? nullptr : "the relay could not send the rows") == 1 && ok;
        }
        // Cleared whether or not the rows arrived: after a failure they are not sent again from
        // here, and the next row starts a stream with its own header.
        data.clear();
        // Every result of the COPY is read, so that the connection is free for Qt again.
        std::optional<QSqlError> error;
        while ((result = PQgetResult(connection)) != nullptr) {
            // The first error is kept, but the loop goes on to read and free the results after it.
            if (PQresultStatus(result) != PGRES_COMMAND_OK && !error) {
                const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
                error = QSqlError(QStringLiteral("Unable to copy rows"),
                                  QString::fromUtf8(PQresultErrorMessage(result)).trimmed(), QSqlError::StatementError,
                                  QString::fromLatin1(state ? state : ""));
            }
            PQclear(result);
        }
        // A failure that no result told of, such as a lost connection: the text then comes from
        // the connection itself.
        if (!ok && !error) {
            error = QSqlError(QStringLiteral("Unable to copy rows"), QString::fromUtf8(PQerrorMessage(connection)),
                              QSqlError::ConnectionError);
        }
        return error;
    }
};

// Chooses one way to write, for the inserter's whole life: SQLite's own statements if all five can
// be prepared, else Qt's queries, with COPY for the two line tables when the connection is
// PostgreSQL's. The server's name is converted once here, as it goes into every line, audit and
// player row.
Relay::RowInserter::RowInserter(const QSqlDatabase &database, const QString &server)
    : m_server(database)
    , m_admin(database)
    , m_audit(database)
    , m_player(database)
    , m_address(database)
    , m_serverName(storedText(server))
{
    if (PGconn *connection = postgresHandle(database)) {
        m_copy = new Copy;
        m_copy->connection = connection;
        m_copy->serverName = m_serverName.toUtf8();
    }
    // The unique_ptr frees the statements already prepared when a later one fails; the constructor
    // then goes on to Qt's queries below.
    if (sqlite3 *db = sqliteHandle(database)) {
        auto native = std::make_unique<Native>();
        native->db = db;
        // -1 has SQLite read the text up to its NUL. SQLITE_PREPARE_PERSISTENT tells it that the
        // statement will be kept and used many times.
        if (sqlite3_prepare_v3(db, ServerInsert, -1, SQLITE_PREPARE_PERSISTENT, &native->server, nullptr) == SQLITE_OK
            && sqlite3_prepare_v3(db, AdminInsert, -1, SQLITE_PREPARE_PERSISTENT, &native->admin, nullptr) == SQLITE_OK
            && sqlite3_prepare_v3(db, AuditInsert, -1, SQLITE_PREPARE_PERSISTENT, &native->audit, nullptr) == SQLITE_OK
            && sqlite3_prepare_v3(db, PlayerUpsert, -1, SQLITE_PREPARE_PERSISTENT, &native->player, nullptr)
                == SQLITE_OK
            && sqlite3_prepare_v3(db, AddressUpsert, -1, SQLITE_PREPARE_PERSISTENT, &native->address, nullptr)
                == SQLITE_OK) {
            // The destructor owns it from here. Qt's five queries stay unprepared, which is fine
            // because insert() hands each row to insertNative() once m_native is set.
            m_native = native.release();
            return;
        }
    }
    // Reached on PostgreSQL, and on SQLite when its own statements could not be prepared. With
    // COPY in use, m_server and m_admin stay idle, as insert() collects lines before it gets to
    // the queries.
    m_server.prepare(QLatin1String(ServerInsert));
    m_admin.prepare(QLatin1String(AdminInsert));
    m_audit.prepare(QLatin1String(AuditInsert));
    m_player.prepare(QLatin1String(PlayerUpsert));
    m_address.prepare(QLatin1String(AddressUpsert));
}

// Sends nothing: lines collected for COPY since the last finish() are dropped with m_copy.
Relay::RowInserter::~RowInserter()
{
    delete m_native;
    delete m_copy;
}

// Writes the row at once with SQLite's own statements; on failure m_error says why. A sighting
// with an address takes two statements and no transaction is begun here, so the two stand or fall
// together only inside one the caller has opened.
bool Relay::RowInserter::insertNative(const StoreRow &row)
{
    Native &n = *m_native;
    // Binds the values for the row's type and returns the statement to run. SQLite numbers the
    // places from 1, in the order of the ? marks, and each place is bound anew for each row, so
    // nothing carries over from the row before.
    sqlite3_stmt *statement = std::visit(
        [&n, this](const auto &r) -> sqlite3_stmt * {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, ServerLine>) {
                sqlite3_bind_int64(n.server, 1, r.at);
                Native::bindBytes(n.server, 2, r.line);
                Native::bindText(n.server, 3, m_serverName);
                return n.server;
            } else if constexpr (std::is_same_v<T, AdminLine>) {
                sqlite3_bind_int64(n.admin, 1, r.at);
                Native::bindText(n.admin, 2, storedText(r.admin));
                Native::bindBytes(n.admin, 3, r.line);
                Native::bindText(n.admin, 4, m_serverName);
                return n.admin;
            } else if constexpr (std::is_same_v<T, AuditEntry>) {
                sqlite3_bind_int64(n.audit, 1, r.at);
                Native::bindText(n.audit, 2, auditEventName(r.event));
                Native::bindText(n.audit, 3, storedText(r.admin));
                Native::bindText(n.audit, 4, storedText(r.address));
                Native::bindText(n.audit, 5, storedText(r.detail));
                Native::bindText(n.audit, 6, m_serverName);
                return n.audit;
            } else {
                // What is left is PlayerSighting: a new kind of row needs its own branch before
                // this one, here and in insert().
                Native::bindBytes(n.player, 1, r.name);
                sqlite3_bind_int64(n.player, 2, r.at);
                // The same time twice, for first_seen and last_seen. When the name is already
                // known on this server, the upsert takes only last_seen from it.
                sqlite3_bind_int64(n.player, 3, r.at);
                Native::bindText(n.player, 4, storedText(r.address));
                Native::bindText(n.player, 5, m_serverName);
                // Added to times_seen when the name is already known: a count of 3 becomes 4 on an
                // arrival and stays 3 on a mere sighting. A new name starts at 1 either way, as
                // the insert itself says.
                sqlite3_bind_int(n.player, 6, r.arrived ? 1 : 0);
                return n.player;
            }
        },
        row);
    // These statements return no rows, so SQLITE_DONE is the one result that means success.
    int result = sqlite3_step(statement);
    const auto *sighting = std::get_if<PlayerSighting>(&row);
    if (result == SQLITE_DONE && sighting && !sighting->address.isEmpty()) {
        // The player statement is reset here because `statement` is about to mean the address one,
        // and the resets below reach only that. SQLite refuses to bind to a statement that has
        // been run and not reset, so the next sighting would fail.
        sqlite3_reset(statement);
        statement = n.address;
        Native::bindBytes(statement, 1, sighting->name);
        Native::bindText(statement, 2, storedText(sighting->address));
        sqlite3_bind_int64(statement, 3, sighting->at);
        sqlite3_bind_int64(statement, 4, sighting->at);
        result = sqlite3_step(statement);
    }
    if (result == SQLITE_DONE) {
        sqlite3_reset(statement);
        return true;
    }
    // As Qt's driver reports it, the result code as the native one.
    m_error = QSqlError(QStringLiteral("Unable to execute statement"), QString::fromUtf8(sqlite3_errmsg(n.db)),
                        QSqlError::StatementError, QString::number(sqlite3_extended_errcode(n.db)));
    // After the message is read, since a later SQLite call may replace it. The reset makes the
    // statement ready for the next row even after a failure.
    sqlite3_reset(statement);
    return false;
}

// False with m_error set when the row could not be written. For lines on PostgreSQL true means
// only that the row was collected: the server sees it in finish(), and its errors come out there.
bool Relay::RowInserter::insert(const StoreRow &row)
{
    if (m_native)
        return insertNative(row);
    if (m_copy) {
        if (const auto *line = std::get_if<ServerLine>(&row)) {
            // The count is the number of columns in ServerCopy, and the fields follow in that
            // order: at, line, server.
            Copy::startTuple(m_copy->server, 3);
            Copy::appendBigint(m_copy->server, line->at);
            Copy::appendField(m_copy->server, line->line);
            Copy::appendField(m_copy->server, m_copy->serverName);
            return true;
        }
        if (const auto *line = std::get_if<AdminLine>(&row)) {
            Copy::startTuple(m_copy->admin, 4);
            Copy::appendBigint(m_copy->admin, line->at);
            Copy::appendField(m_copy->admin, storedText(line->admin).toUtf8());
            Copy::appendField(m_copy->admin, line->line);
            Copy::appendField(m_copy->admin, m_copy->serverName);
            return true;
        }
    }
    // Audit rows and sightings on PostgreSQL, and every kind of row when neither SQLite's
    // statements nor COPY are in use. The values have to match insertNative()'s, since both fill
    // the same SQL.
    QSqlQuery *query = std::visit(
        [this](const auto &r) -> QSqlQuery * {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, ServerLine>) {
                m_server.addBindValue(r.at);
                m_server.addBindValue(r.line);
                m_server.addBindValue(m_serverName);
                return &m_server;
            } else if constexpr (std::is_same_v<T, AdminLine>) {
                m_admin.addBindValue(r.at);
                m_admin.addBindValue(storedText(r.admin));
                m_admin.addBindValue(r.line);
                m_admin.addBindValue(m_serverName);
                return &m_admin;
            } else if constexpr (std::is_same_v<T, AuditEntry>) {
                m_audit.addBindValue(r.at);
                m_audit.addBindValue(auditEventName(r.event));
                m_audit.addBindValue(storedText(r.admin));
                m_audit.addBindValue(storedText(r.address));
                m_audit.addBindValue(storedText(r.detail));
                m_audit.addBindValue(m_serverName);
                return &m_audit;
            } else {
                m_player.addBindValue(r.name);
                m_player.addBindValue(r.at);
                m_player.addBindValue(r.at);
                m_player.addBindValue(storedText(r.address));
                m_player.addBindValue(m_serverName);
                m_player.addBindValue(r.arrived ? 1 : 0);
                return &m_player;
            }
        },
        row);
    if (!query->exec()) {
        m_error = query->lastError();
        return false;
    }
    // The second statement of a sighting, as in insertNative(): without an address there is
    // nothing to add to player_addresses.
    const auto *sighting = std::get_if<PlayerSighting>(&row);
    if (!sighting || sighting->address.isEmpty())
        return true;
    m_address.addBindValue(sighting->name);
    m_address.addBindValue(storedText(sighting->address));
    m_address.addBindValue(sighting->at);
    m_address.addBindValue(sighting->at);
    if (m_address.exec())
        return true;
    m_error = m_address.lastError();
    return false;
}

// Sends the lines collected for COPY, server lines first, and stops at the first table that fails,
// with m_error set. Call it after the last insert() and before the commit: COPY runs in whatever
// transaction is open on the connection, and lines not sent by then are not part of it. Without
// COPY the rows are already written and there is nothing to do.
bool Relay::RowInserter::finish()
{
    if (!m_copy)
        return true;
    for (const auto &[statement, data] :
         {std::pair{ServerCopy, &m_copy->server}, std::pair{AdminCopy, &m_copy->admin}}) {
        if (std::optional<QSqlError> error = m_copy->send(statement, *data)) {
            m_error = *error;
            return false;
        }
    }
    return true;
}

// Brings the schema up to SchemaVersion; empty on success, else why not. Each migration has its
// own transaction, so if the third fails the database stays whole at version 2 and the next call
// goes on from there.
QString Relay::migrate(QSqlDatabase &database, const QString &serverName)
{
    QString error;
    const int version = currentVersion(database, &error);
    if (version < 0)
        return error;
    if (version > SchemaVersion) {
        return QStringLiteral("the database has schema version %1, newer than this program's %2: "
                              "use a newer vantor-admin-relay")
            .arg(version)
            .arg(SchemaVersion);
    }
    // Only the second migration binds the name, to mark the rows already there. A new database at
    // version 0 has no rows to mark, so an empty name passes, and from version 2 on the name is
    // not used here.
    if (version == 1 && serverName.isEmpty())
        return QStringLiteral("the store's rows need the server's name to be brought to schema version 2");
    const Dialect dialect = dialectOf(database);
    // Version n is made by entry n - 1: a database at version 1 runs Migrations[1], then
    // Migrations[2], and ends at 3. One already at SchemaVersion skips the loop.
    for (int next = version + 1; next <= SchemaVersion; ++next) {
        // Both databases can roll back changes to tables and indexes, so a statement that fails
        // undoes the ones before it in the same migration.
        if (!database.transaction())
            return sqlError(QStringLiteral("cannot begin migration %1").arg(next), database.lastError());
        QSqlQuery query(database);
        for (QString statement : Migrations[next - 1]) {
            // The loop variable is a copy, so the list keeps its %ID and %BLOB for another
            // database opened later in the same process.
            statement.replace(QLatin1String("%ID"), dialect.id).replace(QLatin1String("%BLOB"), dialect.blob);
            bool done = false;
            // Every ? in the text counts as a place for the server's name. A migration therefore
            // cannot hold a literal question mark, not even inside quotes, nor bind another value.
            if (statement.contains(u'?')) {
                done = query.prepare(statement);
                for (qsizetype i = 0; done && i < statement.count(u'?'); ++i)
                    query.addBindValue(storedText(serverName));
                done = done && query.exec();
            } else {
                done = query.exec(statement);
            }
            if (!done) {
                error = sqlError(QStringLiteral("migration %1 failed").arg(next), query.lastError());
                database.rollback();
                return error;
            }
        }
        // The version changes in the same transaction as the tables, so the number never runs
        // ahead of the schema it describes, nor behind it.
        if (!query.exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(next)) || !database.commit()) {
            error = sqlError(QStringLiteral("migration %1 failed").arg(next), query.lastError());
            database.rollback();
            return error;
        }
    }
    return {};
}

// Qt keeps connections by name for the whole process, and adding one under a name in use replaces
// the old one. The counter is shared by all purposes and threads; relaxed order is enough, as only
// distinct numbers matter.
QString Relay::uniqueConnectionName(const QString &purpose)
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("vantor-relay-%1-%2").arg(purpose).arg(counter.fetchAndAddRelaxed(1));
}

// Opens the store and brings its schema up to date. It returns at the first step that fails, with
// m_error set; the name stays registered with Qt even then, until the destructor removes it.
Relay::StoreConnection::StoreConnection(const DatabaseUrl &url, const QString &connectionName, Opening opening,
                                        const QString &serverName)
    : m_name(connectionName)
{
    const bool mustExist = opening == Opening::MustExist;
    QSqlDatabase database = QSqlDatabase::addDatabase(url.driverName(), m_name);
    if (!database.isValid()) {
        m_error = QStringLiteral("Qt has no %1 driver (install libqt6sql6-%2)")
                      .arg(url.driverName(),
                           url.kind == DatabaseUrl::Kind::SQLite ? QLatin1String("sqlite") : QLatin1String("psql"));
        return;
    }
    if (url.kind == DatabaseUrl::Kind::SQLite && mustExist) {
        // As a URI with mode=rw, SQLite opens the file only if it is there.
        database.setDatabaseName(QUrl::fromLocalFile(url.path).toString(QUrl::FullyEncoded)
                                 + QStringLiteral("?mode=rw"));
        // Without QSQLITE_OPEN_URI, SQLite would take the whole URI for a file name. The full
        // encoding above keeps a ? in the path apart from the one before mode=rw: /a?b becomes
        // /a%3Fb.
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1;QSQLITE_OPEN_URI").arg(SqliteBusyTimeoutMs));
    } else if (url.kind == DatabaseUrl::Kind::SQLite) {
        // A plain path, which SQLite creates if it is not there.
        database.setDatabaseName(url.path);
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(SqliteBusyTimeoutMs));
    } else {
        database.setHostName(url.host);
        // -1 stands for no port given, which leaves libpq to its default.
        if (url.port != -1)
            database.setPort(url.port);
        // No password is set here, so libpq looks in its own places, such as PGPASSWORD or its
        // password file.
        database.setUserName(url.user);
        database.setDatabaseName(url.databaseName);
        database.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(PostgresConnectTimeoutSeconds));
    }
    if (!database.open()) {
        m_error = sqlError(mustExist && url.kind == DatabaseUrl::Kind::SQLite
                               ? QStringLiteral("cannot open the database %1").arg(url.path)
                               : QStringLiteral("cannot open the database"),
                           database.lastError());
        return;
    }
    if (mustExist && !database.tables().contains(QLatin1String("schema_version"))) {
        m_error = url.kind == DatabaseUrl::Kind::SQLite
            ? QStringLiteral("%1 is not the relay's store (it has no schema_version table)").arg(url.path)
            : QStringLiteral("the database is not the relay's store (it has no schema_version table)");
        return;
    }
    if (url.kind == DatabaseUrl::Kind::SQLite) {
        // WAL: readers (the query commands) never block the relay's writer.
        QSqlQuery pragma(database);
        // The journal mode is stored in the file, but the other two settings last only as long as
        // the connection, so they are made at each opening. With WAL, synchronous=NORMAL may lose
        // the latest commits in a power failure but does not damage the database.
        if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"))
            || !pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))
            || !pragma.exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(WalSizeLimitBytes))) {
            m_error = sqlError(QStringLiteral("cannot set up the database"), pragma.lastError());
            return;
        }
    }
    // Also with MustExist: opening an existing store of an older version brings it up to date, and
    // one at version 1 then needs a server name that is not empty.
    m_error = migrate(database, serverName);
}

// Queries, inserters and database() copies made from this connection have to be gone by now, since
// Qt cannot remove a connection cleanly while something still uses it. The inner block ends this
// function's own handle before removeDatabase() for the same reason.
Relay::StoreConnection::~StoreConnection()
{
    {
        QSqlDatabase database = QSqlDatabase::database(m_name, false);
        if (database.isOpen())
            database.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

QSqlDatabase Relay::StoreConnection::database() const
{
    // false keeps Qt from opening a closed connection again just because someone asks for it, so
    // one that failed to open stays closed.
    return QSqlDatabase::database(m_name, false);
}

// Device and inode name the file itself, so two paths to the same file, also through a symbolic
// link, give the same identity. When stat() fails, for instance because nothing is there, the
// result is a default one.
Relay::FileIdentity Relay::fileIdentity(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return {quint64(status.st_dev), quint64(status.st_ino), true};
}
