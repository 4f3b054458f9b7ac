// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Config.h"
#include "relay/GrepLiteral.h"
#include "relay/LinePrefilter.h"
#include "relay/SearchIndex.h"
#include "text/Cp1252.h"

#include <QTest>

// Table-driven checks of the shortcuts taken before a regular expression runs: the literal that a
// pattern requires, the trigram query built from a literal, and the filter that tests raw line
// bytes. Qt Test runs each `_data` slot first, then its partner once per row, so a new case is a
// new row. The first two tests compare exact results. The third compares the filter with the real
// expression, line by line. No state is shared between rows or tests.
class TestRelayGrepLiteral final : public QObject
{
    Q_OBJECT

private slots:
    void requiredLiteral_data();
    void requiredLiteral();
    void trigramQuery_data();
    void trigramQuery();
    void prefilterDropsNoLineThePatternMatches_data();
    void prefilterDropsNoLineThePatternMatches();
};

// What the store may search for before running the pattern: too little is
// slow, too much (a literal some match lacks) loses rows.
void TestRelayGrepLiteral::requiredLiteral_data()
{
    // QFETCH looks these columns up by name and type, so a change here has to be made in
    // requiredLiteral() too.
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("bytes");  // empty: no literal
    QTest::addColumn<bool>("caseless");

    QTest::newRow("plain") << QStringLiteral("Big Tom") << QByteArrayLiteral("Big Tom") << false;
    // The runs are "a" and "Tom has"; the dot and \d break them, and the longer one wins.
    QTest::newRow("the longest run") << QStringLiteral("^a.Tom has\\d") << QByteArrayLiteral("Tom has") << false;
    QTest::newRow("escaped metacharacters") << QStringLiteral("\\[Ann\\]") << QByteArrayLiteral("[Ann]") << false;
    QTest::newRow("optional atom dropped") << QStringLiteral("colou?r") << QByteArrayLiteral("colo") << false;
    QTest::newRow("starred atom dropped") << QStringLiteral("ab*") << QByteArrayLiteral("a") << false;
    // b occurs at least once, so "ab" is required, but "abbc" also matches, so "abc" is not.
    QTest::newRow("repeated atom kept") << QStringLiteral("ab+c") << QByteArrayLiteral("ab") << false;
    QTest::newRow("lazy quantifier") << QStringLiteral("xyz??q") << QByteArrayLiteral("xy") << false;
    QTest::newRow("group skipped") << QStringLiteral("kick(ed|s)? Big Tom") << QByteArrayLiteral(" Big Tom") << false;
    // A ] right after the opening bracket is a member of the class, and the one in [:alpha:] does
    // not close it either. Ending the class too early would put class text into the literal.
    QTest::newRow("class with ] and POSIX") << QStringLiteral("[]a[:alpha:]]Tom") << QByteArrayLiteral("Tom") << false;
    QTest::newRow("Windows-1252 bytes") << QStringLiteral("Caf\u00E9 \u20AC") << QByteArrayLiteral("Caf\xe9 \x80")
                                        << false;
    // U+263A has no Windows-1252 byte, so it ends the run. "ab" and "cd" are equally long, and the
    // first is expected.
    QTest::newRow("character no line holds") << QStringLiteral("ab\u263Acd") << QByteArrayLiteral("ab") << false;
    QTest::newRow("any case, leading") << QStringLiteral("(?i)Admin") << QByteArrayLiteral("Admin") << true;
    QTest::newRow("any case, switched off") << QStringLiteral("(?i-i)Admin") << QByteArrayLiteral("Admin") << false;
    // In any case, é also matches É, whose byte is C9 and not E9, so the literal stops before it.
    QTest::newRow("any case, ASCII only") << QStringLiteral("(?i)caf\u00E9s") << QByteArrayLiteral("caf") << true;
    QTest::newRow("scoped options are a group") << QStringLiteral("(?i:x)Tom") << QByteArrayLiteral("Tom") << false;

    QTest::newRow("alternatives") << QStringLiteral("Ash|calm") << QByteArray() << false;
    // Only "cd" is caseless here, and a single caseless flag cannot describe both halves.
    QTest::newRow("options half way") << QStringLiteral("ab(?i)cd") << QByteArray() << false;
    // Extended syntax ignores the space: the pattern matches "ab", which a search for "a b" would
    // miss.
    QTest::newRow("extended syntax") << QStringLiteral("(?x)a b") << QByteArray() << false;
    // Inside the group, # starts a comment that runs to the newline, so the first ) does not close
    // the group.
    QTest::newRow("extended syntax in a group") << QStringLiteral("Tom(?x: # ) \n)") << QByteArray() << false;
    QTest::newRow("comment") << QStringLiteral("Tom(?#)") << QByteArray() << false;
    QTest::newRow("quoted") << QStringLiteral("\\Qa|b\\E") << QByteArray() << false;
    // {0} lets b be absent, so "ab" would lose lines that hold only "a".
    QTest::newRow("counted repeat") << QStringLiteral("ab{0}") << QByteArray() << false;
    // \x41 is the letter A, so the pattern matches "ABC"; reading the digits as text would ask for
    // "41BC".
    QTest::newRow("escape with an argument") << QStringLiteral("\\x41BC") << QByteArray() << false;
    QTest::newRow("back reference") << QStringLiteral("(a)\\1") << QByteArray() << false;
    QTest::newRow("nothing literal") << QStringLiteral("^\\d+$") << QByteArray() << false;
}

