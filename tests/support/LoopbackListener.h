// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

namespace TestSupport {

// A plain listening socket on 127.0.0.1, on a port the kernel picks, for the
// peers that need what Qt hides: a receive buffer set before the handshake
// (receiveBuffer > 0; accepted sockets inherit it), a chosen backlog. Returns
// the descriptor and sets *port; ends the run (qFatal, naming owner) when no
// socket can be had, as no test could go on without one.
int listenOnLoopback(const char *owner, int backlog, quint16 *port, int receiveBuffer = 0);

}  // namespace TestSupport
