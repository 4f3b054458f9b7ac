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
// the rows wait (logged once) and are written when it is back; rows that the
// full buffer could not take are counted and logged, never dropped silently.
// Rows older than keepDays are pruned once a day (keepDays 0 keeps all).
class StoreWriter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StoreWriter)

public:
    struct Options
    {
        qsizetype capacity = 200000;  // rows waiting at most (a few tens of MB of lines)
        int flushIntervalMs = 1000;
        qsizetype batchRows = 5000;  // rows per transaction while catching up
        int keepDays = 0;
    };

    struct Stats
    {
        qsizetype waiting = 0;  // in the buffer, not yet committed
        quint64 written = 0;    // committed since start
        quint64 lost = 0;       // refused by the full buffer since start
        quint64 rejected = 0;   // refused by the database as they are (logged each)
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

    // Shared with the worker, under m_mutex.
    mutable QMutex m_mutex;
    std::deque<StoreRow> m_rows;
    Stats m_stats;

    Options m_options;
    QThread m_thread;
    StoreWorker *m_worker = nullptr;  // lives in m_thread
};

}  // namespace Relay
