// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line client's pieces in this process: the password file's
// rules, the wiping of secrets, and a shell session against a loopback
// server that stops reading.

#include "admin/Secret.h"
#include "cli/CommandLine.h"
#include "cli/CommandRegistry.h"
#include "cli/ExitCode.h"
#include "cli/LineReader.h"
#include "cli/PasswordInput.h"
#include "cli/ServerOutput.h"
#include "cli/Session.h"
#include "cli/ShellCommand.h"
#include "support/SlowReaderPeer.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

class tst_CliUnit : public QObject
{
    Q_OBJECT

private slots:
    void completionMatchesTheRegistry();
    void passwordFileBytes_data();
    void passwordFileBytes();
    void wipeReachesEveryCopy();
    void nonDumpable();
    void shellQueueStaysBounded();
};

// The bash completion is written by hand; it must offer exactly the commands
// and options the parser knows, and skip the value of each option that takes one.
void tst_CliUnit::completionMatchesTheRegistry()
{
    QFile file(QStringLiteral(VANTOR_CLI_COMPLETION));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString script = QString::fromUtf8(file.readAll());
    const auto words = [&](const char *variable) {
        const QRegularExpression assignment(QStringLiteral("local %1=\"([^\"]*)\"").arg(QLatin1String(variable)));
        static const QRegularExpression space(QStringLiteral("\\s+"));
        const QStringList list = assignment.match(script).captured(1).split(space, Qt::SkipEmptyParts);
        return QSet<QString>(list.begin(), list.end());
    };

    QSet<QString> commands;
    for (const CommandDescription &command : commandRegistry())
        commands.insert(QLatin1String(command.name));
    QSet<QString> options{QStringLiteral("-h"), QStringLiteral("--help")};
    QSet<QString> valueOptions;
    for (const OptionDescription &option : optionTable()) {
        for (const QString &name : option.names) {
            const QString dashed = (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
            options.insert(dashed);
            if (!option.valueName.isEmpty())
                valueOptions.insert(dashed);
        }
    }
    QCOMPARE(words("commands"), commands);
    QCOMPARE(words("options"), options);

    // Case patterns made of options only ("-H | --host)"): together they name
    // the options with a value, and the loop that finds the command names them all.
    static const QRegularExpression pattern(QStringLiteral("^\\s*(-[-\\w]+(?:\\s*\\|\\s*-[-\\w]+)*)\\)\\s*$"),
                                            QRegularExpression::MultilineOption);
    QSet<QString> patterned;
    bool oneNamesAll = false;
    for (const QRegularExpressionMatch &match : pattern.globalMatch(script)) {
        QSet<QString> names;
        for (const QString &name : match.captured(1).split(u'|'))
            names.insert(name.trimmed());
        patterned.unite(names);
        oneNamesAll = oneNamesAll || names == valueOptions;
    }
    QCOMPARE(patterned, valueOptions);
    QVERIFY(oneNamesAll);
}

void tst_CliUnit::passwordFileBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("password");  // null: an error
    QTest::addColumn<QString>("error");

    QTest::newRow("first line, LF") << QByteArray("pw\nsecond\n") << QStringLiteral("pw") << QString();
    QTest::newRow("first line, CR LF") << QByteArray("pw\r\n") << QStringLiteral("pw") << QString();
    QTest::newRow("no line break") << QByteArray("pw") << QStringLiteral("pw") << QString();
    QTest::newRow("UTF-8 text") << QByteArray("Zo\xC3\xAB\n") << QStringLiteral("Zoë") << QString();
    QTest::newRow("a space is a password") << QByteArray(" \n") << QStringLiteral(" ") << QString();
    QTest::newRow("empty") << QByteArray("") << QString() << QStringLiteral("holds no password");
    QTest::newRow("only LF") << QByteArray("\n") << QString() << QStringLiteral("holds no password");
    QTest::newRow("only CR LF") << QByteArray("\r\nsecond") << QString() << QStringLiteral("holds no password");
    QTest::newRow("Latin-1, not UTF-8") << QByteArray("pw\xE9") << QString() << QStringLiteral("is not UTF-8 text");
    QTest::newRow("a cut UTF-8 sequence") << QByteArray("pw\xC3\n") << QString() << QStringLiteral("is not UTF-8 text");
}

