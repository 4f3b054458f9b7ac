#pragma once

#include <QList>
#include <QObject>
#include <QSocketNotifier>

#include <initializer_list>
#include <memory>

// Turns SIGINT, SIGTERM and the like into a Qt signal on the event loop
// (a self-pipe written by the handler), so that ending on a signal can still
// send the farewell. One instance per process.
class SignalWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SignalWatcher)

public:
    explicit SignalWatcher(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~SignalWatcher() override;

signals:
    void caught(int signalNumber);

private:
    void onReadable();

    std::unique_ptr<QSocketNotifier> m_notifier;
    QList<int> m_signals;
};
