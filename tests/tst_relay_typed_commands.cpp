// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's own commands as admins type them: which lines are the
// relay's, and what each is read as, or why it is refused.
#include "relay/TypedCommand.h"

#include <QTest>

using Kind = Relay::TypedCommand::Kind;

// Test tables store their cells by metatype, so both Kind and a whole TypedCommand are declared as
// metatypes to serve as columns for addColumn and QFETCH. The macro belongs at global scope, with
// the type's full name.
Q_DECLARE_METATYPE(Relay::TypedCommand::Kind)
Q_DECLARE_METATYPE(Relay::TypedCommand)

class TestRelayTypedCommands final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: the one ending in _data fills a table, then its partner
    // runs once for each row. Renaming one without the other leaves the test without its rows.
    void whichLinesAreTheRelays_data();
    void whichLinesAreTheRelays();
    void grammar_data();
    void grammar();
    void errors_data();
    void errors();
    void writtenLinesReadBack_data();
    void writtenLinesReadBack();
    void unwritable_data();
    void unwritable();
};

void TestRelayTypedCommands::whichLinesAreTheRelays_data()
{
    // Cells are streamed in column order and must match the column's type exactly. The QByteArray
    // wrappers are needed because a bare literal would be stored as a QString.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("relays");
    QTest::newRow("a relay command") << QByteArray("!who") << true;
    // Byte 0xA0, the no-break space of Windows-1252, is skipped as a blank just like the space and
    // the tab before it.
    QTest::newRow("after blanks, as a lenient server reads") << QByteArray(" \t\xa0!bans") << true;
    // The prefix alone decides whose line it is, not whether the command exists. A typo is
    // therefore claimed here and answered with an error by the parser, as the first row of
    // errors_data shows.
    QTest::newRow("an unknown one is still the relay's") << QByteArray("!bna Tom") << true;
    QTest::newRow("the prefix alone") << QByteArray("!") << true;
    QTest::newRow("the server's ban") << QByteArray("/ban Tom") << false;
    QTest::newRow("the server's kick") << QByteArray("/kick Tom") << false;
    QTest::newRow("REFRESH") << QByteArray("REFRESH") << false;
    QTest::newRow("SHUTDOWN") << QByteArray("SHUTDOWN") << false;
    // Only the first character after the blanks counts, so a prefix later in the line claims
    // nothing.
    QTest::newRow("a chat line holding it") << QByteArray("say !ban Tom") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("blanks only") << QByteArray("  ") << false;
}

void TestRelayTypedCommands::whichLinesAreTheRelays()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, relays);
    QCOMPARE(Relay::isTypedCommand(line), relays);
}

