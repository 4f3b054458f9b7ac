// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/RefreshBlock.h"
#include "demo-server/RefreshBlockEncoder.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <limits>

using Demo::BlockContent;
using Demo::BlockSlot;
using Demo::encodeRefreshBlock;
using Demo::toBytes;

namespace {

// Offsets of the server's layout, written out here on their own so that a
// shared mistake in the decoder and the encoder cannot hide.
constexpr int NamesAt = 0;
// The 32 names take 25 bytes each, a length byte and 24 characters, so the teams start at 32 * 25
// = 800.
constexpr int TeamsAt = 800;
constexpr int ScoresAt = 832;
// Scores are two bytes per slot: 832 + 32 * 2 = 896. The deaths have the same width and end at
// 960.
constexpr int DeathsAt = 896;
constexpr int PingsAt = 960;
constexpr int NumbersAt = 992;
constexpr int IpsAt = 1024;
// Each of the 32 addresses takes four bytes: 1024 + 128 = 1152. Four team scores of two bytes
// follow and end where the map begins.
constexpr int TeamScoresAt = 1152;
constexpr int MapAt = 1160;
// The map is a length byte and 16 characters, which puts the times on odd offsets. That is no
// obstacle here because RawBlock writes them byte by byte.
constexpr int TimeTotalAt = 1177;
constexpr int TimeCountAt = 1181;
constexpr int ScoreLimitAt = 1185;
// The mode is the last byte: offset 1187 in a block of 1188.
constexpr int ModeAt = 1187;

// A block assembled byte by byte at the layout's offsets.
class RawBlock
{
public:
    // Starts with zeros, which does not mean an empty server: team 0 is a valid team, so all 32
    // slots count as occupied until allTeams() says otherwise.
    RawBlock()
        : m_bytes(Admin::RefreshBlockSize, '\0')
    {
    }

    RawBlock &u8(int at, quint8 value)
    {
        m_bytes[at] = char(value);
        return *this;
    }
    // Stores the low byte first, as the layout demands: 0x0102 becomes 02 01. The narrowing to
    // quint8 drops the upper half for the first byte.
    RawBlock &u16(int at, quint16 value) { return u8(at, quint8(value)).u8(at + 1, quint8(value >> 8)); }
    RawBlock &i32(int at, qint32 value)
    {
        // Shifting the unsigned form gives the two's complement bytes for negative values as well:
        // -2 is stored as FE FF FF FF.
        const auto bits = quint32(value);
        for (int k = 0; k < 4; ++k)
            u8(at + k, quint8(bits >> (8 * k)));
        return *this;
    }
    // Copies without a check of its own, so offset and length must stay within the block.
    RawBlock &bytes(int at, QByteArrayView text)
    {
        std::copy(text.begin(), text.end(), m_bytes.begin() + at);
        return *this;
    }
    // A team of 5 or more marks a slot as unoccupied. Tests call this with 255 first and then set
    // the team of the slots they want, since a later call would overwrite those.
    RawBlock &allTeams(quint8 team)
    {
        for (int i = 0; i < Admin::MaxPlayers; ++i)
            u8(TeamsAt + i, team);
        return *this;
    }
    // The length byte and the text are given separately, so a test can claim more or fewer
    // characters than it writes. Slot 1, for example, has its length at 25 and its text from 26.
    RawBlock &name(int slot, quint8 length, QByteArrayView text)
    {
        return u8(NamesAt + 25 * slot, length).bytes(NamesAt + 25 * slot + 1, text);
    }
    RawBlock &ip(int slot, std::array<quint8, 4> address)
    {
        for (int k = 0; k < 4; ++k)
            u8(IpsAt + 4 * slot + k, address[k]);
        return *this;
    }
    RawBlock &map(quint8 length, QByteArrayView text) { return u8(MapAt, length).bytes(MapAt + 1, text); }

