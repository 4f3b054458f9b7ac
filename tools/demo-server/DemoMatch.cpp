// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo-server/DemoMatch.h"

#include <algorithm>
#include <iterator>

namespace Demo {

namespace {

// How often, per step, something worth a console line happens. At the default
// step of one second this prints a line every two seconds or so, which the
// console (two lines a second at most) keeps up with.
constexpr double KillChance = 0.35;
// The chances are drawn separately, so one step may bring several events or none. Together they
// come to 0.35 + 0.08 + 0.04 = 0.47 events a step.
constexpr double ChatChance = 0.08;
constexpr double JoinOrLeaveChance = 0.04;

// Limits joinOrLeave() alone: kick() and ban() can take the match below this, even to no players
// at all.
constexpr qsizetype FewestPlayers = 4;  // nobody leaves below this
constexpr qsizetype MostPlayers = 12;   // nobody joins above this
constexpr int LowestPing = 12;
constexpr int HighestPing = 230;
constexpr int PingJitter = 6;

// Keeps a map and its mode in one entry, so mapName() and mode() agree for any round. The mode is
// an index into Admin::GameModeNames.
struct RotationEntry
{
    const char *map;
    quint8 mode;
};

// Maps and modes take turns round by round, all six modes among them.
constexpr RotationEntry Rotation[] = {
    {"Harbor", 2}, {"Frost Yard", 3}, {"Dust Canal", 0}, {"Old Mill", 5}, {"Sunken Keep", 4}, {"Glass Tower", 1},
};

struct RosterEntry
{
    const char *name;  // Windows-1252
    quint8 team;       // for the opening roster; joiners take the smallest team
    std::array<quint8, 4> ip;
};

// Names with spaces and letters outside ASCII, so that a console shows what
// byte-exact names look like (0xEB is "ë", 0xC5 "Å", 0xF6 "ö", 0xE7 "ç", 0xED "í").
constexpr RosterEntry OpeningRoster[] = {
    {"Zo\xEB Quill", 0, {192, 168, 0, 12}},    {"Ada Vance", 1, {10, 0, 0, 7}}, {"Rook Marlow", 2, {172, 16, 4, 31}},
    {"\xC5sa Lind", 3, {192, 168, 0, 40}},     {"Big Tom", 0, {10, 0, 1, 2}},   {"Night Owl", 1, {172, 16, 9, 200}},
    {"J\xF6rg Brenner", 2, {192, 168, 7, 77}}, {"Kai", 3, {10, 20, 30, 40}},
};

// The team is a filler here, as the constructor copies only the name and the address into
// m_waiting.
constexpr RosterEntry Latecomers[] = {
    {"Mira Stone", 0, {192, 168, 3, 3}}, {"Fran\xE7ois Petit", 0, {10, 0, 5, 9}}, {"Old Sam", 0, {172, 16, 0, 99}},
    {"Dex", 0, {192, 168, 12, 1}},       {"Lu\xEDsa Costa", 0, {10, 9, 8, 7}},
};

constexpr const char *KillVerbs[] = {"killed", "fragged", "sniped", "outgunned"};

constexpr const char *ChatPhrases[] = {
    "gg", "nice shot!", "who has the flag?", "lag...", "rematch after this one?", "cover me", "brb",
};

// The array is taken by reference so that its length N is deduced. bounded() excludes its upper
// limit, so the index runs from 0 to N - 1.
template <typename T, size_t N>
const T &pick(QRandomGenerator &random, const T (&items)[N])
{
    return items[random.bounded(int(N))];
}

QByteArray teamName(quint8 team)
{
    return Admin::TeamNames[team % Admin::TeamNames.size()];
}

}  // namespace

// addPlayer() draws a ping for each player, so the roster's order and length are part of what a
// seed reproduces. The eight opening players get slots 0 to 7 and numbers 1 to 8, two on each
// team.
DemoMatch::DemoMatch(quint32 seed)
    : m_random(seed)
{
    for (const RosterEntry &entry : OpeningRoster)
        addPlayer({entry.name, entry.ip}, entry.team);
    for (const RosterEntry &entry : Latecomers)
        m_waiting.append({entry.name, entry.ip});
}

// Does not check MostPlayers. Called right after construction, it finds four teams of two and puts
// the guest on team 0, in slot 8. One name is remembered, so a second call moves the protection
// from leaving to the newer guest.
void DemoMatch::addGuest(const QByteArray &name)
{
    m_guest = name;
    addPlayer({name, {127, 0, 0, 9}}, smallestTeam());
}

// Pings and the clock move first. A round that ends on time ends the step too, so the new round
// begins without a kill or chat line in the same step.
QList<QByteArray> DemoMatch::advance()
{
    for (Player &player : m_players) {
        // The upper limit is exclusive, hence the + 1 for a change of -6 to 6. The sum stays an
        // int until it is clamped, so it cannot wrap in a quint8: 13 - 6 = 7 becomes 12.
        const int ping = player.ping + m_random.bounded(-PingJitter, PingJitter + 1);
        player.ping = quint8(std::clamp(ping, LowestPing, HighestPing));
    }

    m_timeCount += SecondsPerStep;
    // 7200 / 60 makes the 120th step the last one, two minutes at the default tick, unless a team
    // reaches the score limit earlier.
    if (m_timeCount >= RoundSeconds)
        return endRound("time is up");

    QList<QByteArray> lines;
    if (chance(KillChance))
        lines += kill();
    if (chance(ChatChance))
        lines += chat();
    if (chance(JoinOrLeaveChance))
        lines += joinOrLeave();
    // chat() and joinOrLeave() return an empty array when nothing happened; without this the
    // console would get blank lines.
    lines.removeAll(QByteArray());
    return lines;
}

// The pointer leads into m_players, so use it before the next join, leave, kick or ban, any of
// which may move the players. It is null if nobody has that name.
const DemoMatch::Player *DemoMatch::findPlayer(const QByteArray &name) const
{
    const qsizetype index = indexOf(name);
    return index < 0 ? nullptr : &m_players[index];
}

// The name must match byte for byte. The guest can be kicked as well, since m_guest only guards
// against leaving by chance.
QByteArray DemoMatch::kick(const QByteArray &name)
{
    const qsizetype index = indexOf(name);
    if (index < 0)
        return "No player named " + name + " is on the server.";
    // A kicked player may come back later; a banned one may not.
    m_waiting.append(removePlayer(index));
    return name + " was kicked by the admin.";
}

QByteArray DemoMatch::ban(const QByteArray &name)
{
    const qsizetype index = indexOf(name);
    if (index < 0)
        return "No player named " + name + " is on the server.";
    // Dropping the returned Joiner is the whole ban: no list of banned names is kept, the player
    // just never enters m_waiting.
    removePlayer(index);
    return name + " was banned by the admin.";
}

// The flag lives in the Player and a Joiner does not carry it, so it is lost when the player
// leaves or is kicked.
QByteArray DemoMatch::makeAdmin(const QByteArray &name)
{
    const qsizetype index = indexOf(name);
    if (index < 0)
        return "No player named " + name + " is on the server.";
    m_players[index].admin = true;
    return name + " is now an admin.";
}

// m_round keeps counting and the remainder wraps it around the table: rounds 0 and 6 both play
// "Harbor".
QByteArray DemoMatch::mapName() const
{
    return Rotation[m_round % std::size(Rotation)].map;
}

quint8 DemoMatch::mode() const
{
    return Rotation[m_round % std::size(Rotation)].mode;
}

BlockContent DemoMatch::blockContent() const
{
    BlockContent content;
    for (const Player &player : m_players) {
        // Indexed by slot, not by position in m_players, so a player keeps its place in the block
        // when others leave. Free slots keep their default content.
        content.players[player.slot] = {
            .name = player.name,
            .team = player.team,
            .score = player.score,
            .deaths = player.deaths,
            .ping = player.ping,
            .number = player.number,
            .ip = player.ip,
        };
    }
    content.teamScores = m_teamScores;
    content.map = mapName();
    content.timeTotal = RoundSeconds;
    content.timeCount = m_timeCount;
    content.scoreLimit = ScoreLimit;
    content.mode = mode();
    return content;
}

// Needs fewer than Admin::MaxPlayers players, or freeSlot() has nothing to return. The new player
// is appended last, so the search for a slot does not see it.
void DemoMatch::addPlayer(const Joiner &joiner, quint8 team)
{
    Player player;
    player.slot = freeSlot();
    player.name = joiner.name;
    player.team = team;
    // A starting ping of 25 to 120, inside the range that advance() clamps to.
    player.ping = quint8(m_random.bounded(25, 121));
    player.number = m_nextNumber;
    player.ip = joiner.ip;
    // Numbers identify players on the server; 0 is never handed out.
    m_nextNumber = m_nextNumber == 255 ? 1 : m_nextNumber + 1;
    m_players.append(player);
}

// Keeps only what a return needs, so a player who comes back has a new slot and number and starts
// with no score.
DemoMatch::Joiner DemoMatch::removePlayer(qsizetype index)
{
    const Player player = m_players.takeAt(index);
    return {player.name, player.ip};
}

// Returns -1 if there is no such player, and the first match if two share a name.
qsizetype DemoMatch::indexOf(const QByteArray &name) const
{
    const auto found =
        std::find_if(m_players.cbegin(), m_players.cend(), [&](const Player &player) { return player.name == name; });
    return found == m_players.cend() ? -1 : std::distance(m_players.cbegin(), found);
}

// Returns the lowest free slot, so gaps are filled first: with 0, 1 and 3 taken it is 2.
int DemoMatch::freeSlot() const
{
    for (int slot = 0; slot < Admin::MaxPlayers; ++slot) {
        if (std::none_of(m_players.cbegin(), m_players.cend(),
                         [slot](const Player &player) { return player.slot == slot; }))
            return slot;
    }
    Q_UNREACHABLE();  // MostPlayers keeps well below Admin::MaxPlayers
    return 0;
}

// The first of several equally small teams wins: sizes 2, 1, 1, 2 give team 1. Each team must be 0
// to 3, as it indexes the array.
quint8 DemoMatch::smallestTeam() const
{
    std::array<int, 4> sizes{};
    for (const Player &player : m_players)
        ++sizes[player.team];
    return quint8(std::distance(sizes.cbegin(), std::min_element(sizes.cbegin(), sizes.cend())));
}

QList<QByteArray> DemoMatch::kill()
{
    if (m_players.size() < 2)
        return {};
    // This reference and the pointers in targets lead into m_players, so nothing may add or remove
    // players before the function returns. endRound() only changes fields in place.
    Player &killer = m_players[m_random.bounded(m_players.size())];

    QList<Player *> targets;
    for (Player &player : m_players) {
        if (player.team != killer.team)
            targets.append(&player);
    }
    // After kicks or bans, everyone left may be on the same team.
    if (targets.isEmpty())
        return {};
    Player &victim = *targets[m_random.bounded(targets.size())];

    ++killer.score;
    ++victim.deaths;
    const quint16 teamScore = ++m_teamScores[killer.team];

    QList<QByteArray> lines{killer.name + ' ' + pick(m_random, KillVerbs) + ' ' + victim.name + '.'};
    // teamScore is a copy and the kill line is already built, so the reset in endRound() affects
    // neither. The reason is a temporary that lives until the call returns, by which time its text
    // has been copied.
    if (teamScore >= ScoreLimit)
        lines += endRound(teamName(killer.team) + " reached the score limit");
    return lines;
}

QByteArray DemoMatch::chat()
{
    if (m_players.isEmpty())
        return {};
    const Player &speaker = m_players[m_random.bounded(m_players.size())];
    return "[chat] " + speaker.name + ": " + pick(m_random, ChatPhrases);
}

// Joins if only that is possible, leaves if only that is, and tosses a coin if both are. The coin
// is drawn in the last case alone, which matters for the sequence of a seed.
QByteArray DemoMatch::joinOrLeave()
{
    const bool canJoin = !m_waiting.isEmpty() && m_players.size() < MostPlayers;
    const bool canLeave = m_players.size() > FewestPlayers;
    if (canJoin && (!canLeave || m_random.bounded(2) == 0)) {
        // Taken from the front, while those who leave or are kicked go to the back, so whoever has
        // waited longest returns first.
        const Joiner joiner = m_waiting.takeFirst();
        const quint8 team = smallestTeam();
        addPlayer(joiner, team);
        return joiner.name + " joined the game (" + teamName(team) + ").";
    }
    if (canLeave) {
        const qsizetype index = m_random.bounded(m_players.size());
        // The guest stays, so that whoever named it can count on seeing it.
        if (!m_guest.isEmpty() && m_players[index].name == m_guest)
            return {};
        const Joiner leaver = removePlayer(index);
        m_waiting.append(leaver);
        return leaver.name + " left the game.";
    }
    return {};
}

// The order matters: the scores are read before they are cleared, and the next map after m_round
// has moved on. Players keep their team, slot, ping and admin flag.
QList<QByteArray> DemoMatch::endRound(const char *reason)
{
    QByteArray scores;
    for (int team = 0; team < 4; ++team)
        scores += (team ? ", " : "") + teamName(team) + ' ' + QByteArray::number(m_teamScores[team]);
    QList<QByteArray> lines{QByteArray("Round over: ") + reason + ". " + scores + '.'};

    ++m_round;
    m_timeCount = 0;
    m_teamScores = {};
    for (Player &player : m_players) {
        player.score = 0;
        player.deaths = 0;
    }
    lines.append("Next map: " + mapName() + " (" + Admin::GameModeNames[mode()] + ").");
    return lines;
}

// generateDouble() is at least 0 and below 1, so 0 never happens and 1 always does.
bool DemoMatch::chance(double probability)
{
    return m_random.generateDouble() < probability;
}

}  // namespace Demo
