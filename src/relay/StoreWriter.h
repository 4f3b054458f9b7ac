// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/DatabaseUrl.h"
#include "relay/Rows.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QThread>

#include <deque>

namespace Relay {

class StoreWorker;

// Keeps rows in the store without ever making the caller wait for the
// database. add() only appends to a bounded buffer under a short lock; a
// thread of the writer's own, with a connection of its own, writes what is
// there once a second in one transaction. While the database is slow or gone
// the rows wait (logged once, and how many every minute) and are written
// when it is back; rows that the full buffer (bounded in bytes) could not
// take are counted and logged, never dropped silently.
//
// An SQLite file is watched by its device and inode before every batch. One
// deleted under the running relay is written back, whole, from the writer's
// connection, which still has it open; one replaced by another file is saved
// beside it (NAME.replaced-TIME) and the new one is written to if it is the
// relay's store. Each is logged and audited. The writer never creates a store
// after its first opening: rows wait rather than go to an empty one.
//
// Rows older than keepDays are pruned at the start and once a day (keepDays
// 0 keeps all): this server's rows, and the addresses players were seen
// from by any server (what a team keeps of its players is kept as long as
// any of its relays says), a few thousand rows per transaction, with the waiting rows
// written between them, so that no row waits on a large prune and the
// write-ahead log stays small.
class StoreWriter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StoreWriter)

public:
    struct Options
    {
        // The bytes of the rows waiting at most, each row's own cost in
        // memory counted with its text: the bound is in bytes, whatever the
        // rows' lengths, not in rows.
        qsizetype capacityBytes = 64 * 1024 * 1024;
        int flushIntervalMs = 1000;
        qsizetype batchRows = 5000;  // rows per transaction while catching up
        int keepDays = 0;
        qsizetype pruneBatchRows = 2000;  // rows deleted per transaction
        // This relay's server ([server] name), on every row it writes.
        QString serverName;
    };

    struct Stats
    {
        qsizetype waiting = 0;  // in the buffer, not yet committed
        quint64 written = 0;    // committed since start
        quint64 lost = 0;       // refused by the full buffer since start
        quint64 rejected = 0;   // refused by the database as they are (logged each)
        qsizetype waitingBytes = 0;
        qint64 longestWaitMs = 0;  // the longest a row has waited from add() to its commit
        quint64 pruned = 0;        // rows pruned since start
        quint64 rescues = 0;       // times the SQLite file was found deleted or replaced and dealt with
        bool databaseUp = false;
    };

    StoreWriter(const DatabaseUrl &url, const Options &options, QObject *parent = nullptr);
    // Makes one last attempt to write what waits, then stops the thread.
    ~StoreWriter() override;

    // Starts the thread: it opens (and migrates) the database, then writes.
    void start();

    void add(StoreRow row);
    void add(QList<StoreRow> rows);

    Stats stats() const;

signals:
    // From the writer's thread, queued: the database went away (with why) or came back.
    void databaseDown(const QString &error);
    void databaseUp();

private:
    friend class StoreWorker;

    struct Waiting
    {
        StoreRow row;
        qint64 addedMs = 0;  // on a steady clock
        qsizetype bytes = 0;
    };
    bool take(StoreRow &row);  // under m_mutex

    // Shared with the worker, under m_mutex.
    mutable QMutex m_mutex;
    std::deque<Waiting> m_rows;
    Stats m_stats;

    Options m_options;
    QThread m_thread;
    StoreWorker *m_worker = nullptr;  // lives in m_thread
};

}  // namespace Relay
