// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/TypedCommand.h"

#include "relay/Roles.h"
#include "text/Cp1252.h"

#include <array>

namespace {

using Kind = Relay::TypedCommand::Kind;

// One bit each, so that a row combines them with | and the code tests them with &: ban takes 1 + 2
// + 4 + 8 = 15.
enum Takes : unsigned {
    None = 0,
    Name = 1,
    For = 2,
    Address = 4,
    Reason = 8,
    All = 16,
    NoteText = 32,
};

// One row serves parsing, usage texts, completion and writing a command back, so that these cannot
// drift apart.
struct Grammar
{
    const char *word;
    Kind kind;
    unsigned takes;
    const char *usage;
};

// A kind may stand in one row only, as typedCommandLine() finds its row by kind. The order here is
// the order of the help and completion lists.
const std::array<Grammar, 8> Commands = {{
    {"ban", Kind::Ban, Name | For | Address | Reason, "!ban [--for SPAN] [--address] [--reason \"TEXT\"] NAME"},
    {"unban", Kind::Unban, Name, "!unban NAME"},
    {"bans", Kind::Bans, All, "!bans [--all]"},
    {"note", Kind::Note, Name | NoteText, "!note \"TEXT\" NAME"},
    {"watch", Kind::Watch, Name | Reason, "!watch [--reason \"TEXT\"] NAME"},
    {"unwatch", Kind::Unwatch, Name, "!unwatch NAME"},
    {"who", Kind::Who, None, "!who"},
    {"help", Kind::Help, None, "!help"},
}};

// Reads the line from the left: words, quoted texts and what is left.
class Reader
{
public:
    explicit Reader(const QByteArray &line)
        : m_line(line)
    {
    }

    void skipBlanks()
    {
        while (m_at < m_line.size() && Relay::isBlank(m_line[m_at]))
            ++m_at;
    }
    bool atEnd() const { return m_at >= m_line.size(); }
    // Only valid when atEnd() is false, so callers test that first.
    char peek() const { return m_line[m_at]; }
    bool startsWith(const char *text) const { return QByteArrayView(m_line).sliced(m_at).startsWith(text); }

    // Empty when the position is at a blank or at the end, so callers skip blanks first.
    QByteArray word()
    {
        const qsizetype from = m_at;
        while (m_at < m_line.size() && !Relay::isBlank(m_line[m_at]))
            ++m_at;
        return m_line.mid(from, m_at - from);
    }

    // After the opening quote: the text up to the closing one, or nullopt.
    std::optional<QByteArray> quoted()
    {
        // The caller has seen the opening quote with peek(); this steps over it. There are no
        // escapes, so the next quote ends the text, and reading goes on right behind it.
        ++m_at;
        const qsizetype close = m_line.indexOf('"', m_at);
        if (close < 0)
            return std::nullopt;
        const QByteArray text = m_line.mid(m_at, close - m_at);
        m_at = close + 1;
        return text;
    }

    QByteArray rest()
    {
        qsizetype end = m_line.size();
        // Only trailing blanks go; those inside stay, as in "Big Tom". The bound at m_at keeps a
        // rest made of blanks from running back into what was already read.
        while (end > m_at && Relay::isBlank(m_line[end - 1]))
            --end;
        const QByteArray text = m_line.mid(m_at, end - m_at);
        m_at = m_line.size();
        return text;
    }

private:
    // A reference, not a copy: the line must outlive the reader.
    const QByteArray &m_line;
    qsizetype m_at = 0;
};

Relay::TypedCommandParse failure(const Grammar *grammar, const QString &what)
{
    // Without a known command there is no usage to show.
    if (!grammar)
        return {std::nullopt, what};
    return {std::nullopt, QStringLiteral("%1 (usage: %2)").arg(what, QLatin1String(grammar->usage))};
}

}  // namespace

bool Relay::isTypedCommand(const QByteArray &line)
{
    // The same test as at the start of parseTypedCommand(), so a line accepted here is not refused
    // there as no relay command. An empty or blank line is not one.
    for (const char c : line) {
        if (!isBlank(c))
            return c == TypedCommandPrefix;
    }
    return false;
}

