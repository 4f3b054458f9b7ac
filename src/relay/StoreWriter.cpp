// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/StoreWriter.h"

#include "relay/Store.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

Q_LOGGING_CATEGORY(lcStore, "vantor.relay.store")

namespace {

constexpr qint64 MsPerDay = 24LL * 60 * 60 * 1000;
constexpr int PruneIntervalMs = int(MsPerDay);
// Rows lost to a full buffer, and rows waiting for a database that is away,
// are logged at most this often, with their count.
constexpr qint64 ReportIntervalMs = 60 * 1000;
// A prune works this long per tick at most, so that the thread stays
// responsive to its own stop; waiting rows go in between its steps anyway.
constexpr qint64 PruneSliceMs = 500;
// After a failed attempt to save a deleted or replaced file, the next one.
constexpr qint64 RescueRetryMs = 10 * 1000;
// What a row costs in memory beside its bytes (the variant, the deque's slot).
constexpr qsizetype RowOverheadBytes = 96;

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qsizetype rowBytes(const Relay::StoreRow &row)
{
    return RowOverheadBytes
        + std::visit(
               [](const auto &r) -> qsizetype {
                   using T = std::decay_t<decltype(r)>;
                   if constexpr (std::is_same_v<T, Relay::ServerLine>)
                       return r.line.size();
                   else if constexpr (std::is_same_v<T, Relay::AdminLine>)
                       return r.line.size() + 2 * r.admin.size();
                   else if constexpr (std::is_same_v<T, Relay::AuditEntry>)
                       return 2 * (r.admin.size() + r.address.size() + r.detail.size());
                   else
                       return r.name.size() + 2 * r.address.size();
               },
               row);
}

QString megabytes(qsizetype bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

struct WriteFailure
{
    QString what;
    QSqlError error;
};

// The row's fault, not the database's: writing it again will fail again.
// SQLite's primary result codes TOOBIG, CONSTRAINT, MISMATCH; PostgreSQL's
// SQLSTATE classes 22 (data exception) and 23 (integrity constraint).
bool isRowError(Relay::DatabaseUrl::Kind kind, const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    if (kind == Relay::DatabaseUrl::Kind::PostgreSQL)
        return code.startsWith(QLatin1String("22")) || code.startsWith(QLatin1String("23"));
    const int primary = code.toInt() & 0xff;
    return primary == 18 || primary == 19 || primary == 20;
}

// A name beside the store for a copy of it, with the time in it.
QString besidePath(const QString &path, const QString &what)
{
    return QStringLiteral("%1.%2-%3")
        .arg(path, what, QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
}

// Makes a file (and the folder's entry for it) durable; empty on success.
QString syncFile(const QString &path)
{
    for (const QString &each : {path, QFileInfo(path).absolutePath()}) {
        const int fd = ::open(QFile::encodeName(each).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            const QString error = QString::fromLocal8Bit(std::strerror(errno));
            if (fd >= 0)
                ::close(fd);
            return QStringLiteral("cannot sync %1: %2").arg(each, error);
        }
        ::close(fd);
    }
    return {};
}

// The pruned tables: each deleted from in batches, by key. Those of one
// server take this relay's server's name first, as often as serverNames says.
struct PruneTable
{
    const char *statement;
    int serverNames;
};
const PruneTable PruneTables[] = {
    {"DELETE FROM server_lines WHERE id IN (SELECT id FROM server_lines WHERE server = ? AND at < ? LIMIT ?)", 1},
    {"DELETE FROM admin_lines WHERE id IN (SELECT id FROM admin_lines WHERE server = ? AND at < ? LIMIT ?)", 1},
    {"DELETE FROM audit_events WHERE id IN (SELECT id FROM audit_events WHERE server = ? AND at < ? LIMIT ?)", 1},
    {"DELETE FROM player_sightings WHERE server = ? AND name IN "
     "(SELECT name FROM player_sightings WHERE server = ? AND last_seen < ? LIMIT ?)",
     2},
    {"DELETE FROM player_addresses WHERE (name, address) IN "
     "(SELECT name, address FROM player_addresses WHERE last_seen < ? LIMIT ?)",
     0},
};
constexpr int PruneTableCount = int(std::size(PruneTables));

}  // namespace

namespace Relay {

// The writer's thread: owns the connection and the timers.
class StoreWorker final : public QObject
{
    Q_DISABLE_COPY_MOVE(StoreWorker)

public:
    StoreWorker(StoreWriter *writer, const DatabaseUrl &url)
        : m_writer(writer)
        , m_url(url)
        , m_connectionName(uniqueConnectionName(QStringLiteral("writer")))
    {
    }

    void begin()
    {
        m_flushTimer = new QTimer(this);
        connect(m_flushTimer, &QTimer::timeout, this, &StoreWorker::flush);
        m_flushTimer->start(m_writer->m_options.flushIntervalMs);
        m_pruneTimer = new QTimer(this);
        connect(m_pruneTimer, &QTimer::timeout, this, [this] { startPrune(); });
        m_pruneTimer->start(PruneIntervalMs);
        startPrune();
        flush();
    }

    void finish()
    {
        delete m_flushTimer;
        delete m_pruneTimer;
        m_flushTimer = m_pruneTimer = nullptr;
        m_pruneStep = -1;
        m_rescueRetryAt = 0;
        flush();
        const StoreWriter::Stats stats = m_writer->stats();
        if (stats.waiting > 0) {
            qCWarning(lcStore).noquote() << QStringLiteral("%1 rows (%2) could not be written before the relay stopped")
                                                .arg(stats.waiting)
                                                .arg(megabytes(stats.waitingBytes));
        }
        m_connection.reset();
    }

    void flush()
    {
        reportLoss();
        if (!m_connection && !open())
            return;
        if (!fileIsOurs())
            return;
        if (!writeWaiting())
            return;
        if (m_pruneStep >= 0 && !pruneSlice())
            return;
        {
            QMutexLocker lock(&m_writer->m_mutex);
            m_writer->m_stats.databaseUp = true;
        }
        if (m_down)
            comeBack();
    }

private:
    bool open()
    {
        // The first opening may make the store (a relay's first start); a
        // later one never does: rows rather wait than go to an empty store.
        const auto opening = m_opened ? StoreConnection::Opening::MustExist : StoreConnection::Opening::MayCreate;
        auto connection =
            std::make_unique<StoreConnection>(m_url, m_connectionName, opening, m_writer->m_options.serverName);
        if (!connection->isOpen()) {
            const QString error = connection->error().simplified();
            connection.reset();
            goDown(error);
            return false;
        }
        m_connection = std::move(connection);
        m_opened = true;
        if (m_url.kind == DatabaseUrl::Kind::SQLite) {
            m_identity = fileIdentity(m_url.path);
            m_walIdentity = fileIdentity(m_url.path + QStringLiteral("-wal"));
            m_shmIdentity = fileIdentity(m_url.path + QStringLiteral("-shm"));
        }
        return true;
    }

    // The connection's -wal and -shm, left by their names once its file is
    // gone (SQLite keeps them when the file has moved): whoever opened a file
    // by that name next would read the old store's pages into it. They go,
    // once the copy holds what they held; anyone else's stay.
    void removeOurSidecars()
    {
        const std::pair<QString, FileIdentity> sidecars[] = {
            {m_url.path + QStringLiteral("-wal"), m_walIdentity},
            {m_url.path + QStringLiteral("-shm"), m_shmIdentity},
        };
        for (const auto &[path, identity] : sidecars) {
            if (identity.exists && fileIdentity(path) == identity)
                QFile::remove(path);
        }
    }

    // Whether the SQLite file at the store's path is still the one the
    // connection has open. A file deleted or replaced under it would take
    // every later row with it, unseen by anyone reading the store.
    bool fileIsOurs()
    {
        if (m_url.kind != DatabaseUrl::Kind::SQLite)
            return true;
        const FileIdentity now = fileIdentity(m_url.path);
        if (now == m_identity)
            return true;
        if (m_rescueRetryAt != 0 && steadyMs() < m_rescueRetryAt)
            return false;
        return now.exists ? adoptReplacement() : restoreDeleted();
    }

    bool restoreDeleted()
    {
        if (m_rescueRetryAt == 0) {
            qCCritical(lcStore).noquote()
                << QStringLiteral("the store's file %1 was deleted while the relay runs; it is written back, whole, "
                                  "from the relay's open connection to it (stop the relay first to remove a store)")
                       .arg(m_url.path);
        }
        // A name of our own in the same folder, linked to the store's name
        // only once it is complete: nothing ever sees half a store.
        const QString temporary = besidePath(m_url.path, QStringLiteral("restoring"));
        QFile::remove(temporary);
        if (!saveCopy(temporary))
            return false;
        removeOurSidecars();
        // Closed before anything opens the file at the store's name: the
        // last connection to a file removes its -wal and -shm by name.
        m_connection.reset();
        QString where = m_url.path;
        if (::link(QFile::encodeName(temporary).constData(), QFile::encodeName(m_url.path).constData()) == 0) {
            QFile::remove(temporary);
            qCCritical(lcStore).noquote()
                << QStringLiteral("the store's file %1 is back, with every row; writing goes on").arg(m_url.path);
        } else {
            // Another file took the name meanwhile: the copy keeps a name of its own.
            where = besidePath(m_url.path, QStringLiteral("rescued"));
            QFile::rename(temporary, where);
            qCCritical(lcStore).noquote()
                << QStringLiteral("the store's file %1 was deleted and another file has taken its name; the store as "
                                  "the relay had it is saved in %2")
                       .arg(m_url.path, where);
        }
        return afterRescue(
            QStringLiteral("the store's file was deleted while the relay ran; written back to %1").arg(where));
    }

    bool adoptReplacement()
    {
        const QString saved = besidePath(m_url.path, QStringLiteral("replaced"));
        if (m_rescueRetryAt == 0) {
            qCCritical(lcStore).noquote()
                << QStringLiteral("the store's file %1 was replaced by another file while the relay runs; the store "
                                  "as the relay had it is saved in %2, and rows go to the new file if it is a store")
                       .arg(m_url.path, saved);
        }
        if (!saveCopy(saved))
            return false;
        removeOurSidecars();
        m_connection.reset();
        qCCritical(lcStore).noquote() << QStringLiteral("the store as the relay had it is saved in %1").arg(saved);
        return afterRescue(QStringLiteral("the store's file was replaced while the relay ran; the store as it was "
                                          "is saved in %1")
                               .arg(saved));
    }

    bool afterRescue(const QString &detail)
    {
        m_rescueRetryAt = 0;
        {
            QMutexLocker lock(&m_writer->m_mutex);
            ++m_writer->m_stats.rescues;
        }
        // In the audit too, once there is a store to write it to.
        m_writer->add(AuditEntry{QDateTime::currentMSecsSinceEpoch(), AuditEvent::StoreTrouble, {}, {}, detail});
        return open();
    }

    // The whole store, as the connection sees it, into a new file; on
    // failure the connection (and so the store) is kept for another try.
    bool saveCopy(const QString &path)
    {
        QSqlDatabase database = m_connection->database();
        QString error;
        {
            QSqlQuery query(database);
            query.prepare(QStringLiteral("VACUUM INTO ?"));
            query.addBindValue(path);
            if (!query.exec())
                error = query.lastError().text().simplified();
        }
        if (error.isEmpty())
            error = syncFile(path);
        if (error.isEmpty())
            return true;
        QFile::remove(path);
        m_rescueRetryAt = steadyMs() + RescueRetryMs;
        const StoreWriter::Stats stats = m_writer->stats();
        qCCritical(lcStore).noquote()
            << QStringLiteral("cannot save the store to %1 (%2); %3 rows (%4) wait in memory, trying again in %5 s")
                   .arg(path, error)
                   .arg(stats.waiting)
                   .arg(megabytes(stats.waitingBytes))
                   .arg(RescueRetryMs / 1000);
        goDown(QStringLiteral("the store's file %1 is gone or replaced").arg(m_url.path));
        return false;
    }

    // Writes what waits, a batch per transaction; false when the database failed.
    bool writeWaiting()
    {
        for (;;) {
            std::vector<StoreRow> batch;
            {
                QMutexLocker lock(&m_writer->m_mutex);
                const qsizetype n =
                    std::min<qsizetype>(qsizetype(m_writer->m_rows.size()), m_writer->m_options.batchRows);
                batch.reserve(size_t(n));
                for (auto it = m_writer->m_rows.begin(); it != m_writer->m_rows.begin() + n; ++it)
                    batch.push_back(it->row);
            }
            if (batch.empty())
                return true;
            const std::optional<WriteFailure> failure = write(batch.begin(), batch.end());
            if (!failure) {
                takeFront(qsizetype(batch.size()), 0);
                continue;
            }
            if (!isRowError(m_url.kind, failure->error)) {
                fail(failure->what, failure->error);
                return false;
            }
            // One row the database will never take must not hold up the
            // others forever: row by row, the bad ones are set aside.
            for (auto row = batch.begin(); row != batch.end(); ++row) {
                const std::optional<WriteFailure> single = write(row, row + 1);
                if (single && !isRowError(m_url.kind, single->error)) {
                    fail(single->what, single->error);
                    return false;
                }
                if (single) {
                    qCWarning(lcStore).noquote() << QStringLiteral("a row the database refuses is set aside: %1")
                                                        .arg(single->error.text().simplified());
                }
                takeFront(1, single ? 1 : 0);
            }
        }
    }

    // A PostgreSQL connection ends (it does not outlive its server's
    // restart; the next tick opens a new one). An SQLite connection stays:
    // it is what holds the file should the file be deleted meanwhile.
    // Nothing may still use the connection.
    void fail(const QString &what, const QSqlError &error)
    {
        // The log takes one line per event; drivers' messages span several.
        const QString text = QStringLiteral("%1: %2").arg(what, error.text()).simplified();
        if (m_url.kind == DatabaseUrl::Kind::PostgreSQL)
            m_connection.reset();
        goDown(text);
    }

    void goDown(const QString &error)
    {
        {
            QMutexLocker lock(&m_writer->m_mutex);
            m_writer->m_stats.databaseUp = false;
        }
        reportWaiting();
        if (m_down)
            return;
        m_down = true;
        m_lostAtDown = m_writer->stats().lost;
        m_waitingReportedAt = steadyMs();
        qCWarning(lcStore).noquote() << QStringLiteral("the database is unavailable (%1); rows wait in memory, "
                                                       "at most %2, until it is back")
                                            .arg(error, megabytes(m_writer->m_options.capacityBytes));
        emit m_writer->databaseDown(error);
    }

    void comeBack()
    {
        m_down = false;
        const quint64 lost = m_writer->stats().lost - m_lostAtDown;
        if (lost > 0) {
            qCWarning(lcStore).noquote()
                << QStringLiteral("the database is back; %1 rows could not be kept while it was away").arg(lost);
        } else {
            qCInfo(lcStore).noquote() << QStringLiteral("the database is back; every waiting row is written");
        }
        emit m_writer->databaseUp();
    }

    // While the database is away: how much waits, now and then.
    void reportWaiting()
    {
        if (!m_down || steadyMs() - m_waitingReportedAt < ReportIntervalMs)
            return;
        m_waitingReportedAt = steadyMs();
        const StoreWriter::Stats stats = m_writer->stats();
        qCWarning(lcStore).noquote() << QStringLiteral("the database is still unavailable; %1 rows (%2) wait, %3 lost")
                                            .arg(stats.waiting)
                                            .arg(megabytes(stats.waitingBytes))
                                            .arg(stats.lost);
    }

    void reportLoss()
    {
        const StoreWriter::Stats stats = m_writer->stats();
        const qint64 now = steadyMs();
        if (stats.lost == m_lostReported || (m_lossReportedAt != 0 && now - m_lossReportedAt < ReportIntervalMs))
            return;
        qCWarning(lcStore).noquote() << QStringLiteral("the buffer of waiting rows is full (%1 rows, %2; at most %3): "
                                                       "%4 rows lost so far")
                                            .arg(stats.waiting)
                                            .arg(megabytes(stats.waitingBytes))
                                            .arg(megabytes(m_writer->m_options.capacityBytes))
                                            .arg(stats.lost);
        m_lostReported = stats.lost;
        m_lossReportedAt = now;
    }

    // Only the worker takes rows out, so the buffer's front is still what it copied.
    void takeFront(qsizetype count, quint64 rejected)
    {
        const qint64 now = steadyMs();
        QMutexLocker lock(&m_writer->m_mutex);
        StoreWriter::Stats &stats = m_writer->m_stats;
        const auto end = m_writer->m_rows.begin() + count;
        for (auto it = m_writer->m_rows.begin(); it != end; ++it) {
            stats.waitingBytes -= it->bytes;
            stats.longestWaitMs = std::max(stats.longestWaitMs, now - it->addedMs);
        }
        m_writer->m_rows.erase(m_writer->m_rows.begin(), end);
        stats.written += quint64(count) - rejected;
        stats.rejected += rejected;
        stats.waiting = qsizetype(m_writer->m_rows.size());
    }

    // Rows in one transaction; what went wrong, if anything, once the
    // transaction is rolled back and its queries are gone.
    std::optional<WriteFailure> write(std::vector<StoreRow>::const_iterator begin,
                                      std::vector<StoreRow>::const_iterator end)
    {
        QSqlDatabase database = m_connection->database();
        if (!database.transaction())
            return WriteFailure{QStringLiteral("cannot begin a transaction"), database.lastError()};
        {
            RowInserter inserter(database, m_writer->m_options.serverName);
            for (auto row = begin; row != end; ++row) {
                if (!inserter.insert(*row)) {
                    const QSqlError error = inserter.lastError();
                    database.rollback();
                    return WriteFailure{QStringLiteral("cannot write"), error};
                }
            }
        }
        if (!database.commit()) {
            const QSqlError error = database.lastError();
            database.rollback();
            return WriteFailure{QStringLiteral("cannot commit"), error};
        }
        return std::nullopt;
    }

    void startPrune()
    {
        const int keepDays = m_writer->m_options.keepDays;
        if (keepDays <= 0 || m_pruneStep >= 0)
            return;
        m_pruneStep = 0;
        m_pruneCutoff = QDateTime::currentMSecsSinceEpoch() - keepDays * MsPerDay;
        m_prunedThisTime = 0;
        m_pruneClock.start();
    }

    // Deletes old rows a batch per transaction for a slice of time, writing
    // the waiting rows between batches; false when the database failed.
    bool pruneSlice()
    {
        QElapsedTimer slice;
        slice.start();
        while (m_pruneStep >= 0 && slice.elapsed() < PruneSliceMs) {
            if (!writeWaiting() || !fileIsOurs())
                return false;
            qsizetype deleted = 0;
            if (const std::optional<WriteFailure> failure = pruneBatch(PruneTables[m_pruneStep], &deleted)) {
                fail(failure->what, failure->error);
                return false;
            }
            m_prunedThisTime += quint64(deleted);
            {
                QMutexLocker lock(&m_writer->m_mutex);
                m_writer->m_stats.pruned += quint64(deleted);
            }
            if (deleted < m_writer->m_options.pruneBatchRows && ++m_pruneStep == PruneTableCount) {
                m_pruneStep = -1;
                if (m_prunedThisTime > 0) {
                    qCInfo(lcStore).noquote() << QStringLiteral("pruned %1 rows older than %2 days in %3 s")
                                                     .arg(m_prunedThisTime)
                                                     .arg(m_writer->m_options.keepDays)
                                                     .arg(double(m_pruneClock.elapsed()) / 1000.0, 0, 'f', 1);
                }
            }
        }
        return true;
    }

    std::optional<WriteFailure> pruneBatch(const PruneTable &table, qsizetype *deleted)
    {
        QSqlDatabase database = m_connection->database();
        if (!database.transaction())
            return WriteFailure{QStringLiteral("cannot begin pruning"), database.lastError()};
        {
            QSqlQuery query(database);
            query.prepare(QLatin1String(table.statement));
            for (int i = 0; i < table.serverNames; ++i)
                query.addBindValue(m_writer->m_options.serverName);
            query.addBindValue(m_pruneCutoff);
            query.addBindValue(m_writer->m_options.pruneBatchRows);
            if (!query.exec()) {
                const QSqlError error = query.lastError();
                database.rollback();
                return WriteFailure{QStringLiteral("cannot prune"), error};
            }
            *deleted = query.numRowsAffected();
        }
        if (!database.commit()) {
            const QSqlError error = database.lastError();
            database.rollback();
            return WriteFailure{QStringLiteral("cannot commit pruning"), error};
        }
        return std::nullopt;
    }

    StoreWriter *m_writer;
    DatabaseUrl m_url;
    QString m_connectionName;
    std::unique_ptr<StoreConnection> m_connection;
    bool m_opened = false;    // once: later openings never create the store
    FileIdentity m_identity;  // the SQLite file the connection has open
    FileIdentity m_walIdentity;
    FileIdentity m_shmIdentity;
    qint64 m_rescueRetryAt = 0;
    QTimer *m_flushTimer = nullptr;
    QTimer *m_pruneTimer = nullptr;
    int m_pruneStep = -1;  // the table being pruned; -1: no prune under way
    qint64 m_pruneCutoff = 0;
    quint64 m_prunedThisTime = 0;
    QElapsedTimer m_pruneClock;
    bool m_down = false;
    quint64 m_lostAtDown = 0;
    qint64 m_waitingReportedAt = 0;
    quint64 m_lostReported = 0;
    qint64 m_lossReportedAt = 0;
};

}  // namespace Relay

Relay::StoreWriter::StoreWriter(const DatabaseUrl &url, const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    m_thread.setObjectName(QStringLiteral("store writer"));
    m_worker = new StoreWorker(this, url);
    m_worker->moveToThread(&m_thread);
}

Relay::StoreWriter::~StoreWriter()
{
    if (m_thread.isRunning()) {
        QMetaObject::invokeMethod(m_worker, &StoreWorker::finish, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    delete m_worker;
}

void Relay::StoreWriter::start()
{
    m_thread.start();
    QMetaObject::invokeMethod(m_worker, &StoreWorker::begin, Qt::QueuedConnection);
}

bool Relay::StoreWriter::take(StoreRow &row)
{
    const qsizetype bytes = rowBytes(row);
    if (m_stats.waitingBytes + bytes > m_options.capacityBytes) {
        ++m_stats.lost;
        return false;
    }
    m_rows.push_back({std::move(row), steadyMs(), bytes});
    m_stats.waitingBytes += bytes;
    m_stats.waiting = qsizetype(m_rows.size());
    return true;
}

void Relay::StoreWriter::add(StoreRow row)
{
    QMutexLocker lock(&m_mutex);
    take(row);
}

void Relay::StoreWriter::add(QList<StoreRow> rows)
{
    QMutexLocker lock(&m_mutex);
    for (StoreRow &row : rows)
        take(row);
}

Relay::StoreWriter::Stats Relay::StoreWriter::stats() const
{
    QMutexLocker lock(&m_mutex);
    return m_stats;
}