void TestRelayGrepLiteral::requiredLiteral()
{
    QFETCH(QString, pattern);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, caseless);
    const QRegularExpression expression(pattern);
    QVERIFY2(expression.isValid(), qPrintable(expression.errorString()));
    const std::optional<Relay::GrepLiteral> literal = Relay::requiredLiteral(expression);
    // No literal and an empty byte array compare as equal, which is how the rows without a literal
    // are written.
    QCOMPARE(literal ? literal->bytes : QByteArray(), bytes);
    if (literal)
        QCOMPARE(literal->caseless, caseless);
}

// What SQLite's search index is asked for a literal: trigrams that every
// line holding the literal holds too (in lower case, as the index folds),
// and nothing at all where it could not answer that.
void TestRelayGrepLiteral::trigramQuery_data()
{
    QTest::addColumn<QByteArray>("literal");
    QTest::addColumn<QString>("query");

    // Lower-cased, the seven bytes give "big" at 0 and " to" at 3; the one byte left over is
    // covered by "tom" at 4, which overlaps. The terms are expected in byte order, so the space
    // comes first.
    QTest::newRow("tiled, the run's end included")
        << QByteArrayLiteral("Big Tom") << QStringLiteral("\" to\" AND \"big\" AND \"tom\"");
    QTest::newRow("exactly one trigram") << QByteArrayLiteral("abc") << QStringLiteral("\"abc\"");
    QTest::newRow("too short") << QByteArrayLiteral("ab") << QString();
    QTest::newRow("letters last") << QByteArrayLiteral("Player 17")
                                  << QStringLiteral("\" 17\" AND \"pla\" AND \"yer\"");
    // A quote inside a quoted search term is written twice, or it would end the term.
    QTest::newRow("quotes doubled") << QByteArrayLiteral("say \"hi\"")
                                    << QStringLiteral("\" \"\"h\" AND \"hi\"\"\" AND \"say\"");
    // The runs are "caf", a lone space and "5 each"; the space is too short for a trigram. The C++
    // literal is split after \x80 because the 5 would otherwise be read as another hex digit.
    QTest::newRow("Windows-1252 bytes split the runs") << QByteArrayLiteral("Caf\xe9 \x80"
                                                                            "5 each")
                                                       << QStringLiteral("\"5 e\" AND \"caf\" AND \"ach\"");
    // Three runs of two bytes remain, none long enough for a trigram, so the query is empty.
    QTest::newRow("control characters split the runs") << QByteArrayLiteral("ab\x01"
                                                                            "cd\tef")
                                                       << QString();
    QTest::newRow("repeats asked once") << QByteArrayLiteral("abcabc") << QStringLiteral("\"abc\"");
}

void TestRelayGrepLiteral::trigramQuery()
{
    QFETCH(QByteArray, literal);
    QFETCH(QString, query);
    QCOMPARE(Relay::trigramQuery(literal), query);
}

// The macro needs only the class declaration, so the slots defined below it are run as well.
QTEST_GUILESS_MAIN(TestRelayGrepLiteral)
#include "tst_relay_grep_literal.moc"

