// SPDX-License-Identifier: GPL-3.0-or-later
// The admin password goes to the server as the first line of a connection
// and nowhere else: not into admin.ini, not into any other file the console
// (or Qt under it) writes, not into its output.
#include "Unit1.h"
#include "demo-server/RefreshBlockEncoder.h"
#include "support/ConsoleWindow.h"
#include "support/EventLoopWait.h"
#include "support/LoopbackPeer.h"
#include "text/Cp1252.h"
#include "version.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace Cp1252 = Text::Cp1252;
using Demo::BlockContent;
using Demo::encodeRefreshBlock;
using Demo::toBytes;
using TestSupport::control;
using TestSupport::LoopbackPeer;
using TestSupport::spinFor;
using TestSupport::spinUntil;

namespace {

// Distinctive, with two letters outside ASCII so that every encoding differs.
const QString Password = QStringLiteral("Kx9-hunter2-\u00e9\u00df-Zq");
const QString PasswordCore = QStringLiteral("Kx9-hunter2-");

// Where HOME, the XDG directories and TMPDIR point for this run.
QString g_root;

QMutex g_messagesLock;
QStringList g_messages;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const QMutexLocker lock(&g_messagesLock);
    g_messages << message;
}

// The password as it could end up in a file or a stream, however encoded.
QList<QByteArray> passwordForms()
{
    QList<QByteArray> forms;
    for (const QString &text : {Password, PasswordCore}) {
        const QByteArray utf8 = text.toUtf8();
        const QByteArray cp1252 = Cp1252::fromText(text);
        forms << utf8 << cp1252 << utf8.toBase64() << cp1252.toBase64() << utf8.toPercentEncoding();
        QByteArray utf16le, utf16be;
        for (const QChar c : text) {
            utf16le += char(c.unicode() & 0xff);
            utf16le += char(c.unicode() >> 8);
            utf16be += char(c.unicode() >> 8);
            utf16be += char(c.unicode() & 0xff);
        }
        forms << utf16le << utf16be;
    }
    return forms;
}

bool holdsPassword(const QByteArray &data)
{
    for (const QByteArray &form : passwordForms()) {
        if (data.contains(form))
            return true;
    }
    return false;
}

// Every file under dir that holds the password in any form.
QStringList filesHoldingPassword(const QString &dir)
{
    QStringList found;
    QDirIterator files(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && holdsPassword(file.readAll()))
            found << file.fileName();
    }
    return found;
}

// Points the process's stdout and stderr at a file until finish(); what was
// written comes back from finish(), and is echoed to the real stderr so that
// nothing (a test failure included) is lost from the log.
class OutputCapture final
{
    Q_DISABLE_COPY_MOVE(OutputCapture)

public:
    explicit OutputCapture(const QString &path)
        : m_path(path)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        m_stdout = ::dup(STDOUT_FILENO);
        m_stderr = ::dup(STDERR_FILENO);
        const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDOUT_FILENO);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~OutputCapture() { finish(); }

    QByteArray finish()
    {
        if (m_stdout < 0)
            return m_captured;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_stdout, STDOUT_FILENO);
        ::dup2(m_stderr, STDERR_FILENO);
        ::close(m_stdout);
        ::close(m_stderr);
        m_stdout = m_stderr = -1;
        QFile file(m_path);
        if (file.open(QIODevice::ReadOnly))
            m_captured = file.readAll();
        if (!m_captured.isEmpty())
            std::fprintf(stderr, "captured output:\n%s\n", m_captured.constData());
        return m_captured;
    }

private:
    QString m_path;
    int m_stdout = -1;
    int m_stderr = -1;
    QByteArray m_captured;
};

// Installs captureMessage() for its lifetime (Qt Test has its own handler
// while it runs the test functions).
class MessageCapture final
{
    Q_DISABLE_COPY_MOVE(MessageCapture)

public:
    MessageCapture()
        : m_previous(qInstallMessageHandler(captureMessage))
    {
    }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous;
};

// Types text key by key, letters outside ASCII as the text of their key
// event, the way an input method delivers them.
void type(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

}  // namespace

class TestSecrets final : public QObject
{
    Q_OBJECT

private slots:
    void passwordGoesOnlyToTheServer();
};

