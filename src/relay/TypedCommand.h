// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/Timing.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The relay's own commands, typed by an admin on the console's command line
// (or sent by any client through the relay) and answered by the relay
// itself, never sent to the game server:
//
//   line    = blanks "!" word [ blanks options ] [ blanks name ]
//   !ban     [--for SPAN] [--address] [--reason "TEXT"] NAME
//   !unban   NAME
//   !bans    [--all]
//   !note    "TEXT" NAME
//   !watch   [--reason "TEXT"] NAME
//   !unwatch NAME
//   !who
//   !help
//
// The name is the rest of the line after the options, as typed but for the
// blanks around it, in the server's bytes: "!ban Big Tom" bans "Big Tom".
// Free text is always in double quotes and ends at the next one, so that
// it is never taken for a part of the name; "--" ends the options, for a
// name that starts with "--". Command words and options are case-blind.
//
// "!" starts none of the game server's commands (they are "/kick ",
// "/ban ", "/adm " and bare words such as REFRESH, SHUTDOWN and say), so
// every line whose first non-blank byte is "!" is the relay's: one it does
// not know is answered with an error rather than sent on, so that a
// mistyped relay command never reaches the server or its players.
namespace Relay {

inline constexpr char TypedCommandPrefix = '!';
// A ban's --for takes the spans of `ban add --for` (BanSpan in Timing.h).

struct TypedCommand
{
    enum class Kind { Ban, Unban, Bans, Note, Watch, Unwatch, Who, Help };

    Kind kind = Kind::Help;
    QByteArray name;   // the player, in the server's bytes
    QString text;      // a ban's or a watch's reason, a note
    qint64 forMs = 0;  // a ban's span; 0: until lifted
    bool byAddress = false;
    bool all = false;  // !bans --all: expired and lifted ones too
};

struct TypedCommandParse
{
    std::optional<TypedCommand> command;
    QString error;  // when there is no command: what is wrong, with the usage
};

// Whether the line is one of the relay's own (its first non-blank byte is "!").
bool isTypedCommand(const QByteArray &line);
TypedCommandParse parseTypedCommand(const QByteArray &line);

// The usage of every command, one line each, for !help and errors.
QList<QByteArray> typedCommandUsage();
// The command words ("!ban", "!who", ...), for completion.
QList<QByteArray> typedCommandWords();

struct TypedCommandLine
{
    QByteArray line;  // empty when the command cannot be written
    QString error;    // then why
};

// The line that parseTypedCommand reads back as exactly this command, for a
// front that builds it from fields (the web console's Ban and Note). Some
// values have no spelling in the grammar and are refused rather than bent:
// free text holding a double quote (it would end the text early) or a line
// break, and a name with blanks at either end (they would be dropped).
TypedCommandLine typedCommandLine(const TypedCommand &command);

}  // namespace Relay