// Every pattern against every line: a line the prefilter drops is one the
// pattern does not match; and for the patterns that give a literal, the
// lines without it are dropped, so that the filter does its work.
void TestRelayGrepLiteral::prefilterDropsNoLineThePatternMatches_data()
{
    QTest::addColumn<QString>("pattern");
    // Set on the expression object and not written in the pattern, so the filter cannot learn it
    // from the pattern's text alone.
    QTest::addColumn<bool>("caseInsensitiveOption");
    QTest::addColumn<bool>("filters");
    QTest::newRow("the default join line") << QString::fromLatin1(Relay::DefaultJoinLine) << false << true;
    QTest::newRow("a join line of another server")
        << QStringLiteral("^\\[join\\] (?<name>.+) \\(\\d+\\)$") << false << true;
    QTest::newRow("any case, leading") << QStringLiteral("(?i)^(?<name>\\S+) JOINED") << false << true;
    QTest::newRow("any case, the pattern's option") << QStringLiteral("(?<name>.+) joined THE game") << true << true;
    // Both "caf\xe9 Tom" and "CAF\xc9 Tom" match; folding ASCII letters alone would not make their
    // fourth bytes equal.
    QTest::newRow("any case, ASCII only") << QStringLiteral("(?i)caf\u00E9 (?<name>.+)") << false << true;
    QTest::newRow("Windows-1252 text") << QStringLiteral("(?<name>.+) a rejoint la partie \u20AC") << false << true;
    // "Tom joind" matches too, so a filter that asked for "joined" would wrongly drop it.
    QTest::newRow("an optional atom") << QStringLiteral("(?<name>.+) joine?d") << false << true;
    // Outside the groups only a single space is required; "joined", "Tom" and the empty line are
    // the ones without it.
    QTest::newRow("alternatives in a group") << QStringLiteral("(?<name>.+) (joined|entered)") << false << true;
    QTest::newRow("nothing literal") << QStringLiteral("^(?<name>\\w+)$") << false << false;
}

void TestRelayGrepLiteral::prefilterDropsNoLineThePatternMatches()
{
    QFETCH(QString, pattern);
    QFETCH(bool, caseInsensitiveOption);
    QFETCH(bool, filters);
    const QRegularExpression expression(pattern,
                                        caseInsensitiveOption ? QRegularExpression::CaseInsensitiveOption
                                                              : QRegularExpression::NoPatternOption);
    QVERIFY2(expression.isValid(), qPrintable(expression.errorString()));
    const Relay::LinePrefilter prefilter(expression);
    // Raw Windows-1252 bytes, as the filter takes them: \xeb is ë and \x80 is the euro sign. When
    // adding a pattern, make sure that at least one line matches it and, if it should filter, that
    // at least one can be dropped.
    const QList<QByteArray> lines{
        "Big Tom joined the game (12.34.56.78).",
        "Big Tom joined the game ().",
        "Big Tom JOINED THE GAME (1.2.3.4).",
        "big tom Joined The Game (1.2.3.4).",
        "Zo\xeb Quill joined the game (10.0.0.1).",
        "[join] Zo\xeb (3)",
        "[JOIN] Zo\xeb (3)",
        "Tom joind",
        "Tom joined",
        "Tom entered",
        "caf\xe9 Tom",
        "CAF\xc9 Tom",
        "CAF\xe9 Tom",
        "Ann a rejoint la partie \x80",
        "Ann a rejoint la partie \x80\x80",
        "Ann a rejoint la partie ?",
        "[chat] Big Tom: hello",
        "[chat] Big Tom: who joined the game (at noon).",
        "Tom\x81 joined the game (x).",
        "",
        "joined",
        "Tom",
    };
    qsizetype dropped = 0;
    qsizetype matched = 0;
    for (const QByteArray &line : lines) {
        // The expression works on decoded text while the filter sees the bytes, so this also tests
        // that the two agree on the encoding.
        const bool matches = expression.match(Text::Cp1252::toText(line)).hasMatch();
        const bool may = prefilter.mayMatch(line);
        // Only one direction is an error. "Big Tom joined the game ()." holds " joined" yet fails
        // (?i)^(?<name>\S+) JOINED, because \S+ cannot span the space; letting such a line through
        // costs just one run of the expression.
        QVERIFY2(may || !matches, line.constData());
        dropped += may ? 0 : 1;
        matched += matches ? 1 : 0;
    }
    QVERIFY(matched > 0);  // the table holds lines each pattern takes
    QCOMPARE(prefilter.filters(), filters);
    // A filter that passed every line would satisfy the loop above, so at least one drop is
    // demanded.
    if (filters)
        QVERIFY(dropped > 0);
}
