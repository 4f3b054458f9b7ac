// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's command registry: what the parser, --help and the usage make of
// it, and the hand-written bash completion held to it.
#include "relay/CommandRegistry.h"
#include "relay/CommandSupport.h"
#include "support/BashCompletion.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextStream>

namespace {

// What one run leaves behind: the exit code and the complete text of both output streams.
struct Ran
{
    int code = -1;
    QString out;
    QString err;
};

// A command run in-process, with no terminal to ask a password on.
Ran runRelay(const QStringList &arguments)
{
    Ran ran;
    // The streams write straight into the strings of `ran`, which is declared before them and so
    // outlives them.
    QTextStream out(&ran.out);
    QTextStream err(&ran.err);
    Relay::CommandIo io{out, err, {}};
    // The program's name goes in front, as in argv, so callers pass only what a user types after
    // it.
    ran.code = Relay::runCommand(QStringList{QStringLiteral("vantor-admin-relay")} + arguments, io);
    out.flush();
    err.flush();
    return ran;
}

// Puts one dash before one-letter names and two before longer ones, keeping the option's own
// order: names `c` and `config` become `-c` and `--config`.
QStringList dashed(const QCommandLineOption &option)
{
    QStringList names;
    for (const QString &name : option.names())
        names.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    return names;
}

// The same spellings without their order, for comparison with words read from the completion
// script.
QSet<QString> dashedSet(const QCommandLineOption &option)
{
    const QStringList names = dashed(option);
    return QSet<QString>(names.begin(), names.end());
}

// Splits at any run of whitespace, line breaks included. Empty parts are dropped, so the leading
// blank in `" --role --password-file"` adds no word, and empty text gives an empty set.
QSet<QString> wordSet(const QString &text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList list = text.split(space, Qt::SkipEmptyParts);
    return QSet<QString>(list.begin(), list.end());
}

}  // namespace

class TestRelayCommands final : public QObject
{
    Q_OBJECT

private slots:
    void everyCommandHasHelpAndIsInTheUsage();
    void argumentCountsAreChecked_data();
    void argumentCountsAreChecked();
    void completionMatchesTheRegistry();
};

void TestRelayCommands::everyCommandHasHelpAndIsInTheUsage()
{
    const Ran usage = runRelay({QStringLiteral("--help")});
    QCOMPARE(usage.code, Relay::ExitCode::Done);
    for (const Relay::CommandDescription &command : Relay::commandRegistry()) {
        const QString name = QLatin1String(command.name);
        // Compares addresses, not contents: findCommand must return the very entry of the
        // registry, so a second entry of the same name would fail here.
        QCOMPARE(Relay::findCommand(name), &command);
        // The text after the name matters: with ` [--config FILE]` directly behind it, a command
        // whose name is only the start of another's cannot pass on the longer one's usage line.
        QVERIFY2(usage.out.contains(QStringLiteral("  vantor-admin-relay %1 [--config FILE]").arg(name)),
                 qPrintable(name));
        // A name such as `user add` has to arrive as two arguments, the way a shell would hand it
        // over.
        QStringList arguments = name.split(u' ');
        arguments << QStringLiteral("--help");
        const Ran help = runRelay(arguments);
        QCOMPARE(help.code, Relay::ExitCode::Done);
        QVERIFY2(help.out.startsWith(QStringLiteral("Usage: vantor-admin-relay %1 [--config FILE]").arg(name)),
                 qPrintable(help.out));
        QVERIFY(help.out.contains(QString::fromUtf8(command.help)));
        // Looks for one spelling of each option, the last one it was declared with.
        for (const QCommandLineOption &option : command.ownOptions)
            QVERIFY2(help.out.contains(dashed(option).constLast()), qPrintable(name));
    }
}

// Each row gives the arguments, the exit code and a telling part of the error text, which the test
// looks for anywhere in the error stream.
void TestRelayCommands::argumentCountsAreChecked_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");
    const QString missing = QStringLiteral("/nonexistent/relay.toml");
    QTest::newRow("no command") << QStringList{} << 2 << "which command?";
    QTest::newRow("no such command") << QStringList{QStringLiteral("users")} << 2 << "no command 'users'";
    QTest::newRow("a group without its second word") << QStringList{QStringLiteral("user")} << 2 << "no command 'user'";
    QTest::newRow("a name missing") << QStringList{QStringLiteral("user"), QStringLiteral("remove")} << 2
                                    << "usage: vantor-admin-relay user remove [--config FILE] NAME";
    QTest::newRow("an argument too many") << QStringList{QStringLiteral("who"), QStringLiteral("alice")} << 2
                                          << "usage: vantor-admin-relay who [--config FILE] [--json]";
    QTest::newRow("an option of another command")
        << QStringList{QStringLiteral("who"), QStringLiteral("--grep"), QStringLiteral("x")} << 2
        << "Unknown option 'grep'. (see who --help)";
    // The counter-example: with a correct argument count the command gets as far as reading its
    // configuration. The exit code is 2 here as well, so only the missing file's path in the error
    // tells this failure from a usage error.
    QTest::newRow("counts right, the configuration read next")
        << QStringList{QStringLiteral("schedule"), QStringLiteral("run"), QStringLiteral("nightly"),
                       QStringLiteral("--config"), missing}
        << 2 << missing;
}

