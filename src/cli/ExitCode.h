// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/ConnectionError.h"

namespace Cli {

// How vantor-admin-cli ends, for scripts. --help lists them.
namespace ExitCode {

inline constexpr int Done = 0;
inline constexpr int ConnectionFailed = 1;  // could not connect, or the connection was lost
inline constexpr int Usage = 2;             // bad option, bad port text, no password
inline constexpr int Rejected = 3;          // the server refused the password
inline constexpr int TimedOut = 4;          // connecting or waiting for the status block
// Through a relay, which says so in a line of its own (Admin::ProtocolLines):
inline constexpr int RefusedByRelay = 5;  // the login turned away: locked out, crowded, cannot check, stopping
inline constexpr int NotAllowed = 6;      // a line the admin's role may not send
inline constexpr int NotSent = 7;         // a line not sent, or no status, the game server being unreachable

// A failed connection: a time-out of our own is 4, everything else that
// stops the connection (refused, lost, reset, ...) is 1.
inline constexpr int of(Admin::ConnectionError::Kind kind)
{
    switch (kind) {
    case Admin::ConnectionError::Kind::ConnectTimedOut:
    case Admin::ConnectionError::Kind::BlockTimedOut:
        return TimedOut;
    default:
        return ConnectionFailed;
    }
}

// Ended by a signal before the command had done its part: the shell's usual 128 + signal number.
inline constexpr int signalled(int signalNumber)
{
    return 128 + signalNumber;
}

}  // namespace ExitCode

}  // namespace Cli
