// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/RefreshBlock.h"

// Where each field of the status block lies. Per-slot fields hold all 32
// slots one after another; multi-byte numbers are little-endian.
namespace Admin::RefreshBlockLayout {

inline constexpr qsizetype NamesAt = 0;
inline constexpr qsizetype NameCapacity = 24;
inline constexpr qsizetype NameFieldSize = 1 + NameCapacity;  // length byte + characters
inline constexpr qsizetype TeamsAt = 800;
inline constexpr qsizetype ScoresAt = 832;
inline constexpr qsizetype DeathsAt = 896;
inline constexpr qsizetype PingsAt = 960;
inline constexpr qsizetype NumbersAt = 992;
inline constexpr qsizetype IpsAt = 1024;
inline constexpr qsizetype TeamScoresAt = 1152;
inline constexpr qsizetype MapAt = 1160;
inline constexpr qsizetype MapCapacity = 16;
inline constexpr qsizetype TimeTotalAt = 1177;
inline constexpr qsizetype TimeCountAt = 1181;
inline constexpr qsizetype ScoreLimitAt = 1185;
inline constexpr qsizetype ModeAt = 1187;

static_assert(NamesAt + Admin::MaxPlayers * NameFieldSize == TeamsAt);
static_assert(MapAt + 1 + MapCapacity == TimeTotalAt);
static_assert(ModeAt + 1 == Admin::RefreshBlockSize);

}  // namespace Admin::RefreshBlockLayout