void TestRelayTypedCommands::grammar_data()
{
    // The name stays in raw bytes while the text is a decoded QString. A forMs of 0 stands for a
    // line that gave no span, and an empty text for one without a reason or note.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("forMs");
    QTest::addColumn<bool>("byAddress");
    QTest::addColumn<bool>("all");

    constexpr qint64 Hour = 3600 * 1000;
    QTest::newRow("ban: the name is the rest of the line")
        << QByteArray("!ban Big Tom") << Kind::Ban << QByteArray("Big Tom") << QString() << qint64(0) << false << false;
    // Trimming touches only the ends: the double blank between the two words survives, since it is
    // part of the name.
    QTest::newRow("ban: blanks inside the name kept, around it not")
        << QByteArray("!ban   Big  Tom \t") << Kind::Ban << QByteArray("Big  Tom") << QString() << qint64(0) << false
        << false;
    QTest::newRow("ban: every option") << QByteArray("!ban --for 2h --address --reason \"spawn killing\" Big Tom")
                                       << Kind::Ban << QByteArray("Big Tom") << QStringLiteral("spawn killing")
                                       << 2 * Hour << true << false;
    // Command and option words match in any case. The span adds up its parts: 1d12h is 24 + 12 =
    // 36 hours, or 129,600,000 ms.
    QTest::newRow("ban: options in any order, any case")
        << QByteArray("!BAN --Reason \"x\" --FOR 1d12h Kai") << Kind::Ban << QByteArray("Kai") << QStringLiteral("x")
        << 36 * Hour << false << false;
    // Options are read only up to the first word that is not one. Once Tom has started the name,
    // the quotes and the --for after it are plain name bytes.
    QTest::newRow("ban: a name with quotes and dashes inside")
        << QByteArray("!ban Tom \"the --for\" X") << Kind::Ban << QByteArray("Tom \"the --for\" X") << QString()
        << qint64(0) << false << false;
    // A bare -- ends the options, and without it --Sniper-- would be refused as an unknown option.
    // The LL suffix gives the 1,800,000 ms the qint64 type the column requires.
    QTest::newRow("ban: -- before a name that starts with dashes")
        << QByteArray("!ban --for 30m -- --Sniper--") << Kind::Ban << QByteArray("--Sniper--") << QString()
        << 30 * 60 * 1000LL << false << false;
    QTest::newRow("ban: the server's own bytes")
        << QByteArray("!ban Zo\xEB Quill") << Kind::Ban << QByteArray("Zo\xEB Quill") << QString() << qint64(0) << false
        << false;
    // QString compares null and empty as equal, so this row does not tell an empty reason from one
    // never given.
    QTest::newRow("ban: an empty reason is none") << QByteArray("!ban --reason \"\" Kai") << Kind::Ban
                                                  << QByteArray("Kai") << QString() << qint64(0) << false << false;
    QTest::newRow("unban") << QByteArray("!unban Big Tom") << Kind::Unban << QByteArray("Big Tom") << QString()
                           << qint64(0) << false << false;
    QTest::newRow("bans") << QByteArray("!bans") << Kind::Bans << QByteArray() << QString() << qint64(0) << false
                          << false;
    QTest::newRow("bans --all") << QByteArray("  !bans --all ") << Kind::Bans << QByteArray() << QString() << qint64(0)
                                << false << true;
    QTest::newRow("note") << QByteArray("!note \"rude in chat, warned\" Big Tom") << Kind::Note << QByteArray("Big Tom")
                          << QStringLiteral("rude in chat, warned") << qint64(0) << false << false;
    // The single byte 0xE9 becomes U+00E9 in the text, whereas the 0xEB in a name above is passed
    // on undecoded.
    QTest::newRow("note in Windows-1252") << QByteArray("!note \"caf\xE9\" Kai") << Kind::Note << QByteArray("Kai")
                                          << QStringLiteral("caf\u00e9") << qint64(0) << false << false;
    QTest::newRow("watch") << QByteArray("!watch Big Tom") << Kind::Watch << QByteArray("Big Tom") << QString()
                           << qint64(0) << false << false;
    QTest::newRow("watch with a reason") << QByteArray("!watch --reason \"alt of Kai?\" Big Tom") << Kind::Watch
                                         << QByteArray("Big Tom") << QStringLiteral("alt of Kai?") << qint64(0) << false
                                         << false;
    QTest::newRow("unwatch") << QByteArray("!unwatch Big Tom") << Kind::Unwatch << QByteArray("Big Tom") << QString()
                             << qint64(0) << false << false;
    QTest::newRow("who") << QByteArray("!who") << Kind::Who << QByteArray() << QString() << qint64(0) << false << false;
    QTest::newRow("help") << QByteArray("!help") << Kind::Help << QByteArray() << QString() << qint64(0) << false
                          << false;
}

void TestRelayTypedCommands::grammar()
{
    QFETCH(QByteArray, line);
    const Relay::TypedCommandParse parse = Relay::parseTypedCommand(line);
    // QVERIFY2 returns from the slot on failure, so the dereferences below run only when there is
    // a command, and a failing row prints the parser's own error.
    QVERIFY2(parse.command, qPrintable(parse.error));
    QTEST(parse.command->kind, "kind");
    QTEST(parse.command->name, "name");
    QTEST(parse.command->text, "text");
    QTEST(parse.command->forMs, "forMs");
    QTEST(parse.command->byAddress, "byAddress");
    QTEST(parse.command->all, "all");
}

