// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

namespace TestSupport {

// The relay tests' team: one admin of each built-in role and the moderator.
struct RelayMember
{
    QString name;
    QString role;
    QString password;
    QByteArray login() const;  // the login line, "NAME:PASSWORD"
};

extern const RelayMember Alice;  // owner
extern const RelayMember Bob;    // moderator
extern const RelayMember Vera;   // viewer

// A pattern for a relay log line that holds `text` as it stands.
QRegularExpression logLine(const QString &text);

}  // namespace TestSupport