    // Lets a RawBlock be passed where bytes are expected. Table rows still convert explicitly,
    // because a row accepts only the exact type of its column.
    operator QByteArray() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

TRefreshBlock toBlock(const QByteArray &bytes)
{
    TRefreshBlock block{};
    // The copy below trusts the size, and the assertion is present only in builds that keep
    // Q_ASSERT. Callers must therefore pass exactly one block.
    Q_ASSERT(bytes.size() == Admin::RefreshBlockSize);
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

// One row as "caption|Score|Deaths|Ping|Team|IP|Number".
QString rowText(const Admin::PlayerRow &row)
{
    return QStringList{row.caption, row.subItems.join(u'|')}.join(u'|');
}

QStringList rowTexts(const Admin::DecodedBlock &decoded)
{
    QStringList texts;
    for (const Admin::PlayerRow &row : decoded.rows)
        texts << rowText(row);
    return texts;
}

// Runs through 26 letters and starts over: 30 letters from 'A' are A to Z and then A to D.
QByteArray letters(int count, char first = 'A')
{
    QByteArray text;
    for (int k = 0; k < count; ++k)
        text += char(first + k % 26);
    return text;
}

}  // namespace

// Tests the decoder and the encoder of the refresh block apart and then together. RawBlock serves
// as the independent reference: the decoder tests feed it blocks built by hand and compare rows
// and labels, while the encoder test compares its bytes with such a block. Only roundTrip() joins
// the two, and it alone could not show an offset that both have wrong.
class TestRefreshBlock final : public QObject
{
    Q_OBJECT

private slots:
    void rows_data();
    void rows();
    void names_data();
    void names();
    void longestNamesStayInsideBlock();
    void labels_data();
    void labels();
    void gameMode_data();
    void gameMode();
    void encoderPutsFieldsAtTheirOffsets();
    void roundTrip();
};

void TestRefreshBlock::rows_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QStringList>("rows");

    QStringList zeroRows;
    for (int i = 0; i < Admin::MaxPlayers; ++i)
        zeroRows << QStringLiteral("|0|0|0|0|0.0.0.0|0");
    QTest::newRow("all zero: 32 empty rows") << QByteArray(RawBlock()) << zeroRows;

    // Teams run from 5 in steps of 8 up to 253 in slot 31, so none is below 5. The names are
    // filled in to show that a name does not make a slot occupied.
    RawBlock noTeam;
    for (int i = 0; i < Admin::MaxPlayers; ++i)
        noTeam.u8(TeamsAt + i, quint8(5 + i * 8)).name(i, 3, "Bob");
    QTest::newRow("all teams 5 or more: no rows") << QByteArray(noTeam) << QStringList();

    // Away from slot 0, so that a wrong stride for any field shows.
    for (int slot : {13, 31}) {
        RawBlock example;
        example.allTeams(255)
            .name(slot, 3, "Ann")
            .u8(TeamsAt + slot, 2)
            .u16(ScoresAt + 2 * slot, 17)
            .u16(DeathsAt + 2 * slot, 4)
            .u8(PingsAt + slot, 95)
            .u8(NumbersAt + slot, 7)
            .ip(slot, {192, 168, 0, 12});
        QTest::addRow("example row in slot %d", slot)
            << QByteArray(example) << QStringList{QStringLiteral("Ann|17|4|95|2|192.168.0.12|7")};
    }

    RawBlock teams;
    teams.allTeams(255);
    // Slots 0, 2, 4, 5 and 7 hold teams below 5, so the names a, c, e, f and h must come out in
    // that order, whatever the team number.
    const QList<quint8> teamBytes = {4, 5, 0, 255, 3, 1, 6, 2};
    for (int i = 0; i < teamBytes.size(); ++i)
        teams.u8(TeamsAt + i, teamBytes[i]).name(i, 1, QByteArray(1, char('a' + i)));
    QTest::newRow("team below 5 kept, 5 and up skipped, slot order kept")
        << QByteArray(teams)
        << QStringList{QStringLiteral("a|0|0|0|4|0.0.0.0|0"), QStringLiteral("c|0|0|0|0|0.0.0.0|0"),
                       QStringLiteral("e|0|0|0|3|0.0.0.0|0"), QStringLiteral("f|0|0|0|1|0.0.0.0|0"),
                       QStringLiteral("h|0|0|0|2|0.0.0.0|0")};

    // 32768 and 65535 would turn negative if read as signed 16-bit values. In slot 1, 0x0102 is
    // 258 and 0x0201 is 513; with the bytes read in the wrong order the two would change places.
    RawBlock wide;
    wide.allTeams(255)
        .u8(TeamsAt + 0, 0)
        .u16(ScoresAt + 0, 65535)
        .u16(DeathsAt + 0, 32768)
        .u8(PingsAt + 0, 255)
        .u8(NumbersAt + 0, 255)
        .ip(0, {255, 255, 255, 255})
        .u8(TeamsAt + 1, 1)
        .u16(ScoresAt + 2, 0x0102)
        .u16(DeathsAt + 2, 0x0201)
        .ip(1, {1, 2, 3, 4});
    QTest::newRow("unsigned fields, little-endian, address in stored order")
        << QByteArray(wide)
        << QStringList{QStringLiteral("|65535|32768|255|0|255.255.255.255|255"),
                       QStringLiteral("|258|513|0|1|1.2.3.4|0")};
}

void TestRefreshBlock::rows()
{
    QFETCH(QByteArray, block);
    QFETCH(QStringList, rows);

    QCOMPARE(rowTexts(Admin::decodeRefreshBlock(toBlock(block))), rows);
}

void TestRefreshBlock::names_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("caption");

