// SPDX-License-Identifier: GPL-3.0-or-later
// The admin password in both programs that take it from a person or a
// script, the client and the relay: where it comes from (a file, the
// environment), the bytes the server receives, and how copies of it go.
#include "admin/Secret.h"
#include "admin/SecretInput.h"
#include "cli/PasswordInput.h"
#include "relay/Config.h"
#include "relay/ServerPassword.h"
#include "text/Cp1252.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// What a program makes of a password source: the bytes for the server, or
// null when it refuses the password.
QByteArray clientFromFile(const QByteArray &content)
{
    const Cli::PasswordInput::Result read = Cli::PasswordInput::fromFileBytes(content, QStringLiteral("pw"));
    if (!read.password)
        return {};
    return Cli::PasswordInput::toServerBytes(*read.password).value_or(QByteArray());
}

QByteArray relayFromFile(const QString &path)
{
    const Relay::SecretRead read = Relay::readSecretFile(path);
    return read.ok ? read.secret : QByteArray();
}

QByteArray clientFromEnvironment()
{
    const std::optional<QString> password = Cli::PasswordInput::takeFromEnvironment();
    if (!password)
        return {};
    return Cli::PasswordInput::toServerBytes(*password).value_or(QByteArray());
}

QByteArray relayFromEnvironment()
{
    Relay::Config config;
    config.path = QStringLiteral("relay.toml");
    const Relay::SecretRead read = Relay::serverPassword(config);
    return read.ok ? read.secret : QByteArray();
}

}  // namespace

class TestSecretHandling final : public QObject
{
    Q_OBJECT

private slots:
    void fromFile_data();
    void fromFile();
    void fromEnvironment_data();
    void fromEnvironment();
    void secretFileRead_data();
    void secretFileRead();
    void exactEncoding_data();
    void exactEncoding();
    void wipeLeavesOtherHoldersAlone();
    void nonDumpable();
};

// The same file given to both programs. The client reads a password file as
// UTF-8 text and refuses what the server cannot receive; the relay sends the
// file's first line as the server's bytes, unchanged.
void TestSecretHandling::fromFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("client");  // null: refused
    QTest::addColumn<QByteArray>("relay");   // null: refused

    QTest::newRow("first line, LF") << QByteArray("pw\nsecond\n") << QByteArray("pw") << QByteArray("pw");
    QTest::newRow("first line, CR LF") << QByteArray("pw\r\n") << QByteArray("pw") << QByteArray("pw");
    QTest::newRow("no line end") << QByteArray("pw") << QByteArray("pw") << QByteArray("pw");
    QTest::newRow("empty first line: no password") << QByteArray("\nsecond\n") << QByteArray() << QByteArray();
    QTest::newRow("empty file") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("UTF-8 letter: client encodes, relay keeps the bytes")
        << QByteArray("Zo\xC3\xAB\n") << QByteArray("Zo\xEB") << QByteArray("Zo\xC3\xAB");
    QTest::newRow("Windows-1252 byte: not UTF-8 for the client")
        << QByteArray("Zo\xEB\n") << QByteArray() << QByteArray("Zo\xEB");
    QTest::newRow("no server byte for a snowman: the client refuses")
        << QByteArray("pw\xE2\x98\x83") << QByteArray() << QByteArray("pw\xE2\x98\x83");
}

void TestSecretHandling::fromFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, client);
    QFETCH(QByteArray, relay);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pw"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));

    QCOMPARE(clientFromFile(content), client);
    QCOMPARE(relayFromFile(path), relay);
}

// The same variable given to both programs; each takes it out of the
// environment, so that nothing it starts inherits it. The environment holds
// local 8-bit text (UTF-8) for both.
void TestSecretHandling::fromEnvironment_data()
{
    QTest::addColumn<QByteArray>("value");  // null: not set
    QTest::addColumn<QByteArray>("client");
    QTest::addColumn<QByteArray>("relay");

    QTest::newRow("ASCII") << QByteArray("s3cret") << QByteArray("s3cret") << QByteArray("s3cret");
    QTest::newRow("letters and the euro")
        << QByteArray("Zo\xC3\xAB\xE2\x82\xAC") << QByteArray("Zo\xEB\x80") << QByteArray("Zo\xEB\x80");
    QTest::newRow("no server byte: the client refuses, the relay sends '?'")
        << QByteArray("pw\xE2\x98\x83") << QByteArray() << QByteArray("pw?");
    QTest::newRow("not set") << QByteArray() << QByteArray() << QByteArray();
}

void TestSecretHandling::fromEnvironment()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, client);
    QFETCH(QByteArray, relay);

    const auto set = [&value] {
        if (value.isNull())
            ::unsetenv(Admin::PasswordVariable);
        else
            ::setenv(Admin::PasswordVariable, value.constData(), 1);
    };
    set();
    QCOMPARE(clientFromEnvironment(), client);
    QVERIFY(!qEnvironmentVariableIsSet(Admin::PasswordVariable));
    set();
    QCOMPARE(relayFromEnvironment(), relay);
    QVERIFY(!qEnvironmentVariableIsSet(Admin::PasswordVariable));
}

