// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QtGlobal>

namespace TestSupport {

// A listening socket on 127.0.0.1 that never accepts, with a backlog of 0
// already filled by connections of its own: the kernel drops every further
// SYN, so a connect to port() stays pending (for minutes, until the system's
// SYN retries give up).
class NeverAcceptingListener final
{
    Q_DISABLE_COPY_MOVE(NeverAcceptingListener)

public:
    NeverAcceptingListener();
    ~NeverAcceptingListener();

    quint16 port() const { return m_port; }
    // Whether the backlog was seen full: a connect of our own stayed pending.
    bool full() const { return m_full; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    bool m_full = false;
    QList<int> m_fillers;
};

}  // namespace TestSupport