    // Just slot 0 is occupied, so each row of this table decodes to one player. The rows work on
    // copies, because name() changes the block it is called on.
    const RawBlock onlySlot0 = RawBlock().allTeams(255).u8(TeamsAt, 0);

    QTest::newRow("length 0 ignores the field's bytes")
        << QByteArray(RawBlock(onlySlot0).name(0, 0, "Ghost")) << QByteArray("") << QString();
    QTest::newRow("length 3 ignores bytes beyond it")
        << QByteArray(RawBlock(onlySlot0).name(0, 3, "AnnXYZ")) << QByteArray("Ann") << QStringLiteral("Ann");
    QTest::newRow("length 24 fills the field")
        << QByteArray(RawBlock(onlySlot0).name(0, 24, letters(24))) << letters(24) << QString::fromLatin1(letters(24));

    // Slot 1's length byte (8) becomes a character of slot 0's name.
    const QByteArray runOn = letters(24) + '\x08' + "abcde";
    // The 30 bytes are 24 letters, the length byte of slot 1 and the first five of its characters.
    // The decoder follows the length byte past the end of the field rather than stopping at 24.
    QTest::newRow("length 30 runs on into the next slot")
        << QByteArray(RawBlock(onlySlot0).name(0, 30, letters(24)).name(1, 8, "abcdefgh")) << runOn
        << QString::fromLatin1(runOn);

    // Windows-1252 shows 0x80 as the euro sign and 0x9F as a Y with diaeresis, where Latin-1 would
    // have control characters. 0x81 has no character there and maps to the code point of the same
    // number.
    QTest::newRow("bytes shown as Windows-1252, kept raw")
        << QByteArray(RawBlock(onlySlot0).name(0, 6, "\x80\xE9\x9F\x81 \xFF")) << QByteArray("\x80\xE9\x9F\x81 \xFF")
        << QStringLiteral(u"\u20AC\u00E9\u0178\u0081 \u00FF");

    // The size 4 is spelled out because the text contains a zero byte, at which a plain C string
    // would end.
    QTest::newRow("bytes 0, CR and LF kept") << QByteArray(RawBlock(onlySlot0).name(0, 4, QByteArrayView("a\0\r\n", 4)))
                                             << QByteArray("a\0\r\n", 4) << QString::fromLatin1("a\0\r\n", 4);
}

void TestRefreshBlock::names()
{
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, name);
    QFETCH(QString, caption);

    const Admin::DecodedBlock decoded = Admin::decodeRefreshBlock(toBlock(block));
    // Checked before the indexing below, which needs at least one row.
    QCOMPARE(decoded.rows.size(), 1);
    QCOMPARE(decoded.rows[0].name, name);
    QCOMPARE(decoded.rows[0].caption, caption);
}

void TestRefreshBlock::longestNamesStayInsideBlock()
{
    // Every length byte 255 and every slot occupied: the last slot's name runs
    // through the team, score, death, ping and number fields into the
    // addresses and ends at byte 1030.
    RawBlock block;
    // The pattern repeats after 251 bytes, which no distance between two slots is a multiple of,
    // so a name read from the wrong start differs from the expected one.
    for (int at = 0; at < Admin::RefreshBlockSize; ++at)
        block.u8(at, quint8(at % 251));
    block.allTeams(4);
    // Has to come after the fill, which would otherwise overwrite the length bytes; the same holds
    // for the teams above.
    for (int i = 0; i < Admin::MaxPlayers; ++i)
        block.u8(NamesAt + 25 * i, 255);
    const QByteArray bytes = block;

    const Admin::DecodedBlock decoded = Admin::decodeRefreshBlock(toBlock(bytes));
    QCOMPARE(decoded.rows.size(), Admin::MaxPlayers);
    // Slot 31 starts its text at 25 * 31 + 1 = 776, and 255 bytes from there end at 1030, still
    // inside the 1188 of the block.
    for (int i = 0; i < Admin::MaxPlayers; ++i)
        QCOMPARE(decoded.rows[i].name, bytes.mid(25 * i + 1, 255));
    QCOMPARE(decoded.rows[31].name.back(), bytes[1030]);
}

