// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/Rows.h"

#include <QString>

#include <functional>

namespace Relay {

// The time for the parts that act on their own; tests set it by hand.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const = 0;  // since 1970 UTC
};

class SystemClock final : public Clock
{
public:
    qint64 nowMs() const override;
};

// Where timed lines and alerts report: one log line per event (stderr in
// the relay), and rows for the audit (the store).
struct AutomationOutput
{
    std::function<void(const QString &line)> log;
    std::function<void(const AuditEntry &entry)> audit;
};

}  // namespace Relay
