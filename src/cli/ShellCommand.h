// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/Command.h"
#include "cli/LineReader.h"

#include <functional>
#include <memory>

namespace Cli {

// shell: each line read from stdin goes to the server as a command line,
// while the server's lines are printed as they arrive. Ends at the end of
// the input, after --wait. Input is read no faster than the server takes it:
// past MaxQueuedBytes waiting to be sent, reading pauses until they drain.
// "REFRESH" typed asks for the status block and prints it as status does.
class ShellCommand final : public Command
{
    Q_OBJECT

public:
    static constexpr qint64 MaxQueuedBytes = 1024 * 1024;

    using ReaderFactory = std::function<std::unique_ptr<LineReader>()>;

    ShellCommand(Session &session, ServerOutput &output, std::chrono::milliseconds wait,
                 ReaderFactory makeReader = &LineReader::forStdin);

protected:
    void start() override;
    void onBlock(const TRefreshBlock &block) override;
    bool takeSignal(int signalNumber) override;

private:
    void pauseWhileQueued();

    ReaderFactory m_makeReader;
    std::unique_ptr<LineReader> m_reader;
};

}  // namespace Cli