void TestRelayTypedCommands::errors_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("error");

    // The usage tail is spelled out here instead of being taken from the parser, so a change to
    // the help wording has to be made here too. In the rows, + binds tighter than <<, so each
    // message is joined before it is streamed.
    const QString banUsage = QStringLiteral(" (usage: !ban [--for SPAN] [--address] [--reason \"TEXT\"] NAME)");
    QTest::newRow("unknown") << QByteArray("!bna Tom") << QStringLiteral("no relay command !bna (!help lists them)");
    QTest::newRow("the prefix alone") << QByteArray("!") << QStringLiteral("no relay command ! (!help lists them)");
    // The command word must follow the prefix directly. With a blank between them the word is
    // empty, and the message names just the prefix.
    QTest::newRow("a blank after the prefix")
        << QByteArray("! ban Tom") << QStringLiteral("no relay command ! (!help lists them)");
    QTest::newRow("ban without a name") << QByteArray("!ban") << "the player's name is missing" + banUsage;
    QTest::newRow("ban with options only")
        << QByteArray("!ban --for 2h  ") << "the player's name is missing" + banUsage;
    QTest::newRow("ban: an unquoted reason")
        << QByteArray("!ban --reason team killing Big Tom") << "the reason goes in double quotes" + banUsage;
    // With no closing quote the reason runs to the end of the line, name included. The error is
    // about the quote, not about a missing name.
    QTest::newRow("ban: an open quote") << QByteArray("!ban --reason \"team killing Big Tom")
                                        << "the reason's closing quote is missing" + banUsage;
    // --for takes the next word whatever it is, so the first half of the name is read as the span
    // and quoted in the message.
    QTest::newRow("ban: no span") << QByteArray("!ban --for Big Tom")
                                  << "'Big' is no span: minutes to weeks, such as 30m, 2h, 7d, 1d12h" + banUsage;
    QTest::newRow("ban: seconds") << QByteArray("!ban --for 30s Tom")
                                  << "'30s' is no span: minutes to weeks, such as 30m, 2h, 7d, 1d12h" + banUsage;
    // Options are checked per command: --all is valid for !bans but refused here.
    QTest::newRow("ban: an option of another command")
        << QByteArray("!ban --all Tom") << "!ban takes no option --all" + banUsage;
    QTest::newRow("ban: a misspelt option")
        << QByteArray("!ban --adress Tom") << "!ban takes no option --adress" + banUsage;
    // A leading dashed word counts as an option even for a command that has none, so it never
    // slips into the name.
    QTest::newRow("unban: options are no names")
        << QByteArray("!unban --for 2h Tom") << QStringLiteral("!unban takes no option --for (usage: !unban NAME)");
    QTest::newRow("bans with a name") << QByteArray("!bans Tom")
                                      << QStringLiteral("!bans takes no name (usage: "
                                                        "!bans [--all])");
    QTest::newRow("note without quotes")
        << QByteArray("!note cheats a lot Big Tom")
        << QStringLiteral("the note goes in double quotes before the name (usage: !note \"TEXT\" NAME)");
    QTest::newRow("note without a name") << QByteArray("!note \"cheats\"")
                                         << QStringLiteral("the player's name is missing (usage: !note \"TEXT\" NAME)");
    // A note of blanks only is refused as empty, unlike the empty reason of a ban, which is
    // accepted as no reason. A note with no quoted text at all gets a different message, in the
    // next row.
    QTest::newRow("an empty note") << QByteArray("!note \" \" Tom")
                                   << QStringLiteral("the note is empty (usage: !note \"TEXT\" NAME)");
    QTest::newRow("note with nothing") << QByteArray("!note")
                                       << QStringLiteral("the note is missing (usage: !note \"TEXT\" NAME)");
    QTest::newRow("watch: an unquoted reason")
        << QByteArray("!watch --reason alt Tom")
        << QStringLiteral("the reason goes in double quotes (usage: !watch [--reason \"TEXT\"] NAME)");
    QTest::newRow("who with more") << QByteArray("!who is on") << QStringLiteral("!who takes no name (usage: !who)");
}