// The reading both programs use for a password file.
void TestSecretHandling::secretFileRead_data()
{
    QTest::addColumn<QByteArray>("content");  // empty with mode 0: no file at all
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("readableByOthers");

    const QByteArray longest(Admin::MaxSecretLineBytes, 'x');
    QTest::newRow("LF") << QByteArray("pw\nsecond\n") << 0600 << QByteArray("pw") << 0 << false;
    QTest::newRow("CR LF") << QByteArray("pw\r\n") << 0600 << QByteArray("pw") << 0 << false;
    QTest::newRow("no line end") << QByteArray("pw") << 0600 << QByteArray("pw") << 0 << false;
    QTest::newRow("a CR inside stays") << QByteArray("p\rw\n") << 0600 << QByteArray("p\rw") << 0 << false;
    QTest::newRow("empty") << QByteArray("\nsecond\n") << 0600 << QByteArray() << 0 << false;
    QTest::newRow("cut at the bound") << longest + "yyyy\n" << 0600 << longest << 0 << false;
    QTest::newRow("readable by the group") << QByteArray("pw\n") << 0640 << QByteArray("pw") << 0 << true;
    QTest::newRow("no such file") << QByteArray() << 0 << QByteArray() << ENOENT << false;
}

void TestSecretHandling::secretFileRead()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QByteArray, line);
    QFETCH(int, error);
    QFETCH(bool, readableByOthers);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pw"));
    if (mode != 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        file.close();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
    }
    const Admin::SecretFile read = Admin::readSecretFile(path);
    QCOMPARE(read.error, error);
    QCOMPARE(read.line, line);
    QCOMPARE(read.readableByOthers, readableByOthers);
    QCOMPARE(Admin::firstSecretLine(content), line);
}

// The one rule for text the server must receive exactly (passwords, lines
// in relay.toml): every character has its byte, or nothing is sent.
void TestSecretHandling::exactEncoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");  // null: refused

    QTest::newRow("ASCII") << QStringLiteral("s3cret") << QByteArray("s3cret");
    QTest::newRow("Windows-1252 letters and the euro") << QStringLiteral("Zoë€") << QByteArray("Zo\xEB\x80");
    QTest::newRow("a question mark is itself") << QStringLiteral("pw?") << QByteArray("pw?");
    QTest::newRow("empty") << QString() << QByteArray("");
    QTest::newRow("an undefined byte's control round-trips") << QStringLiteral("\u0081") << QByteArray("\x81");
    QTest::newRow("no byte for a snowman: refused, not sent as '?'") << QStringLiteral("pw☃") << QByteArray();
    QTest::newRow("outside the BMP") << QStringLiteral("pw\U0001F600") << QByteArray();
    QTest::newRow("a lone surrogate") << QString(QChar(0xD800)) << QByteArray();
}

void TestSecretHandling::exactEncoding()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    const std::optional<QByteArray> exact = Text::Cp1252::fromTextExactly(text);
    QCOMPARE(exact.has_value(), !bytes.isNull());
    if (exact) {
        QCOMPARE(*exact, bytes);
        QCOMPARE(Text::Cp1252::toText(*exact), text);
    } else {
        QVERIFY(Text::Cp1252::toText(Text::Cp1252::fromText(text)) != text);
    }
    QCOMPARE(Cli::PasswordInput::toServerBytes(text), exact);
}

// Bytes another copy still holds are that copy's: it may be queued by Qt or
// read on another thread. Only the last holder's wipe overwrites them.
void TestSecretHandling::wipeLeavesOtherHoldersAlone()
{
    QByteArray bytes("s3cret-bytes");
    const QByteArray sharedBytes = bytes;
    Admin::wipe(bytes);
    QVERIFY(bytes.isEmpty());
    QCOMPARE(sharedBytes, QByteArray("s3cret-bytes"));

    QString text = QStringLiteral("s3cret-text").repeated(2);
    const QString sharedText = text;
    Admin::wipe(text);
    QVERIFY(text.isEmpty());
    QCOMPARE(sharedText, QStringLiteral("s3cret-text").repeated(2));

    // Memory Qt does not own is not written.
    static const char raw[] = "read-only";
    QByteArray borrowed = QByteArray::fromRawData(raw, sizeof raw - 1);
    Admin::wipe(borrowed);
    QVERIFY(borrowed.isEmpty());
    QCOMPARE(QByteArrayView(raw), QByteArrayView("read-only"));

    // After a removal from the front the data starts inside the buffer: the
    // wipe covers the buffer from its start, and no further than its end.
    QByteArray trimmed(64, 'x');
    trimmed.remove(0, 16);
    trimmed.append("tail");
    Admin::wipe(trimmed);
    QVERIFY(trimmed.isEmpty());
    QByteArray last("only-holder");
    last.reserve(256);
    Admin::wipe(last);
    QVERIFY(last.isEmpty());
}

void TestSecretHandling::nonDumpable()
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

QTEST_GUILESS_MAIN(TestSecretHandling)
#include "tst_secret_handling.moc"