void TestRefreshBlock::labels_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("map");
    QTest::addColumn<QStringList>("teams");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("limit");

    const QStringList zeroTeams = {QStringLiteral("Alpha: 0"), QStringLiteral("Bravo: 0"), QStringLiteral("Charlie: 0"),
                                   QStringLiteral("Delta: 0")};

    QTest::newRow("all zero") << QByteArray(RawBlock()) << QStringLiteral("Map: ") << zeroTeams
                              << QStringLiteral("Time: 0/0") << QStringLiteral("Score Limit: 0");
    // Labels do not depend on players. The score at TeamScoresAt + 4 is the third one, so it
    // belongs to Charlie; 7200 and 36000 seconds are shown as 2 and 10 hours.
    QTest::newRow("no occupied slot still sets every label")
        << QByteArray(RawBlock()
                          .allTeams(255)
                          .map(4, "dust")
                          .u16(TeamScoresAt + 4, 9)
                          .i32(TimeCountAt, 7200)
                          .i32(TimeTotalAt, 36000)
                          .u16(ScoreLimitAt, 30))
        << QStringLiteral("Map: dust")
        << QStringList{QStringLiteral("Alpha: 0"), QStringLiteral("Bravo: 0"), QStringLiteral("Charlie: 9"),
                       QStringLiteral("Delta: 0")}
        << QStringLiteral("Time: 2/10") << QStringLiteral("Score Limit: 30");

    QTest::newRow("map length 0 ignores the field")
        << QByteArray(RawBlock().map(0, "arena")) << QStringLiteral("Map: ") << zeroTeams << QStringLiteral("Time: 0/0")
        << QStringLiteral("Score Limit: 0");
    // 16 is the capacity of the map field. Unlike a player name, a map with a greater length is
    // held to its field, as the next row expects.
    QTest::newRow("map length 16 fills the field")
        << QByteArray(RawBlock().map(16, letters(16))) << QStringLiteral("Map: ABCDEFGHIJKLMNOP") << zeroTeams
        << QStringLiteral("Time: 0/0") << QStringLiteral("Score Limit: 0");
    // The bytes after the map (the time fields) must not show.
    QTest::newRow("map length 200 stops at the field's end")
        << QByteArray(RawBlock().map(200, letters(16)).i32(TimeTotalAt, 0x41414141))
        << QStringLiteral("Map: ABCDEFGHIJKLMNOP") << zeroTeams << QStringLiteral("Time: 0/304109")
        << QStringLiteral("Score Limit: 0");
    // 0x85 is the ellipsis in Windows-1252 but a control character in Latin-1, so this row tells
    // the two decodings apart.
    QTest::newRow("map in Windows-1252") << QByteArray(RawBlock().map(5, "Caf\xE9\x85"))
                                         << QStringLiteral(u"Map: Caf\u00E9\u2026") << zeroTeams
                                         << QStringLiteral("Time: 0/0") << QStringLiteral("Score Limit: 0");

    QTest::newRow("team scores in order, unsigned")
        << QByteArray(RawBlock()
                          .u16(TeamScoresAt, 1)
                          .u16(TeamScoresAt + 2, 258)
                          .u16(TeamScoresAt + 4, 32768)
                          .u16(TeamScoresAt + 6, 65535))
        << QStringLiteral("Map: ")
        << QStringList{QStringLiteral("Alpha: 1"), QStringLiteral("Bravo: 258"), QStringLiteral("Charlie: 32768"),
                       QStringLiteral("Delta: 65535")}
        << QStringLiteral("Time: 0/0") << QStringLiteral("Score Limit: 0");

    struct TimeCase
    {
        const char *name;
        // The count is stored after the total in the block but shown before the slash.
        qint32 count;
        qint32 total;
        const char *shown;
    };
    // Hours come from a division by 3600 that drops the fraction toward zero: -3599 gives 0 and
    // -7199 gives -1, where rounding down would give -1 and -2. 0x01020304 is 16909060, which
    // gives 4696.
    const TimeCase times[] = {
        {"time just under an hour either way shows 0", -3599, 3599, "Time: 0/0"},
        {"time of minus one hour", -3600, -7199, "Time: -1/-1"},
        {"time count before the slash, total after", 3600, 7200, "Time: 1/2"},
        {"time at the 32-bit extremes", std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(),
         "Time: -596523/596523"},
        {"time with every byte in use", 0x01020304, -0x01020304, "Time: 4696/-4696"},
    };
    for (const TimeCase &c : times) {
        QTest::newRow(c.name) << QByteArray(RawBlock().i32(TimeCountAt, c.count).i32(TimeTotalAt, c.total))
                              << QStringLiteral("Map: ") << zeroTeams << QString::fromLatin1(c.shown)
                              << QStringLiteral("Score Limit: 0");
    }

    QTest::newRow("score limit unsigned")
        << QByteArray(RawBlock().u16(ScoreLimitAt, 65535)) << QStringLiteral("Map: ") << zeroTeams
        << QStringLiteral("Time: 0/0") << QStringLiteral("Score Limit: 65535");
    // 0x0100 is stored as 00 01; read in the wrong order it would show 1 instead of 256.
    QTest::newRow("score limit little-endian")
        << QByteArray(RawBlock().u16(ScoreLimitAt, 0x0100)) << QStringLiteral("Map: ") << zeroTeams
        << QStringLiteral("Time: 0/0") << QStringLiteral("Score Limit: 256");
}