void TestRelayTypedCommands::errors()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, error);
    const Relay::TypedCommandParse parse = Relay::parseTypedCommand(line);
    // A refused line must yield no command at all, so a caller cannot act on a half-read one.
    QVERIFY(!parse.command);
    QCOMPARE(parse.error, error);
}

namespace {

// Builds the input for the two writer tests. It leaves the field all at its default, and
// writtenLinesReadBack does not compare that field.
Relay::TypedCommand made(Kind kind, const QByteArray &name, const QString &text = {}, qint64 forMs = 0,
                         bool byAddress = false)
{
    Relay::TypedCommand command;
    command.kind = kind;
    command.name = name;
    command.text = text;
    command.forMs = forMs;
    command.byAddress = byAddress;
    return command;
}

}  // namespace

// A front that builds the line from fields must get back what it put in,
// whatever the name and the text hold.
void TestRelayTypedCommands::writtenLinesReadBack_data()
{
    QTest::addColumn<Relay::TypedCommand>("command");
    // The exact text is pinned as well as the round trip, so a writer and a parser that changed
    // together would still fail here.
    QTest::addColumn<QByteArray>("line");

    constexpr qint64 Minute = 60 * 1000;
    // The writer puts -- before every name, even a plain one, so it need not judge which names
    // look like options.
    QTest::newRow("ban, plain") << made(Kind::Ban, "Kai") << QByteArray("!ban -- Kai");
    QTest::newRow("ban, every field") << made(Kind::Ban, "Big Tom", QStringLiteral("spawn killing"), 36 * 60 * Minute,
                                              true)
                                      << QByteArray("!ban --for 1d12h --address --reason \"spawn killing\" -- Big Tom");
    // The sum is 13,144 minutes, split from the largest unit down: a week takes 10,080, two days
    // 2,880, three hours 180, and 4 minutes remain.
    QTest::newRow("ban, weeks to minutes") << made(Kind::Ban, "Kai", {}, (((7 + 2) * 24 + 3) * 60 + 4) * Minute)
                                           << QByteArray("!ban --for 1w2d3h4m -- Kai");
    QTest::newRow("ban, a name that looks like options")
        << made(Kind::Ban, "--for 2h --reason \"x\" Tom") << QByteArray("!ban -- --for 2h --reason \"x\" Tom");
    QTest::newRow("ban, a name of quotes and the server's bytes")
        << made(Kind::Ban, "\"Zo\xEB\" --", QStringLiteral("it's <b>"))
        << QByteArray("!ban --reason \"it's <b>\" -- \"Zo\xEB\" --");
    QTest::newRow("note") << made(Kind::Note, "Big Tom", QStringLiteral("alt of Kai; --for 2h"))
                          << QByteArray("!note \"alt of Kai; --for 2h\" -- Big Tom");
    // Only the first -- is consumed as the end of the options; the second belongs to the name and
    // must come back with it.
    QTest::newRow("note on a dashed name")
        << made(Kind::Note, "-- x", QStringLiteral("n")) << QByteArray("!note \"n\" -- -- x");
    QTest::newRow("watch") << made(Kind::Watch, "Kai", QStringLiteral("alt"))
                           << QByteArray("!watch --reason \"alt\" -- Kai");
    QTest::newRow("unban") << made(Kind::Unban, "Kai") << QByteArray("!unban -- Kai");
    QTest::newRow("who") << made(Kind::Who, {}) << QByteArray("!who");
}