Relay::TypedCommandParse Relay::parseTypedCommand(const QByteArray &line)
{
    Reader words(line);
    words.skipBlanks();
    if (words.atEnd() || words.peek() != TypedCommandPrefix)
        return failure(nullptr, QStringLiteral("not a relay command: those start with \"!\""));
    // The word includes the "!", which is cut off. "! ban" leaves an empty word here, which
    // matches no row and is answered as an unknown command.
    const QByteArray typed = words.word().mid(1);
    const Grammar *grammar = nullptr;
    for (const Grammar &candidate : Commands) {
        if (typed.compare(candidate.word, Qt::CaseInsensitive) == 0)
            grammar = &candidate;
    }
    if (!grammar)
        return failure(nullptr,
                       QStringLiteral("no relay command !%1 (!help lists them)").arg(Text::Cp1252::toText(typed)));

    TypedCommand command;
    command.kind = grammar->kind;
    bool optionsEnded = false;
    bool noted = false;
    // Each round takes one piece: for "!ban --for 2h Big Tom" the first takes --for with its span,
    // the second sees no "--" and stops, leaving "Big Tom" as the name.
    while (true) {
        words.skipBlanks();
        if (words.atEnd())
            break;
        // Tested before the options, so the note must come first: even "--" in front of it is
        // refused. Once it is read, the flag lets later rounds go on to "--" and the name.
        if (grammar->takes & NoteText && !noted) {
            if (words.peek() != '"')
                return failure(grammar, QStringLiteral("the note goes in double quotes before the name"));
            const std::optional<QByteArray> text = words.quoted();
            if (!text)
                return failure(grammar, QStringLiteral("the note's closing quote is missing"));
            if (commandWords(*text).isEmpty())
                return failure(grammar, QStringLiteral("the note is empty"));
            command.text = Text::Cp1252::toText(*text);
            noted = true;
            continue;
        }
        // A single dash does not make an option, so "-Tom" is a name. After a bare "--" the rest
        // is the name whatever it starts with: "!ban -- --Tom" bans "--Tom".
        if (optionsEnded || !words.startsWith("--"))
            break;
        const QByteArray option = words.word();
        // Each branch for a named option also asks the row whether the command takes it, so
        // "!unban --for 2h Tom" falls through to the last branch and is refused rather than read
        // as a name.
        const auto is = [&option](const char *name) { return option.compare(name, Qt::CaseInsensitive) == 0; };
        if (option == "--") {
            optionsEnded = true;
        } else if (is("--for") && grammar->takes & For) {
            words.skipBlanks();
            // The span is a single word: in "--for 1d 12h Tom" only 1d is the span, and "12h Tom"
            // becomes the name. A repeated option overwrites the earlier value.
            const QByteArray span = words.word();
            const std::optional<qint64> ms = parseDuration(QString::fromLatin1(span), BanSpan);
            if (!ms)
                return failure(grammar,
                               QStringLiteral("'%1' is no span: minutes to weeks, such as 30m, 2h, 7d, 1d12h")
                                   .arg(Text::Cp1252::toText(span)));
            command.forMs = *ms;
        } else if (is("--address") && grammar->takes & Address) {
            command.byAddress = true;
        } else if (is("--reason") && grammar->takes & Reason) {
            words.skipBlanks();
            if (words.atEnd() || words.peek() != '"')
                return failure(grammar, QStringLiteral("the reason goes in double quotes"));
            const std::optional<QByteArray> text = words.quoted();
            if (!text)
                return failure(grammar, QStringLiteral("the reason's closing quote is missing"));
            // An empty reason is accepted, unlike an empty note. typedCommandLine() leaves it out,
            // which reads back the same.
            command.text = Text::Cp1252::toText(*text);
        } else if (is("--all") && grammar->takes & All) {
            command.all = true;
        } else {
            return failure(grammar,
                           QStringLiteral("!%1 takes no option %2")
                               .arg(QLatin1String(grammar->word), Text::Cp1252::toText(option)));
        }
    }

    words.skipBlanks();
    const QByteArray name = words.rest();
    // Reached by a bare "!note": the loop ends at the end of the line before it can ask for the
    // note.
    if (grammar->takes & NoteText && !noted)
        return failure(grammar, QStringLiteral("the note is missing"));
    if (grammar->takes & Name && name.isEmpty())
        return failure(grammar, QStringLiteral("the player's name is missing"));
    // Extra words are an error and not ignored, so "!who Tom" does not pass for a question about
    // Tom.
    if (!(grammar->takes & Name) && !name.isEmpty())
        return failure(grammar, QStringLiteral("!%1 takes no name").arg(QLatin1String(grammar->word)));
    // The name stays in the server's bytes, while notes and reasons were turned into text.
    command.name = name;
    return {command, {}};
}

QList<QByteArray> Relay::typedCommandUsage()
{
    QList<QByteArray> lines;
    for (const Grammar &grammar : Commands)
        lines.append(grammar.usage);
    return lines;
}

