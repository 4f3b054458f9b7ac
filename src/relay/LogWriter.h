// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <thread>

namespace Relay {

// The relay's log on a file descriptor (its stderr), written by a thread of
// its own. Whatever reads the log may stop reading (a stuck journal, a pager
// held open); the relay must not stop with it. Lines wait in a bounded
// buffer; those that do not fit are counted, and the next line that fits is
// preceded by one saying how many were dropped.
class LogWriter final
{
    Q_DISABLE_COPY_MOVE(LogWriter)

public:
    // What may wait to be written, in bytes.
    static constexpr qsizetype MaxQueuedBytes = 1024 * 1024;
    // At the end, how long what waits may take to go out before it is left.
    static constexpr std::chrono::milliseconds ExitGrace{1000};

    explicit LogWriter(int fd, qsizetype maxQueuedBytes = MaxQueuedBytes);
    // Writes what waits (and how many lines were dropped), for ExitGrace at most.
    ~LogWriter();

    // Adds the line and a line end; never waits for the descriptor.
    void write(const QString &line);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

}  // namespace Relay
