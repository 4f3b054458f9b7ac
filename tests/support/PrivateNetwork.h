// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A network of the test process's own. After enter(), the loopback interface
// belongs to this process alone; taking it down makes every connection on it
// fall silent in both directions, as a pulled cable would, without touching
// any other program on the machine. Needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN).
namespace TestSupport::PrivateNetwork {

// Moves the calling thread, and the sockets and processes it creates from
// now on, into a fresh network with its loopback up. Call it before any
// socket exists; false when the system does not allow it.
bool enter();

bool setLoopbackUp(bool up);

// Tells the TCP connection on socket (ours, connected over this network) that
// its peer cannot be reached, as a router's ICMP "host unreachable" would.
// The system keeps that as the reason to give should the connection time out.
bool sendHostUnreachableFor(int socket);

}  // namespace TestSupport::PrivateNetwork
