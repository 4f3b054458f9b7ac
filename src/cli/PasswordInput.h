// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace Cli {

// The admin password, from where a script or a person can give it without
// it showing in ps or the shell's history: a file, the environment, or a
// prompt with echo off.
namespace PasswordInput {

struct Result
{
    std::optional<QString> password;
    QString warning;   // for stderr, even with a password
    QString error;     // for stderr when there is none
    int exitCode = 0;  // when there is none
};

// The password in the bytes of a password file: the first line, without its
// LF or CR LF. An empty one, or one that is not UTF-8, is an error (nothing is
// replaced silently); path is for the message.
Result fromFileBytes(const QByteArray &bytes, const QString &path);

// Reads a password file without blocking the event loop: a FIFO that nobody
// writes to is given up after the time-out. finished() comes once. The path
// "-" is stdin, of which only the first line is taken.
class FileReader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileReader)

public:
    FileReader(const QString &path, std::chrono::milliseconds timeout, QObject *parent = nullptr);
    ~FileReader() override;  // wipes what was read

    void start();

signals:
    // The receiver wipes the password once it is done with it.
    void finished(const Cli::PasswordInput::Result &result);

private:
    void onReadable();
    void finish(Result result);

    QString m_path;  // as messages name it
    bool m_stdin;
    int m_fd = -1;
    QByteArray m_bytes;
    QString m_warning;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_timer;
    bool m_finished = false;
};

// Admin::PasswordVariable, taken out of this process's environment so that
// nothing we start inherits it.
std::optional<QString> takeFromEnvironment();

// Asks on the terminal with echo off: stdin, else the controlling terminal
// (/dev/tty) when stdin is a pipe; nullopt without a terminal.
std::optional<QString> askOnTerminal(const QString &prompt = QStringLiteral("Password: "));

// The password as the server's 8-bit text (Windows-1252); nullopt when it
// holds a character that has no byte there, which is never replaced silently.
std::optional<QByteArray> toServerBytes(const QString &password);

// The environment, else the terminal (for when no file is named).
Result obtain(const QString &prompt = QStringLiteral("Password: "));

}  // namespace PasswordInput
}  // namespace Cli

Q_DECLARE_METATYPE(Cli::PasswordInput::Result)
