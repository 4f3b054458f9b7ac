// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StatusText.h"

#include "text/ControlPictures.h"
#include "text/Cp1252.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <array>

namespace Cli {

namespace {

// The captions of the console's player list, left to right.
const std::array<QString, 7> ColumnCaptions = {
    QStringLiteral("Player Name"), QStringLiteral("Score"), QStringLiteral("Deaths"), QStringLiteral("Ping"),
    QStringLiteral("Team"),        QStringLiteral("IP"),    QStringLiteral("Number"),
};
constexpr int ColumnGap = 2;

constexpr unsigned char Delete = 0x7F;
constexpr unsigned char FirstC1 = 0x80;
constexpr unsigned char LastC1 = 0x9F;
constexpr unsigned char Utf8C1Lead = 0xC2;

// What the window's game-mode label reads until a block names a mode.
const QString UnnamedGameMode = QStringLiteral("Game Mode:");

// Pads each cell but the last to its column's width plus the gap, so that no line ends in padding.
// The widths must already cover the cells: a cell of 4 in a column of 6 gets 6 - 4 + 2 = 4 spaces.
QString tableLine(const QStringList &cells, const std::array<qsizetype, 7> &widths)
{
    QString line;
    for (qsizetype c = 0; c < cells.size(); ++c) {
        line += cells[c];
        if (c + 1 < cells.size())
            line += QString(widths[c] - cells[c].size() + ColumnGap, u' ');
    }
    return line + u'\n';
}

// A JSON string with Qt's escaping; objects are written by hand so that
// their keys keep a reading order rather than QJsonObject's sorted one. Qt
// escapes the C0 controls only; DEL and the C1 controls, which a terminal
// acts on as well, are escaped here too (the same value to any JSON reader).
QByteArray jsonString(const QString &text)
{
    // QJsonDocument is built from an array or an object, not from a bare string, so the text goes
    // in as the one item of an array: ["a"] without its first and last byte is "a", quotes kept.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    const QByteArrayView utf8 = QByteArrayView(array).sliced(1, array.size() - 2);  // without the [ ]
    QByteArray out;
    out.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // At the last byte next is 0, which lies outside the C1 range, so nothing is read past the
        // end.
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        // In UTF-8 a byte below 0x80 is a character by itself, so this can't be the middle of a
        // longer one.
        if (byte == Delete) {
            out += "\\u007f";
        } else if (byte == Utf8C1Lead && next >= FirstC1 && next <= LastC1) {
            // U+0080..U+00BF are C2 80..C2 BF in UTF-8: the second byte is the code.
            out += "\\u00" + QByteArray::number(next, 16);
            ++i;
        } else {
            out += char(byte);
        }
    }
    return out;
}

// The key is written without escaping, so it must need none; the value must be finished JSON
// already, quotes included if it is a string.
QByteArray jsonField(const char *key, const QByteArray &value)
{
    return '"' + QByteArray(key) + "\":" + value;
}

QByteArray jsonNumber(qint64 value)
{
    return QByteArray::number(value);
}

// Fields keep the order of the list; an empty list gives {}.
QByteArray jsonObject(const QList<QByteArray> &fields)
{
    return '{' + fields.join(',') + '}';
}

QByteArray jsonArray(const QList<QByteArray> &items)
{
    return '[' + items.join(',') + ']';
}

}  // namespace

QByteArray jsonText(const QString &text)
{
    return jsonString(text);
}

// The captions go in as the first row, so that they count towards the widths like any player's
// cells. Lines are built only after all the rows are gathered, since a long name in the last row
// widens the column for the first.
QString statusTable(const TRefreshBlock &block)
{
    const Admin::DecodedBlock decoded = Admin::decodeRefreshBlock(block);

    QList<QStringList> rows;
    rows.append(QStringList(ColumnCaptions.begin(), ColumnCaptions.end()));
    // The caption is the first cell and the subItems follow it; together they must not exceed
    // seven, the size of widths.
    for (const Admin::PlayerRow &row : decoded.rows)
        rows.append(QStringList{Text::visibleControls(row.caption)} + row.subItems);

    // Each width starts at 0 and grows to the longest cell: "Ping" over "85" and "12345" gives 5.
    std::array<qsizetype, 7> widths{};
    for (const QStringList &row : std::as_const(rows)) {
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }

    QString text;
    for (const QStringList &row : std::as_const(rows))
        text += tableLine(row, widths);
    text += u'\n';
    // A block that names no mode still gets its line, so the number of labels stays the same.
    const QStringList labels = {
        Text::visibleControls(decoded.mapName),
        decoded.teamScores[0],
        decoded.teamScores[1],
        decoded.teamScores[2],
        decoded.teamScores[3],
        decoded.time,
        decoded.limit,
        decoded.gameMode.value_or(UnnamedGameMode),
    };
    for (const QString &label : labels)
        text += label + u'\n';
    return text;
}

// Works from the stored values, not from the decoded texts that statusTable prints, so that
// scores, times and the mode stay JSON numbers.
QByteArray statusJson(const TRefreshBlock &block, const QString &server, const QString &heldAt)
{
    const Admin::BlockValues values = Admin::readRefreshBlock(block);

    QList<QByteArray> players;
    for (const Admin::PlayerValues &player : values.players) {
        players.append(jsonObject({
            jsonField("name", jsonString(Text::Cp1252::toText(player.name))),
            jsonField("score", jsonNumber(player.score)),
            jsonField("deaths", jsonNumber(player.deaths)),
            jsonField("ping", jsonNumber(player.ping)),
            jsonField("team", jsonNumber(player.team)),
            jsonField("ip", jsonString(Admin::ipText(player.ip))),
            jsonField("number", jsonNumber(player.number)),
        }));
    }

    QList<QByteArray> teamScores;
    for (const quint16 score : values.teamScores)
        teamScores.append(jsonNumber(score));

    // The mode comes from the block and may lie past the end of the names, so it is checked before
    // it is used as an index. The null is a bare word, not a string, and the number itself still
    // goes out under "mode".
    const QByteArray modeName = values.mode < Admin::GameModeNames.size()
        ? jsonString(QLatin1String(Admin::GameModeNames[values.mode]))
        : QByteArrayLiteral("null");

    QList<QByteArray> fields;
    if (!server.isEmpty())
        fields.append(jsonField("server", jsonString(server)));
    fields.append({
        jsonField("players", jsonArray(players)),
        jsonField("teamScores", jsonArray(teamScores)),
        jsonField("map", jsonString(Text::Cp1252::toText(values.map))),
        jsonField("timeCount", jsonNumber(values.timeCount)),
        jsonField("timeTotal", jsonNumber(values.timeTotal)),
        jsonField("scoreLimit", jsonNumber(values.scoreLimit)),
        jsonField("mode", jsonNumber(values.mode)),
        jsonField("modeName", modeName),
    });
    // A block that is not held gets neither key: "stale" is never written as false.
    if (!heldAt.isEmpty())
        fields.append({jsonField("stale", "true"), jsonField("time", jsonString(heldAt))});
    return jsonObject(fields) + '\n';
}

}  // namespace Cli
