// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Relay {

// An admin's login line, "NAME:PASSWORD": the name up to the first ':', the
// password (which may hold ':') after it, both as sent. No ':' means no name
// at all, nothing to look up (nullopt).
struct LoginLine
{
    QString name;
    QByteArray password;
};

std::optional<LoginLine> parseLoginLine(const QByteArray &line);

}  // namespace Relay
