// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/RefreshBlock.h"

#include "admin/RefreshBlockLayout.h"
#include "text/Cp1252.h"

#include <algorithm>

namespace {

using namespace Admin::RefreshBlockLayout;

// Slots with a team byte from here up are empty.
constexpr unsigned FirstEmptyTeam = 5;
constexpr int SecondsPerHour = 3600;

// A name may run on past its field (length byte up to 255), but even the
// last slot's cannot leave the block.
static_assert(NamesAt + NameFieldSize * (Admin::MaxPlayers - 1) + 1 + 255 <= Admin::RefreshBlockSize);

// Goes through unsigned char because plain char may be signed: a byte FF would otherwise widen to
// 4294967295 instead of 255 and spoil lengths, team checks and the shifts below.
unsigned byteAt(const TRefreshBlock &block, qsizetype at)
{
    return static_cast<unsigned char>(block[at]);
}

quint16 u16At(const TRefreshBlock &block, qsizetype at)
{
    // Low byte first: 2C 01 is 0x2C + 0x01 * 256 = 300.
    return quint16(byteAt(block, at) | byteAt(block, at + 1) << 8);
}

qint32 i32At(const TRefreshBlock &block, qsizetype at)
{
    // Low byte first again: 10 0E 00 00 gives 3600, and four FF bytes give -1.
    const quint32 bits = quint32(byteAt(block, at)) | quint32(byteAt(block, at + 1)) << 8
        | quint32(byteAt(block, at + 2)) << 16 | quint32(byteAt(block, at + 3)) << 24;
    // Two's complement by definition since C++20, so this cast is exact.
    return static_cast<qint32>(bits);
}

QByteArrayView bytesAt(const TRefreshBlock &block, qsizetype at, qsizetype count)
{
    // The view points into the block and owns nothing. Callers copy it with toByteArray(), so the
    // values stay good when the block is overwritten.
    return QByteArrayView(block.data() + at, count);
}

}  // namespace

Admin::BlockValues Admin::readRefreshBlock(const TRefreshBlock &block)
{
    BlockValues values;

    // Empty slots are skipped, so a position in players is not a slot index: with only slots 0 and
    // 2 in use, slot 2 becomes players[1].
    for (int i = 0; i < MaxPlayers; ++i) {
        const unsigned team = byteAt(block, TeamsAt + i);
        if (team >= FirstEmptyTeam)
            continue;

        // Each field has an array of its own in the block, indexed by slot. A name field starts
        // with its length byte and the characters follow. That length is used uncapped, so a long
        // name reads on into the bytes after its field.
        const qsizetype nameAt = NamesAt + NameFieldSize * i;
        const qsizetype ipAt = IpsAt + 4 * i;
        values.players.append({
            .name = bytesAt(block, nameAt + 1, byteAt(block, nameAt)).toByteArray(),
            .team = quint8(team),
            .score = u16At(block, ScoresAt + 2 * i),
            .deaths = u16At(block, DeathsAt + 2 * i),
            .ping = quint8(byteAt(block, PingsAt + i)),
            .number = quint8(byteAt(block, NumbersAt + i)),
            .ip = {quint8(byteAt(block, ipAt)), quint8(byteAt(block, ipAt + 1)), quint8(byteAt(block, ipAt + 2)),
                   quint8(byteAt(block, ipAt + 3))},
        });
    }

    for (int t = 0; t < 4; ++t)
        values.teamScores[t] = u16At(block, TeamScoresAt + 2 * t);
    // Unlike a player's name, the map name is cut at its field: a length byte of 255 still yields
    // only MapCapacity bytes.
    const qsizetype mapLength = std::min<qsizetype>(byteAt(block, MapAt), MapCapacity);
    values.map = bytesAt(block, MapAt + 1, mapLength).toByteArray();
    values.timeCount = i32At(block, TimeCountAt);
    values.timeTotal = i32At(block, TimeTotalAt);
    values.scoreLimit = u16At(block, ScoreLimitAt);
    values.mode = quint8(byteAt(block, ModeAt));
    return values;
}

QString Admin::ipText(const std::array<quint8, 4> &ip)
{
    return QStringLiteral("%1.%2.%3.%4").arg(uint(ip[0])).arg(uint(ip[1])).arg(uint(ip[2])).arg(uint(ip[3]));
}

Admin::DecodedBlock Admin::decodeRefreshBlock(const TRefreshBlock &block)
{
    const BlockValues values = readRefreshBlock(block);
    DecodedBlock decoded;

    for (const PlayerValues &player : values.players) {
        PlayerRow row;
        // The raw bytes are kept beside the converted caption, since commands that name a player
        // need the name as the block gave it.
        row.name = player.name;
        row.caption = Text::Cp1252::toText(player.name);
        // The texts carry no labels, so their position alone tells them apart. The order differs
        // from that of PlayerValues: team comes after ping, and number comes last.
        row.subItems = {
            QString::number(player.score),
            QString::number(player.deaths),
            QString::number(player.ping),
            QString::number(player.team),
            ipText(player.ip),
            QString::number(player.number),
        };
        decoded.rows.append(std::move(row));
    }

    decoded.mapName = QStringLiteral("Map: ") + Text::Cp1252::toText(values.map);

    for (int t = 0; t < 4; ++t)
        decoded.teamScores[t] =
            QLatin1String(TeamNames[t]) + QStringLiteral(": ") + QString::number(values.teamScores[t]);

    // Integer division truncates toward zero: -3599 s is still hour 0.
    decoded.time =
        QStringLiteral("Time: %1/%2").arg(values.timeCount / SecondsPerHour).arg(values.timeTotal / SecondsPerHour);

    decoded.limit = QStringLiteral("Score Limit: ") + QString::number(values.scoreLimit);

    // The mode byte can be anything up to 255, so it is checked before it indexes the table. A
    // mode beyond the table leaves gameMode as it was constructed.
    if (values.mode < GameModeNames.size())
        decoded.gameMode = QStringLiteral("Game Mode: ") + QLatin1String(GameModeNames[values.mode]);

    return decoded;
}