void TestRefreshBlock::labels()
{
    QFETCH(QByteArray, block);
    QFETCH(QString, map);
    QFETCH(QStringList, teams);
    QFETCH(QString, time);
    QFETCH(QString, limit);

    const Admin::DecodedBlock decoded = Admin::decodeRefreshBlock(toBlock(block));
    QCOMPARE(decoded.mapName, map);
    // The four labels are copied into a QStringList so that one comparison covers their number,
    // order and text.
    QCOMPARE(QStringList(decoded.teamScores.begin(), decoded.teamScores.end()), teams);
    QCOMPARE(decoded.time, time);
    QCOMPARE(decoded.limit, limit);
}

void TestRefreshBlock::gameMode_data()
{
    QTest::addColumn<quint8>("mode");
    QTest::addColumn<QString>("caption");  // null: the label keeps its text

    QTest::newRow("0") << quint8(0) << QStringLiteral("Game Mode: DM");
    QTest::newRow("1") << quint8(1) << QStringLiteral("Game Mode: PM");
    QTest::newRow("2") << quint8(2) << QStringLiteral("Game Mode: TM");
    QTest::newRow("3") << quint8(3) << QStringLiteral("Game Mode: CTF");
    QTest::newRow("4") << quint8(4) << QStringLiteral("Game Mode: RM");
    QTest::newRow("5") << quint8(5) << QStringLiteral("Game Mode: INF");
    // A null caption says that the decoder must return no mode at all, which is different from
    // returning an empty text.
    QTest::newRow("6 unknown") << quint8(6) << QString();
    QTest::newRow("255 unknown") << quint8(255) << QString();
}

void TestRefreshBlock::gameMode()
{
    QFETCH(quint8, mode);
    QFETCH(QString, caption);

    const Admin::DecodedBlock decoded = Admin::decodeRefreshBlock(toBlock(RawBlock().u8(ModeAt, mode)));
    // Tests for null, not for empty, to tell whether a caption is expected; the next comparison
    // then holds for both cases, since a missing mode falls back to a null string.
    QCOMPARE(decoded.gameMode.has_value(), !caption.isNull());
    QCOMPARE(decoded.gameMode.value_or(QString()), caption);
}

