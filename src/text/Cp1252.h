// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// The server and the settings file speak 8-bit text. We read and write it as
// Windows-1252 (the WHATWG table): every byte maps to exactly one character and
// back, so bytes survive a round trip through text unchanged.
namespace Text::Cp1252 {

QString toText(QByteArrayView bytes);

// Characters that have no byte in the table become '?'.
QByteArray fromText(QStringView text);

// The bytes when every character has one in the table; nullopt when one has
// none (a password or a name that '?' would silently change). The bytes of a
// text refused half-way are zeroed before they are let go.
std::optional<QByteArray> fromTextExactly(QStringView text);

}  // namespace Text::Cp1252
