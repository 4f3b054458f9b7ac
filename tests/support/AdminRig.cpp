// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/AdminRig.h"

#include "support/EventLoopWait.h"
#include "support/LoopbackPeer.h"

namespace TestSupport {

// Fills in the view's fields, clicks Connect and spins the event loop until client and view are
// both online. The peer overload then waits for a first line, with a fresh timeout of the same
// length.
bool connectRig(AdminRig &rig, quint16 port, const QString &pass)
{
    rig.view.port = QString::number(port);
    rig.view.pass = pass;
    rig.connection.ConnectClick();
    return spinUntil([&] { return rig.client.Connected() && rig.view.onlineLook(); }, AdminRig::ConnectTimeoutMs);
}

bool connectRig(AdminRig &rig, LoopbackPeer &peer, const QString &pass)
{
    return connectRig(rig, peer.port(), pass)
        && spinUntil([&] { return !peer.lines().isEmpty(); }, AdminRig::ConnectTimeoutMs);
}

}  // namespace TestSupport
