// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/GrepLiteral.h"

#include "text/Cp1252.h"

#include <QList>
#include <QString>

namespace {

// Escapes of one character class or one assertion, which take no argument.
constexpr QLatin1StringView PlainEscapes("dDwWsShHvVRXbBAzZGKntrfae");

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiAlnum(char16_t c)
{
    return isAsciiLetter(c) || (c >= u'0' && c <= u'9');
}

// Walks a pattern once from left to right and gathers runs of literal characters that stand side
// by side in a match. Whatever may put other text between two characters ends the run, and syntax
// it does not follow makes read() give up instead of guessing. For "joined .* \(red\)$" the runs
// are "joined " and " (red)". The parts move m_i forward as they consume the pattern; runs() is of
// use only after read() returned true.
class PatternReader
{
public:
    PatternReader(const QString &pattern, bool caseless)
        : m_p(pattern)
        , m_caseless(caseless)
    {
    }

    // False when the pattern holds something not understood here.
    bool read()
    {
        if (!leadingOptions())
            return false;
        while (m_i < m_p.size()) {
            const char16_t c = m_p[m_i].unicode();
            switch (c) {
            case u'\\': {
                if (m_i + 1 >= m_p.size())
                    return false;
                const char16_t d = m_p[m_i + 1].unicode();
                // A backslash before an ASCII letter or digit has a meaning of its own. The plain
                // ones end the run; others, such as back references, "\x" or "\Q", take more of
                // the pattern with them and are given up on. Before anything else it only quotes:
                // "\." is a literal dot.
                if (d < 0x80 && isAsciiAlnum(d)) {
                    if (!PlainEscapes.contains(QLatin1Char(char(d))))
                        return false;
                    breakRun();
                    m_i += 2;
                } else {
                    ++m_i;
                    literal();
                }
                break;
            }
            case u'.':
            case u'^':
            case u'$':
                breakRun();
                ++m_i;
                break;
            case u'[':
                if (!skipClass())
                    return false;
                breakRun();
                break;
            case u'(':
                if (!skipGroup())
                    return false;
                breakRun();
                break;
            case u'*':
            case u'?':
                // The atom before may be absent from a match.
                if (m_lastInRun && !m_run.isEmpty())
                    m_run.chop(1);
                breakRun();
                skipQuantifierSuffix();
                break;
            case u'+':
                // The character before occurs at least once and stays, but may repeat: "abc+d"
                // gives "abc" and "d", as "abccd" does not hold "abcd".
                breakRun();
                skipQuantifierSuffix();
                break;
            case u')':
            // With an alternative at the top level, neither side has to be in a match.
            case u'|':
            case u'{':
                return false;
            default:
                literal();
            }
        }
        // A run that reaches the end of the pattern has not been stored yet.
        breakRun();
        return true;
    }

    const QList<QString> &runs() const { return m_runs; }

private:
    // "(?i)" and the like at the very start set the options for the whole pattern.
    bool leadingOptions()
    {
        // Several may follow each other, as in "(?i)(?m)". m_caseless and m_i change only once the
        // closing bracket is found, so a group such as "(?i:ab)" is left whole for skipGroup().
        while (m_p.mid(m_i, 2) == QLatin1String("(?")) {
            qsizetype j = m_i + 2;
            bool negated = false;
            bool caseless = m_caseless;
            for (; j < m_p.size() && m_p[j] != u')'; ++j) {
                const char16_t c = m_p[j].unicode();
                // With extended syntax blanks and '#' no longer stand for themselves; '^' resets
                // options, which is not followed here.
                if (c == u'x' || c == u'^')
                    return false;
                if (c == u'-')
                    negated = true;
                else if (c == u'i')
                    caseless = !negated;
                else if (!isAsciiLetter(c))
                    return true;  // a group ("(?i:", "(?<name>"), read as one
            }
            if (j >= m_p.size())
                return false;
            m_caseless = caseless;
            m_i = j + 1;
        }
        return true;
    }

    void literal()
    {
        const QChar c = m_p[m_i];
        if (c.isHighSurrogate() && m_i + 1 < m_p.size() && m_p[m_i + 1].isLowSurrogate()) {
            // No Windows-1252 line holds it; a quantifier after it drops nothing that was kept.
            breakRun();
            m_i += 2;
            return;
        }
        ++m_i;
        const QString one(c);
        // A character that does not survive the trip to Windows-1252 and back cannot be looked for
        // in that encoding, so it ends the run.
        const bool stored = Text::Cp1252::toText(Text::Cp1252::fromText(one)) == one;
        // Any case: ASCII only, where SQL's LIKE and the pattern agree; no
        // control characters, which LIKE's text reading may stop at.
        const bool usable = stored && (!m_caseless || (c.unicode() >= 0x20 && c.unicode() < 0x7f));
        if (!usable) {
            breakRun();
            return;
        }
        m_run += c;
        m_lastInRun = true;
    }

    void breakRun()
    {
        if (!m_run.isEmpty())
            m_runs.append(m_run);
        m_run.clear();
        m_lastInRun = false;
    }

    void skipQuantifierSuffix()
    {
        ++m_i;
        if (m_i < m_p.size() && (m_p[m_i] == u'?' || m_p[m_i] == u'+'))
            ++m_i;
    }

