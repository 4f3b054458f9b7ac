// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/Command.h"
#include "cli/ServerOutput.h"

namespace Cli {

// status: asks for the status block and prints the first one that comes, as
// a table or as JSON. The server's other lines go to stderr, so that stdout
// holds the answer alone, or nowhere when quiet (a cron job's log then holds
// only errors). A block the relay answers from what it holds, the server
// being away or late, is said to be one: a line on stderr, quiet or not,
// and under --json "stale" and its time.
class StatusCommand final : public Command
{
    Q_OBJECT

public:
    StatusCommand(Session &session, ServerOutput &output, const OutputStyle &style, bool json, bool quiet);

protected:
    void start() override;
    void onLine(const QByteArray &line) override;
    void onRelayAnswer(int exitCode, const QByteArray &line) override;
    void onHeldStatus(const QByteArray &line) override;
    void onBlock(const TRefreshBlock &block) override;

private:
    ServerOutput m_otherLines;
    QString m_server;
    bool m_json;
    bool m_quiet;
    bool m_asked = false;
    QString m_heldAt;  // the block to come is the relay's, held since then
};

}  // namespace Cli
