// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/LineReader.h"

#include <QSocketNotifier>

#include <memory>

namespace Cli {

// stdin on a terminal: GNU Readline's line editing and history through its
// callback interface, fed by the event loop. Server lines are printed above
// the prompt, and the prompt with what has been typed so far is drawn again
// below them. Only one may exist at a time (Readline has one state).
class TerminalLineReader final : public LineReader
{
    Q_OBJECT

public:
    TerminalLineReader();
    ~TerminalLineReader() override;  // gives the terminal back as it was

    void start() override;
    void setPaused(bool paused) override;
    int printAbove(const QByteArray &bytes) override;
    bool clearLine() override;

    // $XDG_STATE_HOME/vantor-admin/history (~/.local/state when unset).
    static QString historyPath();
    // Whether a line typed goes into the history: not an empty one, and not
    // one begun with a space (bash's ignorespace, for a line to forget).
    static bool keepsInHistory(const QByteArray &line);

private:
    static void onLine(char *line);
    void stop();
    void saveHistory();

    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_installed = false;
    bool m_paused = false;
    QString m_historyPath;
};

}  // namespace Cli
