#include "admin/RefreshBlock.h"

#include "admin/RefreshBlockLayout.h"
#include "text/Cp1252.h"

#include <algorithm>

namespace {

using namespace RefreshBlockLayout;

// Slots with a team byte from here up are empty.
constexpr unsigned FirstEmptyTeam = 5;
constexpr int SecondsPerHour = 3600;

// A name may run on past its field (length byte up to 255), but even the
// last slot's cannot leave the block.
static_assert(NamesAt + NameFieldSize * (Admin::MaxPlayers - 1) + 1 + 255 <= Admin::RefreshBlockSize);

unsigned byteAt(const TRefreshBlock &block, qsizetype at)
{
    return static_cast<unsigned char>(block[at]);
}

quint16 u16At(const TRefreshBlock &block, qsizetype at)
{
    return quint16(byteAt(block, at) | byteAt(block, at + 1) << 8);
}

qint32 i32At(const TRefreshBlock &block, qsizetype at)
{
    const quint32 bits = quint32(byteAt(block, at)) | quint32(byteAt(block, at + 1)) << 8
                         | quint32(byteAt(block, at + 2)) << 16 | quint32(byteAt(block, at + 3)) << 24;
    // Two's complement by definition since C++20, so this cast is exact.
    return static_cast<qint32>(bits);
}

QByteArrayView bytesAt(const TRefreshBlock &block, qsizetype at, qsizetype count)
{
    return QByteArrayView(block.data() + at, count);
}

} // namespace

Admin::DecodedBlock Admin::decodeRefreshBlock(const TRefreshBlock &block)
{
    DecodedBlock decoded;

    for (int i = 0; i < MaxPlayers; ++i) {
        const unsigned team = byteAt(block, TeamsAt + i);
        if (team >= FirstEmptyTeam)
            continue;

        const qsizetype nameAt = NamesAt + NameFieldSize * i;
        const qsizetype nameLength = byteAt(block, nameAt);

        PlayerRow row;
        row.name = bytesAt(block, nameAt + 1, nameLength).toByteArray();
        row.caption = Cp1252::toText(row.name);

        const qsizetype ipAt = IpsAt + 4 * i;
        row.subItems = {
            QString::number(u16At(block, ScoresAt + 2 * i)),
            QString::number(u16At(block, DeathsAt + 2 * i)),
            QString::number(byteAt(block, PingsAt + i)),
            QString::number(team),
            QStringLiteral("%1.%2.%3.%4")
                .arg(byteAt(block, ipAt))
                .arg(byteAt(block, ipAt + 1))
                .arg(byteAt(block, ipAt + 2))
                .arg(byteAt(block, ipAt + 3)),
            QString::number(byteAt(block, NumbersAt + i)),
        };
        decoded.rows.append(std::move(row));
    }

    const qsizetype mapLength = std::min<qsizetype>(byteAt(block, MapAt), MapCapacity);
    decoded.mapName = QStringLiteral("Map: ") + Cp1252::toText(bytesAt(block, MapAt + 1, mapLength));

    for (int t = 0; t < 4; ++t)
        decoded.teamScores[t] = QLatin1String(TeamNames[t]) + QStringLiteral(": ")
                                + QString::number(u16At(block, TeamScoresAt + 2 * t));

    // Integer division truncates toward zero: -3599 s is still hour 0.
    decoded.time = QStringLiteral("Time: %1/%2")
                       .arg(i32At(block, TimeCountAt) / SecondsPerHour)
                       .arg(i32At(block, TimeTotalAt) / SecondsPerHour);

    decoded.limit = QStringLiteral("Score Limit: ") + QString::number(u16At(block, ScoreLimitAt));

    const unsigned mode = byteAt(block, ModeAt);
    if (mode < GameModeNames.size())
        decoded.gameMode = QStringLiteral("Game Mode: ") + QLatin1String(GameModeNames[mode]);

    return decoded;
}
