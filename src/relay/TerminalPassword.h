// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Relay {

// One line from the terminal (stdin) with echo off, after the prompt on
// stderr, as local 8-bit bytes without the line end; nullopt when stdin is no
// terminal or on end of input. The caller wipes the bytes after use.
std::optional<QByteArray> askOnTerminal(const QString &prompt);

}  // namespace Relay
