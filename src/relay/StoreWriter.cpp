// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/StoreWriter.h"

#include "relay/Store.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <memory>

Q_LOGGING_CATEGORY(lcStore, "vantor.relay.store")

namespace {

constexpr qint64 MsPerDay = 24LL * 60 * 60 * 1000;
constexpr int PruneIntervalMs = int(MsPerDay);
// Rows lost to a full buffer are logged at most this often, with their count.
constexpr qint64 LossReportIntervalMs = 60 * 1000;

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
        connect(m_pruneTimer, &QTimer::timeout, this, [this] { m_pruneDue = true; });
        m_pruneTimer->start(PruneIntervalMs);
        flush();
    }

    void finish()
    {
        delete m_flushTimer;
        delete m_pruneTimer;
        m_flushTimer = m_pruneTimer = nullptr;
        flush();
        const qsizetype left = m_writer->stats().waiting;
        if (left > 0)
            qCWarning(lcStore).noquote() << left << "rows could not be written before the relay stopped";
        m_connection.reset();
    }

    void flush()
    {
        reportLoss();
        if (!m_connection && !open())
            return;
        if (m_pruneDue && !prune())
            return;
        for (;;) {
            std::vector<StoreRow> batch;
            {
                QMutexLocker lock(&m_writer->m_mutex);
                const qsizetype n =
                    std::min<qsizetype>(qsizetype(m_writer->m_rows.size()), m_writer->m_options.batchRows);
                batch.assign(m_writer->m_rows.begin(), m_writer->m_rows.begin() + n);
            }
            if (batch.empty())
                break;
            const std::optional<WriteFailure> failure = write(batch.begin(), batch.end());
            if (!failure) {
                takeFront(qsizetype(batch.size()), 0);
                continue;
            }
            if (!isRowError(m_url.kind, failure->error)) {
                fail(failure->what, failure->error);
                return;
            }
            // One row the database will never take must not hold up the
            // others forever: row by row, the bad ones are set aside.
            for (auto row = batch.begin(); row != batch.end(); ++row) {
                const std::optional<WriteFailure> single = write(row, row + 1);
                if (single && !isRowError(m_url.kind, single->error)) {
                    fail(single->what, single->error);
                    return;
                }
                if (single) {
                    qCWarning(lcStore).noquote() << QStringLiteral("a row the database refuses is set aside: %1")
                                                        .arg(single->error.text().simplified());
                }
                takeFront(1, single ? 1 : 0);
            }
        }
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
        auto connection = std::make_unique<StoreConnection>(m_url, m_connectionName);
        if (!connection->isOpen()) {
            const QString error = connection->error().simplified();
            connection.reset();
            goDown(error);
            return false;
        }
        m_connection = std::move(connection);
        return true;
    }

    // Ends the connection; the next tick opens a new one (a PostgreSQL
    // connection does not outlive its server's restart). Nothing may still
    // use the connection.
    void fail(const QString &what, const QSqlError &error)
    {
        // The log takes one line per event; drivers' messages span several.
        const QString text = QStringLiteral("%1: %2").arg(what, error.text()).simplified();
        m_connection.reset();
        goDown(text);
    }

    void goDown(const QString &error)
    {
        {
            QMutexLocker lock(&m_writer->m_mutex);
            m_writer->m_stats.databaseUp = false;
        }
        if (m_down)
            return;
        m_down = true;
        m_lostAtDown = m_writer->stats().lost;
        qCWarning(lcStore).noquote() << QStringLiteral("the database is unavailable (%1); rows wait in memory, "
                                                       "at most %2, until it is back")
                                            .arg(error)
                                            .arg(m_writer->m_options.capacity);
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

    void reportLoss()
    {
        const quint64 lost = m_writer->stats().lost;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (lost == m_lostReported || (m_lossReportedAt != 0 && now - m_lossReportedAt < LossReportIntervalMs))
            return;
        qCWarning(lcStore).noquote() << QStringLiteral("the buffer of %1 waiting rows is full: %2 rows lost so far")
                                            .arg(m_writer->m_options.capacity)
                                            .arg(lost);
        m_lostReported = lost;
        m_lossReportedAt = now;
    }

    // Only the worker takes rows out, so the buffer's front is still what it copied.
    void takeFront(qsizetype count, quint64 rejected)
    {
        QMutexLocker lock(&m_writer->m_mutex);
        m_writer->m_rows.erase(m_writer->m_rows.begin(), m_writer->m_rows.begin() + count);
        m_writer->m_stats.written += quint64(count) - rejected;
        m_writer->m_stats.rejected += rejected;
        m_writer->m_stats.waiting = qsizetype(m_writer->m_rows.size());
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
            RowInserter inserter(database);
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

    bool prune()
    {
        m_pruneDue = false;
        const int keepDays = m_writer->m_options.keepDays;
        if (keepDays <= 0)
            return true;
        const std::optional<WriteFailure> failure =
            deleteBefore(QDateTime::currentMSecsSinceEpoch() - keepDays * MsPerDay);
        if (!failure)
            return true;
        m_pruneDue = true;
        fail(failure->what, failure->error);
        return false;
    }

    std::optional<WriteFailure> deleteBefore(qint64 cutoff)
    {
        QSqlDatabase database = m_connection->database();
        if (!database.transaction())
            return WriteFailure{QStringLiteral("cannot begin pruning"), database.lastError()};
        QSqlQuery query(database);
        for (const char *statement :
             {"DELETE FROM server_lines WHERE at < ?", "DELETE FROM admin_lines WHERE at < ?",
              "DELETE FROM audit_events WHERE at < ?", "DELETE FROM players WHERE last_seen < ?"}) {
            query.prepare(QLatin1String(statement));
            query.addBindValue(cutoff);
            if (!query.exec()) {
                const QSqlError error = query.lastError();
                database.rollback();
                return WriteFailure{QStringLiteral("cannot prune"), error};
            }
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
    QTimer *m_flushTimer = nullptr;
    QTimer *m_pruneTimer = nullptr;
    bool m_pruneDue = true;  // once at start, then daily
    bool m_down = false;
    quint64 m_lostAtDown = 0;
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

void Relay::StoreWriter::add(StoreRow row)
{
    QMutexLocker lock(&m_mutex);
    if (qsizetype(m_rows.size()) >= m_options.capacity) {
        ++m_stats.lost;
        return;
    }
    m_rows.push_back(std::move(row));
    m_stats.waiting = qsizetype(m_rows.size());
}

void Relay::StoreWriter::add(QList<StoreRow> rows)
{
    QMutexLocker lock(&m_mutex);
    for (StoreRow &row : rows) {
        if (qsizetype(m_rows.size()) >= m_options.capacity)
            ++m_stats.lost;
        else
            m_rows.push_back(std::move(row));
    }
    m_stats.waiting = qsizetype(m_rows.size());
}

Relay::StoreWriter::Stats Relay::StoreWriter::stats() const
{
    QMutexLocker lock(&m_mutex);
    return m_stats;
}
