// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reading a password where a person or a script keeps it: the first line of
// a file, the environment, or a line typed on the terminal without echo.
// Each program words its own messages from what these return.
namespace Admin {

// The environment variable that both the client and the relay take the
// admin password from.
inline constexpr char PasswordVariable[] = "VANTOR_ADMIN_PASSWORD";

// Longer than any sane password, short enough that a wrong file (a log,
// /dev/zero) or a paste cannot fill memory.
inline constexpr qint64 MaxSecretLineBytes = 16384;

// The first line of bytes, without its LF or CR LF, at most
// MaxSecretLineBytes, as a copy of its own (the caller wipes both).
QByteArray firstSecretLine(const QByteArray &bytes);

// Whether an open descriptor is a regular file that others than its owner
// may read: a password file that should be chmod 600.
bool readableByOthers(int fd);

struct SecretFile
{
    QByteArray line;                // the first line, as firstSecretLine(); the caller wipes it
    int error = 0;                  // errno of a failed open or read; 0 when read
    bool readableByOthers = false;  // see readableByOthers()
    bool readableByAll = false;     // a regular file every user may read
};

// The first line of a file, read at once (a FIFO waits for its writer).
SecretFile readSecretFile(const QString &path);

// The variable's local 8-bit bytes, taken out of this process's environment
// (and wiped in place there: the process's first environment stays readable
// in /proc/<pid>/environ even after unsetenv()), so that nothing the program
// starts inherits it; nullopt when it is not set. The caller wipes the bytes.
std::optional<QByteArray> takeSecretFromEnvironment(const char *variable = PasswordVariable);

enum class Terminal {
    Stdin,               // stdin when it is a terminal, else none
    StdinOrControlling,  // else the controlling terminal (/dev/tty), as ssh and psql ask
};

// One line typed with echo off after the prompt (on stderr for stdin, on
// the terminal itself for /dev/tty), without its line end; nullopt when
// there is no terminal, on an error, or on end of input before anything
// was typed. Ctrl-C at the prompt puts echo back before the process dies.
// The caller wipes the bytes after use.
std::optional<QByteArray> readHiddenLine(const QString &prompt, Terminal terminal);

}  // namespace Admin
