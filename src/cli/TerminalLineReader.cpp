// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/TerminalLineReader.h"

#include "cli/ServerOutput.h"

#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace Cli {

namespace {

const char Prompt[] = "> ";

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
}

TerminalLineReader::~TerminalLineReader()
{
    // Left in the middle of a line (Ctrl-C): the shell's prompt goes below it.
    const bool midLine = m_installed;
    stop();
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

void TerminalLineReader::onLine(char *line)
{
    TerminalLineReader *self = current;
    if (!line) {
        self->stop();
        emit self->endOfInput();
        return;
    }
    if (*line)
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
