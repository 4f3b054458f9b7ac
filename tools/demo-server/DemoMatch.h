// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "demo-server/RefreshBlockEncoder.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

#include <array>
#include <optional>

namespace Demo {

// The simulated match behind the demo server: a few players on the four
// teams, a clock, a map rotation and the console lines that the game prints
// as things happen. No sockets and no timers: the server calls advance() on
// its own tick, so tests can step the match by hand.
class DemoMatch final
{
public:
    struct Player
    {
        int slot = 0;
        QByteArray name;  // Windows-1252 bytes, as the server sends them
        quint8 team = 0;  // 0 Alpha, 1 Bravo, 2 Charlie, 3 Delta
        quint16 score = 0;
        quint16 deaths = 0;
        quint8 ping = 0;
        quint8 number = 0;
        std::array<quint8, 4> ip{};
        bool admin = false;
    };

    // A round lasts this much match time; the console shows it in hours.
    static constexpr qint32 RoundSeconds = 2 * 3600;
    // Each step moves the match clock on by this much, so the hour count
    // visibly moves within a few minutes of watching.
    static constexpr qint32 SecondsPerStep = 60;
    static constexpr quint16 ScoreLimit = 50;

    explicit DemoMatch(quint32 seed);

    // One step of the match: the clock, pings, and now and then a kill, a
    // chat line, a join or a leave. Returns the console lines it printed.
    QList<QByteArray> advance();
    // A player of that name joins now, on the smallest team, and never leaves on its own.
    void addGuest(const QByteArray &name);

    const QList<Player> &players() const { return m_players; }
    const Player *findPlayer(const QByteArray &name) const;

    // Admin commands. Each returns the console line that reports it, or a
    // line saying that no such player is on the server.
    QByteArray kick(const QByteArray &name);
    QByteArray ban(const QByteArray &name);
    QByteArray makeAdmin(const QByteArray &name);

    QByteArray mapName() const;
    quint8 mode() const;
    qint32 timeCount() const { return m_timeCount; }
    const std::array<quint16, 4> &teamScores() const { return m_teamScores; }

    BlockContent blockContent() const;

private:
    struct Joiner
    {
        QByteArray name;
        std::array<quint8, 4> ip{};
    };

    void addPlayer(const Joiner &joiner, quint8 team);
    Joiner removePlayer(qsizetype index);
    qsizetype indexOf(const QByteArray &name) const;
    int freeSlot() const;
    quint8 smallestTeam() const;
    QList<QByteArray> kill();
    QByteArray chat();
    QByteArray joinOrLeave();
    QList<QByteArray> endRound(const char *reason);
    bool chance(double probability);

    QRandomGenerator m_random;
    QList<Player> m_players;
    QList<Joiner> m_waiting;  // may join later; banned players are not among them
    std::array<quint16, 4> m_teamScores{};
    qsizetype m_round = 0;
    qint32 m_timeCount = 0;
    quint8 m_nextNumber = 1;
    QByteArray m_guest;
};

}  // namespace Demo
