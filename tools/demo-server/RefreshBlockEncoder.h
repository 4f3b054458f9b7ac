// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/RefreshBlock.h"
#include "admin/RefreshBlockLayout.h"

#include <QByteArray>

#include <array>
#include <optional>

namespace Demo {

// Builds status blocks in the server's layout, for the demo server and for
// tests. Fill a BlockContent with designated initializers, e.g.
//   content.players[0] = {.name = "Ann", .team = 2, .score = 17};
// and encode it. Everything not set is zero, and every slot starts empty.

// A team byte that keeps the slot out of the player list.
inline constexpr quint8 EmptySlotTeam = 255;
inline constexpr qsizetype BlockNameCapacity = Admin::RefreshBlockLayout::NameCapacity;
inline constexpr qsizetype BlockMapCapacity = Admin::RefreshBlockLayout::MapCapacity;

struct BlockSlot
{
    QByteArray name{};                   // bytes beyond BlockNameCapacity are cut off
    std::optional<quint8> nameLength{};  // length byte; unset: the count of bytes stored
    quint8 team = EmptySlotTeam;
    quint16 score = 0;
    quint16 deaths = 0;
    quint8 ping = 0;
    quint8 number = 0;
    std::array<quint8, 4> ip{};  // in text order: 192.168.0.12 is {192, 168, 0, 12}
};

struct BlockContent
{
    std::array<BlockSlot, Admin::MaxPlayers> players{};  // every slot empty until set
    std::array<quint16, 4> teamScores{};                 // Alpha, Bravo, Charlie, Delta
    QByteArray map{};                                    // bytes beyond BlockMapCapacity are cut off
    std::optional<quint8> mapLength{};                   // length byte; unset: the count of bytes stored
    qint32 timeTotal = 0;                                // seconds
    qint32 timeCount = 0;                                // seconds
    quint16 scoreLimit = 0;
    quint8 mode = 0;  // 0 DM, 1 PM, 2 TM, 3 CTF, 4 RM, 5 INF
};

// A length byte set explicitly is written as given, even past what was stored:
// that is how odd blocks (a name running on into the next slot) are made.
TRefreshBlock encodeRefreshBlock(const BlockContent &content);

// The block as the bytes that follow "REFRESH" on the wire.
QByteArray toBytes(const TRefreshBlock &block);

}  // namespace Demo