void tst_CliUnit::passwordFileBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, password);
    QFETCH(QString, error);

    const PasswordInput::Result result = PasswordInput::fromFileBytes(bytes, QStringLiteral("pw.txt"));
    if (password.isNull()) {
        QVERIFY(!result.password);
        QCOMPARE(result.exitCode, ExitCode::Usage);
        QVERIFY2(result.error.contains(error) && result.error.contains(QStringLiteral("pw.txt")),
                 qPrintable(result.error));
    } else {
        QVERIFY2(result.password, qPrintable(result.error));
        QCOMPARE(*result.password, password);
    }
}

void tst_CliUnit::wipeReachesEveryCopy()
{
    QByteArray bytes("s3cret-bytes");
    const QByteArray sharedBytes = bytes;
    const char *storage = sharedBytes.constData();
    Admin::wipe(bytes);
    QVERIFY(bytes.isEmpty());
    QCOMPARE(sharedBytes, QByteArray(12, '\0'));
    QCOMPARE(sharedBytes.constData(), storage);

    QString text = QStringLiteral("s3cret-text").repeated(2);
    const QString sharedText = text;
    Admin::wipe(text);
    QVERIFY(text.isEmpty());
    QCOMPARE(sharedText, QString(22, QChar(0)));
}

void tst_CliUnit::nonDumpable()
{
    // In a child: this test process keeps its own core dumps.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(Admin::keepOutOfCoreDumps() && ::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

// Input far faster than a server that has stopped reading: the shell stops
// reading its input while more than the limit waits to be sent, and once the
// server reads again everything goes, the farewell last.
void tst_CliUnit::shellQueueStaysBounded()
{
    constexpr int LineCount = 80000;  // 8 MB, more than the system buffers
    const QByteArray line = QByteArray(98, 'x');
    int pipeEnds[2];
    QCOMPARE(::pipe2(pipeEnds, O_CLOEXEC), 0);
    std::atomic<int> linesWritten{0};
    std::thread writer([&] {
        const QByteArray lf = line + '\n';
        for (int i = 0; i < LineCount; ++i) {
            if (::write(pipeEnds[1], lf.constData(), size_t(lf.size())) != lf.size())
                break;
            ++linesWritten;
        }
        ::close(pipeEnds[1]);
    });

    SlowReaderPeer peer(0);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ServerOutput output({}, devNull);
    Session session({QStringLiteral("127.0.0.1"), peer.port(), 60s}, "pw");
    ShellCommand shell(session, output, 0ms, [fd = pipeEnds[0]] { return std::make_unique<StreamLineReader>(fd); });
    qint64 mostQueued = 0;
    connect(&session, &Session::bytesWritten, this, [&] { mostQueued = std::max(mostQueued, session.bytesToWrite()); });
    QSignalSpy finished(&shell, &Command::finished);
    shell.run();

    QTest::qWait(1500);
    mostQueued = std::max(mostQueued, session.bytesToWrite());
    QVERIFY2(mostQueued <= ShellCommand::MaxQueuedBytes + line.size() + 2, qPrintable(QString::number(mostQueued)));
    // The rest waits in the pipe, holding the writer back.
    QVERIFY(linesWritten < LineCount);

    peer.setRate(1000 * 1000 * 1000);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toInt(), ExitCode::Done);
    QVERIFY2(mostQueued <= ShellCommand::MaxQueuedBytes + line.size() + 2, qPrintable(QString::number(mostQueued)));
    writer.join();
    ::close(pipeEnds[0]);
    ::close(devNull);
    QTRY_VERIFY_WITH_TIMEOUT(peer.clientGone(), 10000);
    const QByteArrayList lines = peer.lines();
    QCOMPARE(lines.size(), 1 + LineCount + 1);
    QCOMPARE(lines.first(), QByteArray("pw"));
    QCOMPARE(lines.at(LineCount), line);
    QCOMPARE(lines.constLast(), QByteArray("Admin disconnected"));
}

QTEST_GUILESS_MAIN(tst_CliUnit)
#include "tst_cli_unit.moc"
