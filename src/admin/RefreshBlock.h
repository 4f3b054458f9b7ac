// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace Admin {

// The status block that follows every "REFRESH" line from the server: 1188
// bytes, fields stored one after another for all 32 slots, little-endian,
// no header and no checksum.
inline constexpr qsizetype RefreshBlockSize = 1188;
inline constexpr int MaxPlayers = 32;

}  // namespace Admin

using TRefreshBlock = std::array<char, Admin::RefreshBlockSize>;

namespace Admin {

// The game modes by their number in the block; other numbers name none.
inline constexpr std::array<const char *, 6> GameModeNames = {"DM", "PM", "TM", "CTF", "RM", "INF"};

// The four teams by their number in the block.
inline constexpr std::array<const char *, 4> TeamNames = {"Alpha", "Bravo", "Charlie", "Delta"};

// The block's values as stored, for those who want numbers rather than the
// window's texts. Only occupied slots (team below 5), in slot order.
struct PlayerValues
{
    QByteArray name;  // the length byte's count of bytes, run on past the field if need be
    quint8 team = 0;
    quint16 score = 0;
    quint16 deaths = 0;
    quint8 ping = 0;
    quint8 number = 0;
    std::array<quint8, 4> ip{};  // in text order
};

struct BlockValues
{
    QList<PlayerValues> players;
    std::array<quint16, 4> teamScores{};  // Alpha, Bravo, Charlie, Delta
    QByteArray map;                       // at most the field's 16 bytes
    qint32 timeCount = 0;                 // seconds
    qint32 timeTotal = 0;                 // seconds
    quint16 scoreLimit = 0;
    quint8 mode = 0;  // GameModeNames names 0 to 5
};

BlockValues readRefreshBlock(const TRefreshBlock &block);

// Dotted decimal, the first stored byte first: "192.168.0.12".
QString ipText(const std::array<quint8, 4> &ip);

struct PlayerRow
{
    QByteArray name;       // the name's bytes exactly as the server sent them
    QString caption;       // the name as shown (Windows-1252)
    QStringList subItems;  // Score, Deaths, Ping, Team, IP, Number
};

struct DecodedBlock
{
    QList<PlayerRow> rows;              // slot order, slots with team >= 5 left out
    QString mapName;                    // "Map: ..."
    std::array<QString, 4> teamScores;  // "Alpha: n", "Bravo: n", "Charlie: n", "Delta: n"
    QString time;                       // "Time: count/total" in hours
    QString limit;                      // "Score Limit: n"
    std::optional<QString> gameMode;    // only for modes 0 to 5; otherwise the label keeps its text
};

// The texts the window shows for a block.
DecodedBlock decodeRefreshBlock(const TRefreshBlock &block);

}  // namespace Admin
