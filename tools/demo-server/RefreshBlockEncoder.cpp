// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo-server/RefreshBlockEncoder.h"

#include "admin/RefreshBlockLayout.h"

#include <algorithm>

namespace Demo {

namespace {

using namespace Admin::RefreshBlockLayout;

void putByte(TRefreshBlock &block, qsizetype at, quint8 value)
{
    block[at] = static_cast<char>(value);
}

// Low byte goes first whatever the host's byte order: 300 (0x012C) is stored as 2C 01.
void putU16(TRefreshBlock &block, qsizetype at, quint16 value)
{
    putByte(block, at, quint8(value));
    putByte(block, at + 1, quint8(value >> 8));
}

void putI32(TRefreshBlock &block, qsizetype at, qint32 value)
{
    // The shifts work on the unsigned bit pattern, so a negative value keeps its two's complement
    // bytes: -2 becomes FE FF FF FF.
    const auto bits = static_cast<quint32>(value);
    for (int k = 0; k < 4; ++k)
        putByte(block, at + k, quint8(bits >> (8 * k)));
}

// Writes a length byte and up to capacity bytes of text after it.
void putText(TRefreshBlock &block, qsizetype at, qsizetype capacity, const QByteArray &text,
             std::optional<quint8> length)
{
    // The cap keeps a long text from overwriting the field behind it; capacity does not count the
    // length byte.
    const qsizetype stored = std::min(text.size(), capacity);
    putByte(block, at, length.value_or(quint8(stored)));
    std::copy_n(text.constData(), stored, block.begin() + at + 1);
}

}  // namespace

TRefreshBlock encodeRefreshBlock(const BlockContent &content)
{
    // Zeroed first because putText leaves the bytes after a short text untouched.
    TRefreshBlock block{};

    // Each kind of value has its own array, indexed by slot: player 3 has its score at ScoresAt +
    // 6 and its address at IpsAt + 12.
    for (int i = 0; i < Admin::MaxPlayers; ++i) {
        const BlockSlot &slot = content.players[i];
        putText(block, NameFieldSize * i, BlockNameCapacity, slot.name, slot.nameLength);
        putByte(block, TeamsAt + i, slot.team);
        putU16(block, ScoresAt + 2 * i, slot.score);
        putU16(block, DeathsAt + 2 * i, slot.deaths);
        putByte(block, PingsAt + i, slot.ping);
        putByte(block, NumbersAt + i, slot.number);
        for (int k = 0; k < 4; ++k)
            putByte(block, IpsAt + 4 * i + k, slot.ip[k]);
    }

    for (int t = 0; t < 4; ++t)
        putU16(block, TeamScoresAt + 2 * t, content.teamScores[t]);
    putText(block, MapAt, BlockMapCapacity, content.map, content.mapLength);
    putI32(block, TimeTotalAt, content.timeTotal);
    putI32(block, TimeCountAt, content.timeCount);
    putU16(block, ScoreLimitAt, content.scoreLimit);
    putByte(block, ModeAt, content.mode);
    return block;
}

QByteArray toBytes(const TRefreshBlock &block)
{
    // The explicit size keeps zero bytes inside the block from ending the copy early.
    return QByteArray(block.data(), block.size());
}

}  // namespace Demo
