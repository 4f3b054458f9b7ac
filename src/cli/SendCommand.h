// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/Command.h"

#include <QByteArrayList>

namespace Cli {

// send, kick, ban, admin and shutdown: lines out, then the server's lines for
// --wait. For shutdown the server closing is the expected end.
class SendCommand final : public Command
{
    Q_OBJECT

public:
    enum class OnServerClose { Fail, Finish };

    SendCommand(Session &session, ServerOutput &output, std::chrono::milliseconds wait, const QByteArrayList &lines,
                OnServerClose onClose = OnServerClose::Fail);

protected:
    void start() override;
    void onServerClosed(const QString &error) override;

private:
    QByteArrayList m_lines;
    OnServerClose m_onClose;
};

}  // namespace Cli