void TestRelayTypedCommands::writtenLinesReadBack()
{
    QFETCH(Relay::TypedCommand, command);
    const Relay::TypedCommandLine written = Relay::typedCommandLine(command);
    QVERIFY2(written.error.isEmpty(), qPrintable(written.error));
    QTEST(written.line, "line");
    // The line just written is parsed, not the expected one, so writer and parser are tested
    // against each other.
    const Relay::TypedCommandParse parse = Relay::parseTypedCommand(written.line);
    QVERIFY2(parse.command, qPrintable(parse.error));
    QCOMPARE(parse.command->kind, command.kind);
    QCOMPARE(parse.command->name, command.name);
    QCOMPARE(parse.command->text, command.text);
    QCOMPARE(parse.command->forMs, command.forMs);
    QCOMPARE(parse.command->byAddress, command.byAddress);
}

void TestRelayTypedCommands::unwritable_data()
{
    QTest::addColumn<Relay::TypedCommand>("command");
    QTest::addColumn<QString>("error");

    const QString banUsage = QStringLiteral(" (usage: !ban [--for SPAN] [--address] [--reason \"TEXT\"] NAME)");
    const QString noteUsage = QStringLiteral(" (usage: !note \"TEXT\" NAME)");
    // Quoted text has no escape for a quote, so the inner one would close the reason early and the
    // rest would be read as part of the name. The writer refuses it instead of altering the text.
    QTest::newRow("a reason holding a quote")
        << made(Kind::Ban, "Kai", QStringLiteral("said \"hi\" -- Tom"))
        << "the reason cannot hold a double quote (\"): it would end the reason there" + banUsage;
    QTest::newRow("a note holding a quote")
        << made(Kind::Note, "Kai", QStringLiteral("a\"b"))
        << "the note cannot hold a double quote (\"): it would end the note there" + noteUsage;
    // A line break would leave REFRESH standing on a line of its own, and the first table shows
    // that such a line is not the relay's. The SHUTDOWN row below guards the name in the same way.
    QTest::newRow("a reason over two lines")
        << made(Kind::Ban, "Kai", QStringLiteral("a\nREFRESH")) << "the reason cannot hold a line break" + banUsage;
    QTest::newRow("an empty note") << made(Kind::Note, "Kai", QStringLiteral("  ")) << "the note is empty" + noteUsage;
    QTest::newRow("no name") << made(Kind::Ban, {}) << "the player's name is missing" + banUsage;
    // The parser trims blanks around the name, so "Kai " would read back as "Kai" and mean a
    // different player.
    QTest::newRow("a name ending in a blank")
        << made(Kind::Ban, "Kai ")
        << "a name with a blank at either end cannot be written in a relay command" + banUsage;
    QTest::newRow("a name starting with a tab")
        << made(Kind::Note, "\tKai", QStringLiteral("n"))
        << "a name with a blank at either end cannot be written in a relay command" + noteUsage;
    QTest::newRow("a name over two lines")
        << made(Kind::Ban, "Kai\nSHUTDOWN") << "the player's name holds a line break" + banUsage;
    // 90 seconds is a minute and a half, and the smallest unit a span can be written in is the
    // minute.
    QTest::newRow("seconds in a span") << made(Kind::Ban, "Kai", {}, 90 * 1000)
                                       << "a ban lasts whole minutes, from a minute to ten years" + banUsage;
    // 3661 days is just over ten years, leap days included. The LL on the first factor makes the
    // whole product 64-bit: 316,310,400,000 ms would overflow an int.
    QTest::newRow("a span past ten years") << made(Kind::Ban, "Kai", {}, 3661LL * 24 * 60 * 60 * 1000)
                                           << "a ban lasts whole minutes, from a minute to ten years" + banUsage;
}

void TestRelayTypedCommands::unwritable()
{
    QFETCH(Relay::TypedCommand, command);
    const Relay::TypedCommandLine written = Relay::typedCommandLine(command);
    // A refusal leaves the line empty, so there is nothing a caller could send by mistake.
    QVERIFY(written.line.isEmpty());
    QTEST(written.error, "error");
}

// Runs the tests under a QCoreApplication, with no display needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestRelayTypedCommands)
#include "tst_relay_typed_commands.moc"
