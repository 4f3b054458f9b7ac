// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

// What an admin may send. Two roles are built in: the owner may send
// everything, the viewer only watches and asks for status blocks. Other roles
// come from the configuration, each with the line prefixes it may not send.
namespace Relay {

inline constexpr char OwnerRole[] = "owner";
inline constexpr char ViewerRole[] = "viewer";

struct Role
{
    QString name;
    QByteArrayList deny;       // line prefixes, in the server's 8-bit text
    bool onlyRefresh = false;  // the viewer

    // Whether a command line from an admin of this role may go to the server.
    bool allows(const QByteArray &line) const;
};

Role ownerRole();
Role viewerRole();

}  // namespace Relay
