// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SignalWatcher.h"

#include <QtGlobal>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace Cli {

namespace {

// The handler writes the signal's number as one byte into a pipe, and the notifier on the read end
// wakes the event loop, where onReadable emits caught for it. The pipe and the flag are
// process-wide, since a handler is given no object; the pipe must be open before the handler is
// installed.
int pipeFds[2] = {-1, -1};
volatile std::sig_atomic_t signalCaught = 0;

extern "C" void onSignal(int signalNumber)
{
    // The write may change errno under the code that was interrupted.
    const int savedErrno = errno;
    signalCaught = 1;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // The pipe does not block: when full, the byte is dropped rather than hang the handler, and
    // signalCaught is already set.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

SignalWatcher::SignalWatcher(std::initializer_list<int> signalNumbers, QObject *parent)
    : QObject(parent)
{
    Q_ASSERT(pipeFds[0] < 0);
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("cannot create the signal pipe");
    m_notifier = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalWatcher::onReadable);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (const int signalNumber : signalNumbers) {
        // A signal that whoever started us ignores (nohup, a script's
        // background job) stays ignored: it was not meant to end us.
        struct sigaction inherited = {};
        if (sigaction(signalNumber, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(signalNumber, &action, nullptr);
        m_signals.append(signalNumber);
    }
}

SignalWatcher::~SignalWatcher()
{
    // Handlers go before the pipe: a late one would write to a closed descriptor.
    for (const int signalNumber : std::as_const(m_signals))
        std::signal(signalNumber, SIG_DFL);
    m_notifier.reset();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

bool SignalWatcher::caughtAny()
{
    return signalCaught != 0;
}

void SignalWatcher::forgetCaught()
{
    signalCaught = 0;
}

void SignalWatcher::onReadable()
{
    unsigned char byte;
    // Reads until the pipe is empty, when the non-blocking read fails.
    while (::read(pipeFds[0], &byte, 1) == 1)
        emit caught(byte);
}

}  // namespace Cli
