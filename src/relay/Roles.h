// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

// What an admin may send. Two roles are built in: the owner may send
// everything, the viewer only watches and asks for status blocks. Other roles
// come from the configuration, each with the line prefixes it may not send.
// Any role may be kept from the players' addresses (hideAddresses), and
// may require a second factor (requireTotp).
namespace Relay {

inline constexpr char OwnerRole[] = "owner";
inline constexpr char ViewerRole[] = "viewer";

struct Role
{
    QString name;
    QByteArrayList deny;       // line prefixes, in the server's 8-bit text
    bool onlyRefresh = false;  // the viewer
    // Status blocks reach its admins with the address fields zeroed, and
    // the relay's answers to them name no address.
    bool hideAddresses = false;
    // Its admins log in with a TOTP code too, and cannot log in before
    // they have one (`user totp NAME`).
    bool requireTotp = false;

    // Whether a command line from an admin of this role may go to the server.
    // It is judged as a server that trims and splits generously would read
    // it (see commandWords()); a line that is not sendable is allowed to none.
    bool allows(const QByteArray &line) const;
};

// A byte that a lenient server takes for a blank.
bool isBlank(char c);
// The line as a lenient server reads it: leading and trailing blanks gone,
// each run of blanks inside one space. Blanks are the C ones, NUL and the
// no-break space (0xA0).
QByteArray commandWords(const QByteArray &line);
// A line holding CR or NUL is never sent on: a server may end the line there
// and read what follows as a command of its own.
bool isSendable(const QByteArray &line);
// "REFRESH" however it is padded or cased.
bool isRefresh(const QByteArray &line);

Role ownerRole();
Role viewerRole();

}  // namespace Relay
