// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The server and the settings file speak 8-bit text. We read and write it as
// Windows-1252 (the WHATWG table): every byte maps to exactly one character and
// back, so bytes survive a round trip through text unchanged.
namespace Text::Cp1252 {

QString toText(QByteArrayView bytes);

// Characters that have no byte in the table become '?'.
QByteArray fromText(QStringView text);

}  // namespace Text::Cp1252