void TestRefreshBlock::encoderPutsFieldsAtTheirOffsets()
{
    BlockContent content;
    content.players[0] = {
        .name = "Ann", .team = 2, .score = 17, .deaths = 4, .ping = 95, .number = 7, .ip = {192, 168, 0, 12}};
    // An explicit nameLength goes into the block as it is, here 200, while the 30 letters are cut
    // to the 24 that fit. For slot 0 it is left out, and the length follows the name.
    content.players[31] = {.name = letters(30),
                           .nameLength = 200,
                           .team = 4,
                           .score = 0xBEEF,
                           .deaths = 0xCAFE,
                           .ping = 1,
                           .number = 32,
                           .ip = {10, 0, 0, 9}};
    content.teamScores = {1, 2, 3, 0xABCD};
    // 20 letters for a field of 16: the encoder must cut the text and store 16 as its length.
    content.map = letters(20, 'a');
    content.timeTotal = -2;
    content.timeCount = 0x12345678;
    content.scoreLimit = 0x0102;
    content.mode = 3;

    RawBlock expected;
    // Slots the content leaves alone must be written as unoccupied with team 255, not as zeros,
    // which would decode as 30 nameless players.
    expected.allTeams(255)
        .name(0, 3, "Ann")
        .u8(TeamsAt, 2)
        .u16(ScoresAt, 17)
        .u16(DeathsAt, 4)
        .u8(PingsAt, 95)
        .u8(NumbersAt, 7)
        .ip(0, {192, 168, 0, 12})
        .name(31, 200, letters(24))
        .u8(TeamsAt + 31, 4)
        .u16(ScoresAt + 62, 0xBEEF)
        .u16(DeathsAt + 62, 0xCAFE)
        .u8(PingsAt + 31, 1)
        .u8(NumbersAt + 31, 32)
        .ip(31, {10, 0, 0, 9})
        .u16(TeamScoresAt, 1)
        .u16(TeamScoresAt + 2, 2)
        .u16(TeamScoresAt + 4, 3)
        .u16(TeamScoresAt + 6, 0xABCD)
        .map(16, letters(16, 'a'))
        .i32(TimeTotalAt, -2)
        .i32(TimeCountAt, 0x12345678)
        .u16(ScoreLimitAt, 0x0102)
        .u8(ModeAt, 3);

    // Comparing the whole block also catches bytes written where nothing belongs, such as letters
    // past the end of a name.
    QCOMPARE(toBytes(encodeRefreshBlock(content)), QByteArray(expected));
}

void TestRefreshBlock::roundTrip()
{
    // A full server: every slot occupied with values that differ per slot.
    BlockContent content;
    for (int i = 0; i < Admin::MaxPlayers; ++i) {
        // Each formula stays within its field up to slot 31: the ping reaches 248 and the score
        // 31007. Deaths near 65535 check the unsigned reading again, and i % 5 keeps every team
        // below 5.
        content.players[i] = {
            .name = QByteArray("Player ") + QByteArray::number(i) + (i % 2 ? "\xE9" : ""),
            .team = quint8(i % 5),
            .score = quint16(1000 * i + 7),
            .deaths = quint16(65535 - i),
            .ping = quint8(8 * i),
            .number = quint8(i + 1),
            .ip = {quint8(10 + i), quint8(i), 255, quint8(200 - i)},
        };
    }
    // A name longer than the field is cut to it.
    content.players[5].name = letters(30);
    content.teamScores = {11, 22, 33, 44};
    content.map = "ctf_harbour";
    content.timeTotal = 5 * 3600;
    // The 59 extra seconds must disappear in the display: 10859 / 3600 gives 3.
    content.timeCount = 3 * 3600 + 59;
    content.scoreLimit = 50;
    content.mode = 5;

    const Admin::DecodedBlock decoded = Admin::decodeRefreshBlock(encodeRefreshBlock(content));

    QCOMPARE(decoded.rows.size(), Admin::MaxPlayers);
    for (int i = 0; i < Admin::MaxPlayers; ++i) {
        const BlockSlot &p = content.players[i];
        const Admin::PlayerRow &row = decoded.rows[i];
        QCOMPARE(row.name, p.name.left(24));
        // Latin-1 suffices for the expected caption because the only byte beyond ASCII in these
        // names, 0xE9, is the same letter in Windows-1252.
        QCOMPARE(row.caption, QString::fromLatin1(p.name.left(24)));
        // The columns follow the display and not the block: the team comes after the ping, though
        // its bytes are stored ahead of the scores.
        QCOMPARE(row.subItems,
                 (QStringList{QString::number(p.score), QString::number(p.deaths), QString::number(p.ping),
                              QString::number(p.team),
                              QStringLiteral("%1.%2.%3.%4").arg(p.ip[0]).arg(p.ip[1]).arg(p.ip[2]).arg(p.ip[3]),
                              QString::number(p.number)}));
    }
    QCOMPARE(decoded.mapName, QStringLiteral("Map: ctf_harbour"));
    QCOMPARE(decoded.teamScores[3], QStringLiteral("Delta: 44"));
    QCOMPARE(decoded.time, QStringLiteral("Time: 3/5"));
    QCOMPARE(decoded.limit, QStringLiteral("Score Limit: 50"));
    QCOMPARE(decoded.gameMode.value_or(QString()), QStringLiteral("Game Mode: INF"));
}

QTEST_APPLESS_MAIN(TestRefreshBlock)

#include "tst_refresh_block.moc"