QList<QByteArray> Relay::typedCommandWords()
{
    QList<QByteArray> words;
    for (const Grammar &grammar : Commands)
        words.append(TypedCommandPrefix + QByteArray(grammar.word));
    return words;
}

namespace {

// A span as BanSpan reads it: its parts from weeks down to minutes.
std::optional<QByteArray> spanText(qint64 ms)
{
    constexpr qint64 Minute = 60 * 1000;
    // Minutes are the smallest unit written, so 90 seconds has no spelling.
    if (ms % Minute != 0)
        return std::nullopt;
    struct Unit
    {
        qint64 ms;
        char name;
    };
    // Largest first, as the loop takes out as many of each unit as fit and passes on the
    // remainder: 129600000 ms is 36 hours, less than a week, so it becomes 1d and then 12h.
    constexpr std::array<Unit, 4> Units{
        {{7 * 24 * 60 * Minute, 'w'}, {24 * 60 * Minute, 'd'}, {60 * Minute, 'h'}, {Minute, 'm'}}};
    QByteArray text;
    for (const Unit &unit : Units) {
        if (ms >= unit.ms) {
            text += QByteArray::number(ms / unit.ms) + unit.name;
            ms %= unit.ms;
        }
    }
    // The parser's own reading decides the limits, so that no span is written which
    // parseTypedCommand() would refuse.
    if (!Relay::parseDuration(QString::fromLatin1(text), Relay::BanSpan))
        return std::nullopt;
    return text;
}

// Why the text cannot go between double quotes, or nothing.
QString unquotable(const QByteArray &text, const char *what)
{
    if (text.contains('"'))
        return QStringLiteral("the %1 cannot hold a double quote (\"): it would end the %1 there")
            .arg(QLatin1String(what));
    // A zero byte is reported as a line break too; the command has to stay one line.
    if (text.contains('\r') || text.contains('\n') || text.contains('\0'))
        return QStringLiteral("the %1 cannot hold a line break").arg(QLatin1String(what));
    return {};
}

}  // namespace

Relay::TypedCommandLine Relay::typedCommandLine(const TypedCommand &command)
{
    const Grammar *grammar = nullptr;
    for (const Grammar &candidate : Commands) {
        if (candidate.kind == command.kind)
            grammar = &candidate;
    }
    // Every Kind has its row in Commands, and a new one needs a row as well: the pointer is used
    // below without another test.
    Q_ASSERT(grammar);
    const auto refused = [grammar](const QString &why) {
        return TypedCommandLine{{}, QStringLiteral("%1 (usage: %2)").arg(why, QLatin1String(grammar->usage))};
    };
    QByteArray line = TypedCommandPrefix + QByteArray(grammar->word);
    // Checked and written as bytes, since the parser looks for quotes and breaks in bytes.
    const QByteArray text = Text::Cp1252::fromText(command.text);
    // The note goes in before anything else because the parser asks for it first. The pieces then
    // follow in an order it accepts, such as "!ban --for 1d12h --address -- Big Tom".
    if (grammar->takes & NoteText) {
        if (commandWords(text).isEmpty())
            return refused(QStringLiteral("the note is empty"));
        if (const QString why = unquotable(text, "note"); !why.isEmpty())
            return refused(why);
        line += " \"" + text + '"';
    }
    // A span of 0 means until lifted and is written by leaving --for out.
    if (grammar->takes & For && command.forMs > 0) {
        const std::optional<QByteArray> span = spanText(command.forMs);
        if (!span)
            return refused(QStringLiteral("a ban lasts whole minutes, from a minute to ten years"));
        line += " --for " + *span;
    }
    if (grammar->takes & Address && command.byAddress)
        line += " --address";
    if (grammar->takes & Reason && !text.isEmpty()) {
        if (const QString why = unquotable(text, "reason"); !why.isEmpty())
            return refused(why);
        line += " --reason \"" + text + '"';
    }
    if (grammar->takes & All && command.all)
        line += " --all";
    if (grammar->takes & Name) {
        const QByteArray &name = command.name;
        if (name.isEmpty())
            return refused(QStringLiteral("the player's name is missing"));
        if (isBlank(name.front()) || isBlank(name.back()))
            return refused(QStringLiteral("a name with a blank at either end cannot be written in a relay command"));
        if (!isSendable(name) || name.contains('\n'))
            return refused(QStringLiteral("the player's name holds a line break"));
        // Always, so that no name is ever read as an option.
        line += " -- " + name;
    }
    return {line, {}};
}
