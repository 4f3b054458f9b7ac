// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QRegularExpression>

#include <optional>

// What the store can look for before it runs a --grep pattern on a row: a
// run of plain characters that every match of the pattern contains, as the
// Windows-1252 bytes a stored line holds. The pattern itself still decides;
// this only lets the database skip the rows that cannot match, with its own
// byte search (instr, position) instead of a regular expression per row.
//
// The reading of the pattern is conservative: whatever it does not fully
// understand (alternatives at the top, \Q…\E, comments, extended syntax,
// braces, escapes that take arguments, options switched on half way) gives
// no literal at all, never a wrong one.
namespace Relay {

struct GrepLiteral
{
    QByteArray bytes;       // Windows-1252; never empty
    bool caseless = false;  // then ASCII only: matched in any ASCII case
};

std::optional<GrepLiteral> requiredLiteral(const QRegularExpression &pattern);

}  // namespace Relay
