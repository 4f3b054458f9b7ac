// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QSocketNotifier>

#include <initializer_list>
#include <memory>

namespace Cli {

// Turns SIGINT, SIGTERM and the like into a Qt signal on the event loop
// (a self-pipe written by the handler), so that ending on a signal can still
// send the farewell; a signal ignored from the start (nohup) stays ignored.
// One instance per process. The handler does not restart
// interrupted calls, so that nothing blocked (a write to a reader that has
// stopped reading) keeps the signal from being seen.
class SignalWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SignalWatcher)

public:
    explicit SignalWatcher(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~SignalWatcher() override;

    // Whether one of the signals has come. A write blocked on a full pipe
    // returns (EINTR) when it comes, and checks this rather than go on.
    static bool caughtAny();
    // A signal taken without ending (the shell's Ctrl-C) is forgotten.
    static void forgetCaught();

signals:
    void caught(int signalNumber);

private:
    void onReadable();

    std::unique_ptr<QSocketNotifier> m_notifier;
    QList<int> m_signals;
};

}  // namespace Cli