void TestRelayCommands::argumentCountsAreChecked()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, err);
    const Ran ran = runRelay(arguments);
    QCOMPARE(ran.code, code);
    QVERIFY2(ran.err.contains(err), qPrintable(ran.err));
}

// The bash completion is written by hand; it must offer exactly the commands
// and options the registry knows, each option after the commands that take
// it, and skip the value of each option that takes one.
void TestRelayCommands::completionMatchesTheRegistry()
{
    QFile file(QStringLiteral(VANTOR_RELAY_COMPLETION));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString script = QString::fromUtf8(file.readAll());
    // Returns the words of the first `local NAME="..."` in the script. The value may span several
    // lines, because `[^"]` also matches line breaks. If the variable is absent the result is an
    // empty set, which fails any comparison with a set that has members.
    const auto words = [&](const QString &variable) {
        const QRegularExpression assignment(QStringLiteral("local %1=\"([^\"]*)\"").arg(variable));
        return wordSet(assignment.match(script).captured(1));
    };

    QSet<QString> commands;
    QHash<QString, QSet<QString>> groups;  // "user" -> add, passwd, ...
    QHash<QString, QSet<QString>> owned;   // command -> the options only it and some others take
    QSet<QString> valueOptions;
    // These two options are not taken from a command's own list, so those of them that take a
    // value are added to `valueOptions` here.
    for (const QCommandLineOption &option : {Relay::Commands::ConfigOption, Relay::Commands::HelpOption}) {
        if (!option.valueName().isEmpty())
            valueOptions.unite(dashedSet(option));
    }
    for (const Relay::CommandDescription &command : Relay::commandRegistry()) {
        const QStringList name = QString::fromLatin1(command.name).split(u' ');
        commands.insert(name.first());
        // `user add` puts `user` among the first words and `add` into the group `user`; a one-word
        // command creates no group.
        if (name.size() == 2)
            groups[name.first()].insert(name.last());
        for (const QCommandLineOption &option : command.ownOptions) {
            // The entry is created inside the loop, so a command without options of its own has
            // none in `owned`. A completion line for such a command would then make the comparison
            // with `offered` fail.
            owned[QLatin1String(command.name)].unite(dashedSet(option));
            if (!option.valueName().isEmpty())
                valueOptions.unite(dashedSet(option));
        }
    }
    QCOMPARE(words(QStringLiteral("commands")), commands);
    // Each group's second words are expected in a variable named after it, such as
    // `user_commands`.
    for (auto group = groups.cbegin(); group != groups.cend(); ++group)
        QCOMPARE(words(group.key() + QStringLiteral("_commands")), group.value());
    QCOMPARE(words(QStringLiteral("options")),
             dashedSet(Relay::Commands::ConfigOption) + dashedSet(Relay::Commands::HelpOption));

    // `"user add") options+=" --role --password-file" ;;`, a pattern naming one command or several.
    static const QRegularExpression ownLine(
        QStringLiteral(
            "^\\s*((?:\"[^\"]+\"|[\\w-]+)(?:\\s*\\|\\s*(?:\"[^\"]+\"|[\\w-]+))*)\\) options\\+=\"([^\"]*)\" ;;$"),
        QRegularExpression::MultilineOption);
    QHash<QString, QSet<QString>> offered;
    // A pattern can name several commands separated by `|`. Each is stripped of blanks and quotes
    // and gets all the options of that line; options add up when a command appears on more than
    // one line.
    for (const QRegularExpressionMatch &match : ownLine.globalMatch(script)) {
        for (QString command : match.captured(1).split(u'|')) {
            command = command.trimmed();
            command.remove(u'"');
            offered[command].unite(wordSet(match.captured(2)));
        }
    }
    // Compares both directions at once: an option missing from the script fails, and so does one
    // the registry does not know for that command.
    QCOMPARE(offered, owned);

    // Case patterns made of options only ("-c | --config)"): together they
    // name the options with a value, and the loop that finds the command
    // names them all.
    QSet<QString> patterned;
    bool oneNamesAll = false;
    for (const QSet<QString> &names : TestSupport::completionOptionPatterns(script)) {
        patterned.unite(names);
        oneNamesAll = oneNamesAll || names == valueOptions;
    }
    QCOMPARE(patterned, valueOptions);
    // The union alone would also be complete if each pattern named just a part of the options.
    // This asks for at least one pattern that holds them all.
    QVERIFY(oneNamesAll);
}

QTEST_GUILESS_MAIN(TestRelayCommands)
#include "tst_relay_commands.moc"