    // From '[' past its ']'.
    bool skipClass()
    {
        qsizetype j = m_i + 1;
        if (j < m_p.size() && m_p[j] == u'^')
            ++j;
        // A ']' in first place is a member of the class and does not close it: "[]a]" and "[^]a]"
        // are each one class.
        if (j < m_p.size() && m_p[j] == u']')
            ++j;
        while (j < m_p.size()) {
            const char16_t c = m_p[j].unicode();
            if (c == u'\\') {
                // Quoting inside a class could hide the ']' that ends it.
                if (j + 1 >= m_p.size() || m_p[j + 1] == u'Q' || m_p[j + 1] == u'E')
                    return false;
                j += 2;
            } else if (c == u'[' && j + 1 < m_p.size()
                       && (m_p[j + 1] == u':' || m_p[j + 1] == u'.' || m_p[j + 1] == u'=')) {
                // A POSIX class, [:alpha:] or [:^alpha:]; anything else like it is not understood.
                const QChar kind = m_p[j + 1];
                qsizetype k = j + 2;
                if (k < m_p.size() && m_p[k] == u'^')
                    ++k;
                while (k < m_p.size() && isAsciiLetter(m_p[k].unicode()))
                    ++k;
                if (k + 1 >= m_p.size() || m_p[k] != kind || m_p[k + 1] != u']')
                    return false;
                // Past the inner ":]", whose bracket would otherwise be taken for the end of the
                // class in "[[:alpha:]_]".
                j = k + 2;
            } else if (c == u']') {
                m_i = j + 1;
                return true;
            } else {
                ++j;
            }
        }
        return false;
    }

    // From '(' past its ')'. What is inside is not read for literals, only skipped.
    bool skipGroup()
    {
        if (m_p.mid(m_i, 3) == QLatin1String("(?#"))
            return false;
        // Options switched on from here to the end ("(?i)" half way) change how the rest reads.
        if (m_p.mid(m_i, 2) == QLatin1String("(?")) {
            // Only option letters up to the ')' make it a switch: "(?i)" is given up on, while
            // "(?i:ab)" stops at the ':' and is skipped as a group.
            qsizetype k = m_i + 2;
            while (k < m_p.size() && (isAsciiLetter(m_p[k].unicode()) || m_p[k] == u'-' || m_p[k] == u'^'))
                ++k;
            if (k < m_p.size() && m_p[k] == u')')
                return false;
        }
        // Counts open brackets: "(a(b)c)" goes 1, 2, 1, 0 and ends at the last. Escaped brackets
        // and those in a class are stepped over, so "(\))" and "([)])" end where they should.
        int depth = 0;
        qsizetype j = m_i;
        while (j < m_p.size()) {
            const char16_t c = m_p[j].unicode();
            if (c == u'\\') {
                if (j + 1 >= m_p.size() || m_p[j + 1] == u'Q')
                    return false;
                j += 2;
                continue;
            }
            if (c == u'[') {
                // skipClass() works on m_i, so m_i is lent to it and put back; it has to stay at
                // the group's start until the end is found.
                const qsizetype saved = m_i;
                m_i = j;
                if (!skipClass())
                    return false;
                j = m_i;
                m_i = saved;
                continue;
            }
            if (c == u'(') {
                if (m_p.mid(j, 3) == QLatin1String("(?#"))
                    return false;
                // Extended syntax anywhere inside: '#' starts a comment that may hold a ')'.
                if (m_p.mid(j, 2) == QLatin1String("(?")) {
                    // Looks no further than the group's head. A name with an x in it, as in
                    // "(?<next>a)", is given up on as well.
                    for (qsizetype k = j + 2; k < m_p.size() && m_p[k] != u')' && m_p[k] != u':'; ++k) {
                        if (m_p[k] == u'x')
                            return false;
                    }
                }
                ++depth;
            } else if (c == u')' && --depth == 0) {
                m_i = j + 1;
                return true;
            }
            ++j;
        }
        return false;
    }

    // A reference: the pattern's text has to outlive the reader.
    const QString &m_p;
    bool m_caseless;
    qsizetype m_i = 0;
    QString m_run;
    bool m_lastInRun = false;
    QList<QString> m_runs;

public:
    bool caseless() const { return m_caseless; }
};

}  // namespace

std::optional<Relay::GrepLiteral> Relay::requiredLiteral(const QRegularExpression &pattern)
{
    const QRegularExpression::PatternOptions options = pattern.patternOptions();
    // The reader counts on well-formed syntax, so an invalid pattern is turned away first.
    if (!pattern.isValid() || (options & QRegularExpression::ExtendedPatternSyntaxOption))
        return std::nullopt;
    // Kept in a variable because the reader holds only a reference to it.
    const QString text = pattern.pattern();
    PatternReader reader(text, options.testFlag(QRegularExpression::CaseInsensitiveOption));
    if (!reader.read())
        return std::nullopt;
    QString longest;
    for (const QString &run : reader.runs()) {
        // Of runs equally long the first is kept.
        if (run.size() > longest.size())
            longest = run;
    }
    if (longest.isEmpty())
        return std::nullopt;
    // The reader's own flag, not the pattern's option: a leading "(?i)" or "(?-i)" may have
    // changed it.
    return GrepLiteral{Text::Cp1252::fromText(longest), reader.caseless()};
}
