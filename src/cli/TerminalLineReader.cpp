// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/TerminalLineReader.h"

#include "cli/ServerOutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace Cli {

namespace {

const char Prompt[] = "> ";
constexpr int HistoryLines = 1000;
const QString HistoryFolder = QStringLiteral("vantor-admin");
const QString HistoryFile = QStringLiteral("history");

TerminalLineReader *current = nullptr;

}  // namespace

TerminalLineReader::TerminalLineReader()
{
    Q_ASSERT(!current);
    current = this;
    // SIGINT and SIGTERM belong to our own handler, which ends the session
    // with the farewell; Readline would otherwise install its own.
    rl_catch_signals = 0;
    // The prompt and the echo of what is typed stay off a redirected stdout.
    rl_outstream = isatty(STDOUT_FILENO) ? stdout : stderr;
    m_historyPath = historyPath();
    using_history();
    stifle_history(HistoryLines);
    // None yet is no error: the first line typed makes it.
    read_history(QFile::encodeName(m_historyPath).constData());
}

TerminalLineReader::~TerminalLineReader()
{
    // Left in the middle of a line (Ctrl-C): the shell's prompt goes below it.
    const bool midLine = m_installed;
    stop();
    saveHistory();
    if (midLine) {
        std::fputc('\n', rl_outstream);
        std::fflush(rl_outstream);
    }
    current = nullptr;
}

void TerminalLineReader::start()
{
    rl_callback_handler_install(Prompt, &TerminalLineReader::onLine);
    m_installed = true;
    m_notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    m_notifier->setEnabled(!m_paused);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [] { rl_callback_read_char(); });
}

void TerminalLineReader::setPaused(bool paused)
{
    m_paused = paused;
    if (m_notifier)
        m_notifier->setEnabled(!paused);
}

int TerminalLineReader::printAbove(const QByteArray &bytes)
{
    if (!m_installed)
        return ServerOutput::writeAll(STDOUT_FILENO, bytes);

    // Take the prompt and the typed text off the screen, print, and draw
    // them again below.
    const int point = rl_point;
    char *typed = rl_copy_text(0, rl_end);
    rl_save_prompt();
    rl_replace_line("", 0);
    rl_redisplay();
    std::fflush(rl_outstream);
    const int error = ServerOutput::writeAll(STDOUT_FILENO, bytes);
    rl_restore_prompt();
    rl_replace_line(typed, 0);
    rl_point = point;
    rl_redisplay();
    std::free(typed);
    return error;
}

bool TerminalLineReader::clearLine()
{
    if (!m_installed)
        return false;
    // The terminal has echoed ^C; the fresh prompt goes below it.
    rl_free_line_state();
    rl_callback_sigcleanup();
    rl_replace_line("", 0);
    rl_point = 0;
    std::fputc('\n', rl_outstream);
    std::fflush(rl_outstream);
    rl_on_new_line();
    rl_redisplay();
    return true;
}

QString TerminalLineReader::historyPath()
{
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG base directories ignore a relative path.
    if (stateHome.isEmpty() || QDir::isRelativePath(stateHome))
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    return stateHome + u'/' + HistoryFolder + u'/' + HistoryFile;
}

bool TerminalLineReader::keepsInHistory(const QByteArray &line)
{
    return !line.isEmpty() && line.front() != ' ';
}

void TerminalLineReader::saveHistory()
{
    if (history_length == 0)
        return;
    const QString folder = QFileInfo(m_historyPath).absolutePath();
    if (!QDir().mkpath(folder))
        return;
    // Made private before a line is written into it; an older file made
    // with another mode is put right too.
    const QByteArray path = QFile::encodeName(m_historyPath);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    ::close(fd);
    write_history(path.constData());
}

void TerminalLineReader::onLine(char *line)
{
    TerminalLineReader *self = current;
    if (!line) {
        self->stop();
        emit self->endOfInput();
        return;
    }
    if (keepsInHistory(QByteArray(line)))
        add_history(line);
    const QString text = QString::fromLocal8Bit(line);
    std::free(line);
    emit self->lineRead(text);
}

void TerminalLineReader::stop()
{
    // Called from the notifier's own signal: let it go later.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier.release()->deleteLater();
    }
    if (m_installed) {
        rl_callback_handler_remove();
        m_installed = false;
    }
}

}  // namespace Cli