void TestSecrets::passwordGoesOnlyToTheServer()
{
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    const QString settings = QDir(g_root).filePath(QStringLiteral("settings/admin.ini"));
    QVERIFY(QDir().mkpath(QFileInfo(settings).path()));
    LoopbackPeer peer;
    QByteArray output;
    {
        MessageCapture messages;
        OutputCapture capture(QDir(g_root).filePath(QStringLiteral("output.log")));

        auto form = std::make_unique<TForm1>(settings);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        control<QLineEdit>(*form, "Host")->setText(QStringLiteral("127.0.0.1"));
        control<QLineEdit>(*form, "Port")->setText(QString::number(peer.port()));
        auto *pass = control<QLineEdit>(*form, "Pass");
        pass->setFocus();
        type(pass, Password);
        QCOMPARE(pass->text(), Password);

        QTest::mouseClick(control<QPushButton>(*form, "Connect"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !peer.lines().isEmpty(); }, 5000));
        QCOMPARE(peer.lines().constFirst(), Cp1252::fromText(Password));  // the one place it goes

        // A little of a session: server lines, a status block, a command.
        BlockContent content;
        content.players[0] = {.name = "Ann", .team = 1};
        peer.send("hello\r\nREFRESH\r\n" + toBytes(encodeRefreshBlock(content)));
        QVERIFY(spinUntil(
            [&] {
                form->TimerTimer();
                return control<QPlainTextEdit>(*form, "Memo")->toPlainText().contains(QStringLiteral("hello"));
            },
            5000));
        auto *cmd = control<QLineEdit>(*form, "Cmd");
        cmd->setFocus();
        type(cmd, QStringLiteral("status"));
        QTest::keyClick(cmd, Qt::Key_Return);

        QTest::mouseClick(control<QPushButton>(*form, "Connect"), Qt::LeftButton);  // disconnect
        QVERIFY(spinUntil([&] { return peer.clientClosed(); }, 5000));
        QCOMPARE(peer.lines(), (QList<QByteArray>{Cp1252::fromText(Password), "status", "Admin disconnected"}));

        QVERIFY(form->close());  // writes admin.ini
        form.reset();
        spinFor(100);
        output = capture.finish();
    }

    QFile ini(settings);
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray iniText = ini.readAll();
    QVERIFY2(iniText.contains("127.0.0.1") && iniText.contains(QByteArray::number(peer.port())), iniText);
    QVERIFY(!holdsPassword(iniText));

    QCOMPARE(filesHoldingPassword(g_root), QStringList());
    // Files the console might have put beside itself.
    QStringList besideExecutable;
    QDirIterator files(QCoreApplication::applicationDirPath(), QDir::Files | QDir::Hidden);
    while (files.hasNext()) {
        const QFileInfo file(files.next());
        if (file.lastModified() >= started
            && file.fileName() != QFileInfo(QCoreApplication::applicationFilePath()).fileName())
            besideExecutable << file.filePath();
    }
    for (const QString &path : std::as_const(besideExecutable)) {
        QFile file(path);
        QVERIFY2(!file.open(QIODevice::ReadOnly) || !holdsPassword(file.readAll()), qPrintable(path));
    }

    QVERIFY2(output.isEmpty(), output.constData());  // the console prints nothing
    const QMutexLocker lock(&g_messagesLock);
    for (const QString &message : std::as_const(g_messages))
        QVERIFY2(!holdsPassword(message.toUtf8()), qPrintable(message));
    qInfo("%lld Qt messages during the session, none with the password", qlonglong(g_messages.size()));
}

int main(int argc, char *argv[])
{
    // Everything the console and Qt may write for this user goes under one
    // scratch root, set up before Qt reads the environment.
    QTemporaryDir root;
    if (!root.isValid())
        return 2;
    g_root = root.path();
    const std::pair<const char *, const char *> places[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"TMPDIR", "tmp"},
    };
    for (const auto &[variable, place] : places) {
        const QString path = QDir(g_root).filePath(QLatin1String(place));
        QDir().mkpath(path);
        qputenv(variable, QFile::encodeName(path));
    }
    QFile::setPermissions(QDir(g_root).filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QString::fromUtf8(AppInfo::Name));
        TestSecrets test;
        result = QTest::qExec(&test, argc, argv);
    }
    // Whatever Qt wrote on its way out is covered too.
    if (const QStringList found = filesHoldingPassword(g_root); !found.isEmpty()) {
        std::fprintf(stderr, "FAIL: the password was written to %s\n", qPrintable(found.join(u' ')));
        result = 1;
    }
    return result;
}

#include "tst_secrets.moc"
