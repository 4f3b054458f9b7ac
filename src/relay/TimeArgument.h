// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace Relay {

// --since/--until: ISO 8601 ("2026-12-15", "2026-12-15T14:00",
// "2026-12-15T14:00:00Z", "...+01:00"; local time without a zone) or a span
// back from now: a whole number and s, m, h, d or w ("90m", "2h", "3d").
std::optional<QDateTime> parseTimeArgument(const QString &text, const QDateTime &now);

}  // namespace Relay
