// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AdminIni.h"
#include "support/Files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Everything under `root` (names, kinds, bytes, permissions), to prove that
// a failed operation left the disk as it was.
QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> entries;
    // Hidden and System are asked for so that a leftover dot file, a FIFO or a dangling link also
    // shows up as a difference. Without NoDotAndDotDot the directory itself and its parent would
    // be listed too.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString kind = info.isDir() ? QStringLiteral("dir ") : QStringLiteral("file ");
        // Hex keeps each byte distinct and printable in a QString, NUL and line ends included, so
        // a failed comparison can be read.
        const QString bytes = info.isDir() ? QString() : QString::fromLatin1(readFile(info.filePath()).toHex());
        // A file holding "AB" that its non-root owner may read and write, and others may read,
        // becomes "file 6644 4142". Keys are relative and the map sorts them, so the order in
        // which the iterator returns entries does not matter.
        entries.insert(QDir(root).relativeFilePath(info.filePath()),
                       kind + QString::number(int(info.permissions()), 16) + ' ' + bytes);
    }
    return entries;
}

// Relative paths must still be reported in full.
class CurrentDir final
{
public:
    // The old directory is captured in the initializer list, which runs before the body changes
    // it.
    explicit CurrentDir(const QString &dir)
        : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(dir);
    }
    // Declare the object after the QTemporaryDir it enters: destruction runs in reverse, so the
    // process has left the directory by the time that is removed. This also holds when a failing
    // QVERIFY or QCOMPARE returns early.
    ~CurrentDir() { QDir::setCurrent(m_previous); }
    // A copy would restore the directory a second time, at a moment nobody expects.
    Q_DISABLE_COPY_MOVE(CurrentDir)

private:
    QString m_previous;
};

// The settings of a console that someone has tended by hand: the address,
// the port, a comment and a section that belongs to somebody else.
const QByteArray TendedFile =
    QByteArrayLiteral("[ADMIN]\r\nIP=10.9.8.7\r\nPort=4242\r\n; keep me\r\n[OTHER]\r\nx=1\r\n");

// Far below any settings file, so that every write of one fails.
constexpr rlim_t TinyFileSizeLimit = 16;
// 64k holds at most sixteen of the 4096-byte blocks that fillUp() writes, so filling it takes no
// time.
constexpr const char *TinyFilesystemOptions = "size=64k,mode=0700";
// Used as both the group and the user id when writeUnderFileSizeLimit() drops root.
constexpr uid_t Nobody = 65534;
// A traced run of a few saves, generous for a loaded machine.
constexpr int TracedRunTimeoutMs = 120'000;

// Settings::writeAdminIni() in a child process whose files may not grow beyond
// `limit` bytes: past it write() fails with EFBIG, as on a full disk. The
// child runs as `user` where one is given (root may switch), and its answer
// comes back through a pipe.
QString writeUnderFileSizeLimit(const QString &path, const Settings::AdminIniValues &values, rlim_t limit,
                                std::optional<uid_t> user = std::nullopt)
{
    // channel[0] is the reading end and channel[1] the writing end. The bracketed texts returned
    // on setup trouble equal neither an empty answer nor an "Unable to write to" message, so a
    // broken setup fails the caller's comparison instead of passing as a result.
    int channel[2];
    if (::pipe(channel) != 0)
        return QStringLiteral("<no pipe>");
    // The size limit and the change of user hold for a whole process and cannot simply be undone,
    // so they are confined to a child and the test process keeps its own rights and output files.
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return QStringLiteral("<no child>");
    }
    // The child leaves through _exit() on every path. A normal return or exit() would run the
    // parent's cleanup a second time, such as removing the temporary directory that the parent
    // still needs.
    if (child == 0) {
        ::close(channel[0]);
        const rlimit small{limit, limit};
        // By default SIGXFSZ kills a process that passes the limit. Ignored, it lets write()
        // return the error that the code under test has to report.
        std::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
            ::_exit(2);
        // The group goes first: once setuid() has given up root, setgid() would no longer be
        // permitted. Switching comes after setrlimit() and before the save, so the save runs with
        // the other user's rights.
        if (user && (::setgid(*user) != 0 || ::setuid(*user) != 0))
            ::_exit(4);
        // The file size limit applies to regular files and not to pipes, so an answer longer than
        // `limit` still gets through.
        const QByteArray answer = Settings::writeAdminIni(path, values).toUtf8();
        // Success is an empty answer: zero bytes are written, zero equals the size, and the child
        // exits with 0.
        const bool sent = ::write(channel[1], answer.constData(), answer.size()) == answer.size();
        ::_exit(sent ? 0 : 3);
    }
    ::close(channel[1]);
    // The parent has to close its copy of the writing end before this loop, because read() reports
    // the end of the pipe only when no writer is left.
    QByteArray answer;
    char chunk[512];
    // Draining the pipe comes before waitpid(), so the child cannot be stuck on a full pipe while
    // the parent waits for it to exit.
    for (ssize_t n; (n = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        answer.append(chunk, n);
    ::close(channel[0]);
    int status = 0;
    // The child's codes 2 (limit not set), 3 (answer not sent) and 4 (user not switched), and
    // death by a signal, all end in the same marker.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("<child failed>");
    return QString::fromUtf8(answer);
}

// Fills the filesystem that holds `dir` until a write fails.
bool fillUp(const QString &dir)
{
    QFile filler(QDir(dir).filePath("filler"));
    // Unbuffered, so that a full filesystem shows in the write() that hits it and not in a later
    // flush.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'x');
    // A short count or -1 ends the loop. The filler file stays in place afterwards, which is what
    // keeps the filesystem full for the save that follows.
    while (filler.write(block) == block.size()) {}
    // Only an error recorded by QFile counts as full; merely leaving the loop is not enough.
    return filler.error() != QFileDevice::NoError;
}

// Also the base for directory modes: callers add the Exe flags, since a directory without them can
// be listed but not entered.
constexpr QFileDevice::Permissions ReadOnlyForAll =
    QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;

}  // namespace

// Qt Test calls a slot named with _data first and then runs the slot of the same name once for
// each row. The tests that touch files make their own temporary directory, so rows share no files
// and can be run singly, which saveSyncsDirectory() relies on.
class TestSettings final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void read_data();
    void read();
    void readAbsentFile();

    void writeNewFile_data();
    void writeNewFile();
    void writeExistingFile_data();
    void writeExistingFile();
    void writeKeepsPermissions_data();
    void writeKeepsPermissions();

    void readError_data();
    void readError();
    void writeError_data();
    void writeError();
    void failedWriteKeepsFile_data();
    void failedWriteKeepsFile();
    void failedWriteInPlaceIsReported();
    void concurrentSavesKeepPairs();
    void saveSyncsDirectory();

    void choosePath_data();
    void choosePath();
    void pathBesideWritableExecutable();
};

void TestSettings::initTestCase()
{
    // In test mode QStandardPaths answers with separate locations for writable data, which keeps
    // these tests away from the settings of the user who runs them.
    QStandardPaths::setTestModeEnabled(true);
}

void TestSettings::read_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");

    QTest::newRow("plain") << QByteArray("[ADMIN]\r\nIP=10.0.0.1\r\nPort=23073\r\n") << "10.0.0.1"
                           << "23073";
    QTest::newRow("names in any letter case") << QByteArray("[admin]\r\nip=h\r\npORT=7\r\n") << "h"
                                              << "7";
    // Space, tab, 0x01, 0x02 and 0x1f are stripped at the edges, but 0x7f is not: "\x7f 9 " loses
    // only its last blank. Blanks inside a value stay, as in "game host".
    QTest::newRow("blanks and controls around names, values and brackets")
        << QByteArray(" [ \tADMIN \x01] \r\n  IP  =  game host\t\r\n\x02Port\x1f=\x7f 9 \r\n") << "game host"
        << "\x7f 9";
    // The first '=' divides name and value; later ones belong to the value. Port has no entry, so
    // it reads as empty.
    QTest::newRow("value holds '='") << QByteArray("[ADMIN]\r\nIP=a=b = c\r\n") << "a=b = c"
                                     << "";
    // "[Other] ; note" does not end in a bracket and is no header, so Port=2 still belongs to
    // ADMIN.
    QTest::newRow("header with trailing text stays in the section before")
        << QByteArray("[ADMIN]\r\nIP=1\r\n[Other] ; note\r\nPort=2\r\n") << "1"
        << "2";
    QTest::newRow("header with trailing text opens nothing") << QByteArray("[ADMIN] ; note\r\nIP=1\r\nPort=2\r\n") << ""
                                                             << "";
    QTest::newRow("empty header name still ends the section")
        << QByteArray("[ADMIN]\r\nIP=1\r\n[]\r\nPort=2\r\n") << "1"
        << "";
    QTest::newRow("entries before the first header") << QByteArray("IP=1\r\nPort=2\r\n[ADMIN]\r\n") << ""
                                                     << "";
    QTest::newRow("other section's entries") << QByteArray("[ADMIN]\r\nPort=2\r\n[Other]\r\nIP=1\r\n") << ""
                                             << "2";
    // A commented header does not end the section either: IP=3 after "; [Other]" is still read as
    // ADMIN's.
    QTest::newRow("';' and '#' lines") << QByteArray("[ADMIN]\r\n;IP=1\r\n; [Other]\r\n#IP=2\r\n#\r\nIP=3\r\n") << "3"
                                       << "";
    // The bare "IP" must not count as a first, empty entry, or it would hide IP=1 below it.
    QTest::newRow("line without '='") << QByteArray("[ADMIN]\r\nIP\r\nIP=1\r\n") << "1"
                                      << "";
    // Sections are not merged. The last one replaces the first as a whole, so IP=1 is lost and the
    // address is empty, while inside one section the first entry wins, as the "first IP wins" row
    // shows.
    QTest::newRow("last ADMIN section wins, even without IP")
        << QByteArray("[ADMIN]\r\nIP=1\r\nPort=2\r\n[Other]\r\n[Admin]\r\nPort=3\r\n") << ""
        << "3";
    QTest::newRow("first IP wins") << QByteArray("[ADMIN]\r\nIP=1\r\n ip = 2\r\n") << "1"
                                   << "";
    QTest::newRow("LF line ends") << QByteArray("[ADMIN]\nIP=1\nPort=2\n") << "1"
                                  << "2";
    QTest::newRow("CR line ends") << QByteArray("[ADMIN]\rIP=1\rPort=2\r") << "1"
                                  << "2";
    QTest::newRow("mixed line ends, blank lines") << QByteArray("[ADMIN]\r\r\nIP=1\n\n\rPort=2") << "1"
                                                  << "2";
    // The size is given because a QByteArray built from a plain char pointer would stop at the
    // NUL, and the test would lose the Port line that the reader must ignore.
    QTest::newRow("NUL ends the text") << QByteArray("[ADMIN]\r\nIP=1\0\r\nPort=2\r\n", 24) << "1"
                                       << "";
    QTest::newRow("NUL before everything") << QByteArray("\0[ADMIN]\r\nIP=1\r\n", 17) << ""
                                           << "";
    QTest::newRow("port that is no number") << QByteArray("[ADMIN]\r\nPort=twenty\r\n") << ""
                                            << "twenty";
    // 0x80 and 0x9f tell Windows-1252 from Latin-1: the first gives the euro sign and Ÿ, the
    // second would give control characters.
    QTest::newRow("Windows-1252 letters")
        << QByteArray("[ADMIN]\r\nIP=caf\xe9 \x80\x9f\r\n") << QStringLiteral(u"café €Ÿ") << "";
    QTest::newRow("empty file") << QByteArray() << ""
                                << "";
    // The section name has to match in full; a longer name with the same start is another section.
    QTest::newRow("no ADMIN section") << QByteArray("[ADMINS]\r\nIP=1\r\n") << ""
                                      << "";
}

void TestSettings::read()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, ip);
    QFETCH(QString, port);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("admin.ini");
    QVERIFY(writeFile(path, contents));

    const Settings::AdminIniRead result = Settings::readAdminIni(path);
    // Even an empty file or one without an ADMIN section reads as ok, with empty values; only a
    // file that cannot be read is an error.
    QVERIFY(result.ok);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.values.ip, ip);
    QCOMPARE(result.values.port, port);
}

void TestSettings::readAbsentFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Settings::AdminIniRead result = Settings::readAdminIni(dir.filePath("admin.ini"));
    QVERIFY(result.ok);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.values.ip, QString());
    QCOMPARE(result.values.port, QString());
    // Reading must leave no empty file behind.
    QVERIFY(!QFileInfo::exists(dir.filePath("admin.ini")));
}

// readIp is a column of its own because writing keeps the blanks of a field and reading strips
// them: " host = x " is stored as typed and comes back as "host = x". In the last row CR and LF
// each become one space, hence the two blanks after "a".
void TestSettings::writeNewFile_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("readIp");

    QTest::newRow("address and port") << "127.0.0.1"
                                      << "23073" << QByteArray("[ADMIN]\r\nIP=127.0.0.1\r\nPort=23073\r\n")
                                      << "127.0.0.1";
    QTest::newRow("empty fields are written") << ""
                                              << "" << QByteArray("[ADMIN]\r\nIP=\r\nPort=\r\n") << "";
    QTest::newRow("values as they stand")
        << " host = x "
        << "abc" << QByteArray("[ADMIN]\r\nIP= host = x \r\nPort=abc\r\n") << "host = x";
    QTest::newRow("padded values stay as padded as typed")
        << " padded "
        << " 7" << QByteArray("[ADMIN]\r\nIP= padded \r\nPort= 7\r\n") << "padded";
    QTest::newRow("Windows-1252 letters")
        << QStringLiteral(u"café €") << "1" << QByteArray("[ADMIN]\r\nIP=caf\xe9 \x80\r\nPort=1\r\n")
        << QStringLiteral(u"café €");
    // A value must not be able to end its line and forge entries after it.
    QTest::newRow("line breaks and NUL become spaces")
        << QStringLiteral("a\r\n[ADMIN]\nIP=evil\0x") << QStringLiteral("1")
        << QByteArray("[ADMIN]\r\nIP=a  [ADMIN] IP=evil x\r\nPort=1\r\n") << "a  [ADMIN] IP=evil x";
}

void TestSettings::writeNewFile()
{
    QFETCH(QString, ip);
    QFETCH(QString, port);
    QFETCH(QByteArray, expected);
    QFETCH(QString, readIp);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("admin.ini");

    // Exit saves, then the close saves again with the same values.
    QCOMPARE(Settings::writeAdminIni(path, {ip, port}), QString());
    QCOMPARE(readFile(path), expected);
    QCOMPARE(Settings::writeAdminIni(path, {ip, port}), QString());
    QCOMPARE(readFile(path), expected);
    // Hidden entries are listed as well, so a temporary file left behind by either save makes this
    // fail.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"admin.ini"});

    const Settings::AdminIniRead back = Settings::readAdminIni(path);
    QVERIFY(back.ok);
    QCOMPARE(back.values.ip, readIp);
    QCOMPARE(back.values.port, port.trimmed());
}

void TestSettings::writeExistingFile_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    // Most rows write IP "h" and Port "7".
    const auto row = [](const char *name, const QByteArray &before, const QByteArray &after, const QString &ip = "h",
                        const QString &port = "7") { QTest::newRow(name) << before << after << ip << port; };

    // "; x" after the old address is part of the value and goes with it. The lone CR after "#c"
    // ends that line, so Port= is an entry of its own. Each line keeps its own kind of line end,
    // and the IP in [Other] stays.
    row("values replaced, the rest kept byte for byte",
        "; top\r\n\r\n[Other]\r\nIP=keep\n[ADMIN]\r\nip=old ; x\r\n#c\rPort=\r\n; end\r\n",
        "; top\r\n\r\n[Other]\r\nIP=keep\n[ADMIN]\r\nip=h\r\n#c\rPort=7\r\n; end\r\n");
    // The name keeps its spelling; blanks and controls around it and the
    // old value go, so that they cannot pile up on the new value.
    row("blanks around names and values dropped", "[ADMIN]\r\n  iP  =  old  \r\n\tPORT\t=\t1\x01\n",
        "[ADMIN]\r\niP=h\r\nPORT=7\n");
    // The new Port goes right behind IP, not at the section's end, so the comment and the blank
    // line still stand in front of [Other].
    row("entry added after the section's last entry", "[ADMIN]\r\nIP=old\r\n; next\r\n\r\n[Other]\r\nx=1\r\n",
        "[ADMIN]\r\nIP=h\r\nPort=7\r\n; next\r\n\r\n[Other]\r\nx=1\r\n");
    row("entries added to an empty section", "[ADMIN]\r\n[Other]\r\n", "[ADMIN]\r\nIP=h\r\nPort=7\r\n[Other]\r\n");
    // The unfinished line first gets a line end, taken from the line above. Without it the new
    // entry would run into the address as "IP=hPort=7".
    row("entry added to a last line without line end", "[ADMIN]\r\nIP=1", "[ADMIN]\r\nIP=h\r\nPort=7\r\n");
    row("section added", "[Other]\r\nx=1\r\n", "[Other]\r\nx=1\r\n[ADMIN]\r\nIP=h\r\nPort=7\r\n");
    row("section added to a file without final line end", "[Other]\r\nx=1",
        "[Other]\r\nx=1\r\n[ADMIN]\r\nIP=h\r\nPort=7\r\n");
    // With no line to take a line end from, CRLF is used.
    row("section added to an empty file", QByteArray(), "[ADMIN]\r\nIP=h\r\nPort=7\r\n");
    row("LF file gets LF lines", "[Other]\nx=1\n", "[Other]\nx=1\n[ADMIN]\nIP=h\nPort=7\n");
    row("CR file gets CR lines", "[ADMIN]\rIP=1", "[ADMIN]\rIP=h\rPort=7\r");
    // A CR from the first line put before the blank LF line would merge
    // with it into one line end.
    row("added line takes its neighbour's line end", "[x]\r[ADMIN]\n\n;c", "[x]\r[ADMIN]\nIP=h\nPort=7\n\n;c");
    // This mirrors the reader, for which the last ADMIN section counts. IP=a in the first section
    // is left alone, and the missing IP is added behind Port in the second.
    row("the last of two ADMIN sections is updated", "[ADMIN]\r\nIP=a\r\n[admin]\r\nPort=1\r\n",
        "[ADMIN]\r\nIP=a\r\n[admin]\r\nPort=7\r\nIP=h\r\n");
    // Everything from the NUL on is opaque, including the second [ADMIN] with its Port=2. The
    // explicit sizes carry the literals past the NUL and include their terminator; they differ by
    // 8, the length of "Port=7\r\n".
    row("text after a NUL kept, entries go before it", QByteArray("[ADMIN]\r\nIP=1\r\n\0[ADMIN]\r\nPort=2", 32),
        QByteArray("[ADMIN]\r\nIP=h\r\nPort=7\r\n\0[ADMIN]\r\nPort=2", 40));
    // The blanks around the old values go and those of the new values are written as typed, so "
    // padded " gives "IP= padded " and not three blanks in front.
    row("padded values over padded entries", "[ADMIN]\r\n IP =  old \r\nPort = 1 \r\n",
        "[ADMIN]\r\nIP= padded \r\nPort= 7\r\n", " padded ", " 7");
    // As an earlier version left it after a few saves of padded values.
    row("grown padding shrinks to the field's", "[ADMIN]\r\nIP=  padded  \r\nPort=  7\r\n",
        "[ADMIN]\r\nIP=padded\r\nPort=7\r\n", "padded", "7");
}

void TestSettings::writeExistingFile()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, ip);
    QFETCH(QString, port);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("admin.ini");
    QVERIFY(writeFile(path, before));

    QCOMPARE(Settings::writeAdminIni(path, {ip, port}), QString());
    QCOMPARE(readFile(path), after);
    // Saving the same values again must change no byte: an added entry has to be found the next
    // time and not added twice, and padding must not grow.
    QCOMPARE(Settings::writeAdminIni(path, {ip, port}), QString());
    QCOMPARE(readFile(path), after);

    const Settings::AdminIniRead back = Settings::readAdminIni(path);
    QVERIFY(back.ok);
    QCOMPARE(back.values.ip, ip.trimmed());
    QCOMPARE(back.values.port, port.trimmed());
}

void TestSettings::writeKeepsPermissions_data()
{
    QTest::addColumn<QFileDevice::Permissions>("permissions");

    QTest::newRow("owner only") << (QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTest::newRow("group writes too") << (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                          | QFileDevice::WriteGroup | QFileDevice::ReadOther);
}

void TestSettings::writeKeepsPermissions()
{
    QFETCH(QFileDevice::Permissions, permissions);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("admin.ini");
    QVERIFY(writeFile(path, "[ADMIN]\r\nIP=1\r\nPort=2\r\n"));
    QVERIFY(QFile::setPermissions(path, permissions));
    // The mask removes the User flags, which tell what the running user may do and not what the
    // file's mode is: 0x6600 becomes 0x6000. The bits are read back from disk, so the comparison
    // is with what the filesystem really stored.
    const QFileDevice::Permissions bits = QFileInfo(path).permissions() & ~QFileDevice::Permissions(0x0F00);

    QCOMPARE(Settings::writeAdminIni(path, {"h", "7"}), QString());
    QCOMPARE(readFile(path), QByteArray("[ADMIN]\r\nIP=h\r\nPort=7\r\n"));
    // A save that puts a new file in place of the old one would otherwise leave the new file's
    // default mode, which might open a private file to others or lock a group out.
    QCOMPARE(QFileInfo(path).permissions() & ~QFileDevice::Permissions(0x0F00), bits);
}

void TestSettings::readError_data()
{
    QTest::addColumn<QString>("kind");
    // Root reads any file, so the unreadable file is a directory by that name.
    QTest::newRow("a directory") << "dir";
    // A FIFO would block the open, and a device would never end.
    QTest::newRow("a FIFO") << "fifo";
    // This one opens without trouble and has no end, so it has to be refused by its kind and not
    // by a failing read.
    QTest::newRow("a link to an endless device") << "zero";
}

void TestSettings::readError()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("admin.ini");
    if (kind == "dir")
        QVERIFY(QDir(dir.path()).mkdir("admin.ini"));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QFile::link("/dev/zero", path));
    const CurrentDir current(dir.path());

    const Settings::AdminIniRead result = Settings::readAdminIni("admin.ini");
    QVERIFY(!result.ok);
    // The expected path comes from QDir::currentPath() and not from dir.path(), since the two can
    // differ when the temporary directory is reached through a link.
    QCOMPARE(result.error, "Cannot open file " + QDir::currentPath() + "/admin.ini");
    QCOMPARE(result.values.ip, QString());
    QCOMPARE(result.values.port, QString());
}

void TestSettings::writeError_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("path");

    // Paths relative to a fresh directory; root passes permission checks on
    // directories, so an unwritable directory is one that is a regular file.
    QTest::newRow("read-only file") << "read-only"
                                    << "admin.ini";
    QTest::newRow("directory is a regular file") << "file-as-dir"
                                                 << "plain/admin.ini";
    // The empty setup matches no branch in writeError(), so the directory stays bare, and the
    // snapshot shows that the save did not create the missing directory.
    QTest::newRow("missing directory") << ""
                                       << "missing/admin.ini";
    QTest::newRow("path is a directory") << "dir"
                                         << "admin.ini";
}

void TestSettings::writeError()
{
    QFETCH(QString, setup);
    QFETCH(QString, path);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString original = QStringLiteral("[ADMIN]\r\nIP=old\r\n");
    if (setup == "read-only") {
        QVERIFY(writeFile(dir.filePath("admin.ini"), original.toLatin1()));
        QVERIFY(QFile::setPermissions(dir.filePath("admin.ini"), ReadOnlyForAll));
    } else if (setup == "file-as-dir") {
        QVERIFY(writeFile(dir.filePath("plain"), original.toLatin1()));
    } else if (setup == "dir") {
        QVERIFY(QDir(dir.path()).mkdir("admin.ini"));
    }
    // Taken after the setup and before the save, so that any trace of the failed save is a
    // difference: a changed byte, a changed mode or a file left over.
    const QMap<QString, QString> before = snapshot(dir.path());
    const CurrentDir current(dir.path());

    QCOMPARE(Settings::writeAdminIni(path, {"h", "7"}), "Unable to write to " + QDir::currentPath() + '/' + path);
    QCOMPARE(snapshot(dir.path()), before);
}

void TestSettings::failedWriteKeepsFile_data()
{
    QTest::addColumn<bool>("fullFilesystem");
    QTest::addColumn<QByteArray>("before");  // empty: no file

    // The new text is smaller than any write buffer, so the failure only
    // shows when the buffer is flushed.
    QTest::newRow("file size limit, tended file") << false << TendedFile;
    QTest::newRow("file size limit, no file") << false << QByteArray();
    QTest::newRow("full filesystem, tended file") << true << TendedFile;
    QTest::newRow("full filesystem, no file") << true << QByteArray();
}

void TestSettings::failedWriteKeepsFile()
{
    QFETCH(bool, fullFilesystem);
    QFETCH(QByteArray, before);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (fullFilesystem) {
        // QSKIP returns from the function, so on both skips the guard below does not exist yet and
        // nothing is unmounted that was not mounted.
        if (::geteuid() != 0)
            QSKIP("mounting a tiny filesystem needs root");
        if (::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, TinyFilesystemOptions) != 0)
            QSKIP("cannot mount a tmpfs here");
    }
    // Declared after `dir`, so it runs first and the mount is gone before QTemporaryDir removes
    // the directory. It also runs when a check below fails and returns.
    const auto unmount = qScopeGuard([&] {
        if (fullFilesystem)
            ::umount(QFile::encodeName(dir.path()).constData());
    });
    const QString path = dir.filePath("admin.ini");
    if (!before.isEmpty())
        QVERIFY(writeFile(path, before));
    // The order matters: the old file needs room, so it is written before the filesystem is
    // filled, and the snapshot comes last so that it includes the filler.
    if (fullFilesystem)
        QVERIFY(fillUp(dir.path()));
    const QMap<QString, QString> untouched = snapshot(dir.path());

    // For a new file these values make 41 bytes (9 for the header, 20 for IP, 12 for Port), well
    // above the limit of 16.
    const Settings::AdminIniValues values{"192.168.100.200", "23073"};
    const QString error = fullFilesystem ? Settings::writeAdminIni(path, values)
                                         : writeUnderFileSizeLimit(path, values, TinyFileSizeLimit);
    QCOMPARE(error, "Unable to write to " + path);
    QCOMPARE(snapshot(dir.path()), untouched);
    if (!before.isEmpty())
        QCOMPARE(readFile(path), before);
}

void TestSettings::failedWriteInPlaceIsReported()
{
    // A user who may write the file but not create files beside it gets it
    // rewritten in place. That cannot keep the old text through a failed
    // write, but the failure must still be told.
    if (::geteuid() != 0)
        QSKIP("switching to another user needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("admin.ini");
    QVERIFY(writeFile(path, TendedFile));
    // A temporary directory starts out open to its owner alone. Others need the Exe flags to reach
    // the file in it, while writing stays with the owner so that no one else can create files
    // there.
    const QFileDevice::Permissions everyoneReads =
        ReadOnlyForAll | QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(dir.path(), everyoneReads | QFileDevice::WriteOwner));
    QVERIFY(QFile::setPermissions(path,
                                  ReadOnlyForAll | QFileDevice::WriteOwner | QFileDevice::WriteUser
                                      | QFileDevice::WriteGroup | QFileDevice::WriteOther));

    QCOMPARE(writeUnderFileSizeLimit(path, {"192.168.100.200", "23073"}, TinyFileSizeLimit, Nobody),
             "Unable to write to " + path);
    // Only names are checked here: no temporary file may remain, whatever the failed rewrite did
    // to the text.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"admin.ini"});
}

void TestSettings::concurrentSavesKeepPairs()
{
    // Two consoles closing over one file: whatever a reader sees, and
    // whatever is left in the end, is one console's address with the same
    // console's port.
    constexpr int SavesPerWriter = 40;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("admin.ini");
    // IP and Port start out equal, so a read before the first save does not count as mixed.
    QVERIFY(writeFile(path, "[ADMIN]\r\nIP=x\r\nPort=x\r\n; keep me\r\n[OTHER]\r\nx=1\r\n"));

    std::atomic<int> running = 2;
    std::atomic<int> failures = 0;
    // Each save writes one value to both fields, such as "a3" and "a3". A read of "a3/b7" would
    // therefore prove that two saves were mixed.
    const auto writer = [&](const QString &tag) {
        for (int i = 0; i < SavesPerWriter; ++i) {
            const QString value = tag + QString::number(i);
            if (!Settings::writeAdminIni(path, {value, value}).isEmpty())
                ++failures;
        }
        --running;
    };
    std::thread first(writer, QStringLiteral("a"));
    std::thread second(writer, QStringLiteral("b"));
    // Findings are collected here and checked after both joins. A check that failed inside the
    // loop would return while the threads still run, and destroying a joinable std::thread ends
    // the program.
    QStringList mixed;
    while (running > 0) {
        const Settings::AdminIniRead seen = Settings::readAdminIni(path);
        // A failed read counts as well: the file must be readable at every moment, also while it
        // is being replaced.
        if (!seen.ok || seen.values.ip != seen.values.port)
            mixed.append(seen.values.ip + '/' + seen.values.port);
    }
    first.join();
    second.join();

    QCOMPARE(failures.load(), 0);
    QCOMPARE(mixed, QStringList());
    const Settings::AdminIniRead last = Settings::readAdminIni(path);
    QVERIFY(last.ok);
    QCOMPARE(last.values.ip, last.values.port);
    // After 80 saves from two threads the lines that belong to neither field are still there.
    QVERIFY(readFile(path).contains("; keep me\r\n[OTHER]\r\nx=1\r\n"));
}

void TestSettings::saveSyncsDirectory()
{
    // A rename is only durable once its directory is synced. Watch the
    // system calls of real saves: one row of writeNewFile creates the file
    // and then replaces it.
    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty())
        QSKIP("strace is not installed");
    // Tracing needs ptrace, which a container or a debugger already
    // attached to this test can take away.
    QProcess probe;
    // Runs a trivial command under the tracer, so a machine that forbids tracing gives a skip and
    // not a failure.
    probe.start(strace, {"-o", "/dev/null", "true"});
    QVERIFY(probe.waitForFinished(TracedRunTimeoutMs));
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("strace cannot trace here");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath("trace");
    QProcess traced;
    // LeakSanitizer cannot run under a tracer; a sanitized build keeps the
    // rest of its checks in the traced run.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString asanOptions = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS", asanOptions + (asanOptions.isEmpty() ? "" : ":") + "detect_leaks=0");
    traced.setProcessEnvironment(environment);
    // The test starts its own executable for one row of another test, so it does not call itself
    // again. With -f and -o each line of the log begins with a process id, which the patterns
    // below expect.
    traced.start(strace,
                 {"-f", "-o", log, "-e", "trace=openat,linkat,rename,renameat,renameat2,fsync",
                  QCoreApplication::applicationFilePath(), "writeNewFile:address and port"});
    QVERIFY(traced.waitForFinished(TracedRunTimeoutMs));
    QCOMPARE(traced.exitCode(), 0);

    // "<pid> call(args) = result" lines; a placed file counts once a later
    // fsync on its directory succeeds.
    const QRegularExpression placed(R"re(^\d+ +(?:linkat|rename\w*)\(.*"(/[^"]*)/admin\.ini"(?:, [^"]*)?\) += 0$)re");
    // Only an open with O_DIRECTORY counts, and its result is the descriptor that a later fsync
    // must name.
    const QRegularExpression openedDir(R"re(^\d+ +openat\(AT_FDCWD, "([^"]*)", [^)]*O_DIRECTORY[^)]*\) = (\d+)$)re");
    const QRegularExpression synced(R"re(^\d+ +fsync\((\d+)\) += 0$)re");
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    // As an example, a rename to "/t/admin.ini" sets pendingDir to "/t", an openat of "/t" that
    // returns 5 sets dirFd to "5", and fsync(5) = 0 makes the placing durable. An empty pendingDir
    // means that no placing is waiting.
    int placings = 0;
    int durable = 0;
    QString pendingDir;
    QString dirFd;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (const auto match = placed.match(line); match.hasMatch()) {
            ++placings;
            pendingDir = match.captured(1);
            // A descriptor noted for an earlier placing must not vouch for this one; the directory
            // has to be opened again after it.
            dirFd.clear();
        } else if (const auto match = openedDir.match(line); match.hasMatch()) {
            if (!pendingDir.isEmpty() && match.captured(1) == pendingDir)
                dirFd = match.captured(2);
        } else if (const auto match = synced.match(line); match.hasMatch()) {
            // The fsync of any other descriptor, such as that of the file's own contents, is
            // passed over.
            if (!dirFd.isEmpty() && match.captured(1) == dirFd) {
                ++durable;
                // Clearing both lets one placing count at most once, however often the directory
                // is synced.
                pendingDir.clear();
                dirFd.clear();
            }
        }
    }
    // One for creating the file and one for replacing it. Without this number a log in which no
    // line matched would pass, with 0 equal to 0.
    QCOMPARE(placings, 2);
    QCOMPARE(durable, placings);
}

void TestSettings::choosePath_data()
{
    QTest::addColumn<QString>("exeDir");
    QTest::addColumn<QString>("configDir");
    QTest::addColumn<QString>("expected");

    // Directories below the test's temporary directory: "bin" is writable,
    // "ro" is read-only and holds admin.ini, "file" is a regular file.
    QTest::newRow("writable executable directory") << "bin"
                                                   << "config"
                                                   << "bin/admin.ini";
    // A file that already exists decides, even where the directory cannot be written, so existing
    // settings are not silently passed over for a new place.
    QTest::newRow("directory that already holds the file") << "ro"
                                                           << "config"
                                                           << "ro/admin.ini";
    QTest::newRow("executable directory is a file") << "file"
                                                    << "config"
                                                    << "config/admin.ini";
    QTest::newRow("executable directory missing") << "gone"
                                                  << "config"
                                                  << "config/admin.ini";
    // With nowhere else to go, the path beside the executable is returned although it cannot be
    // used there; a later save then has a path to name in its error.
    QTest::newRow("no configuration directory known") << "file"
                                                      << ""
                                                      << "file/admin.ini";
}

void TestSettings::choosePath()
{
    QFETCH(QString, exeDir);
    QFETCH(QString, configDir);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    QVERIFY(root.mkdir("bin"));
    QVERIFY(root.mkdir("ro"));
    QVERIFY(writeFile(root.filePath("ro/admin.ini"), "[ADMIN]\r\n"));
    QVERIFY(QFile::setPermissions(root.filePath("ro"), ReadOnlyForAll | QFileDevice::ExeOwner));
    // Without write permission on "ro", QTemporaryDir could not delete the file in it for an
    // ordinary user. The guard is declared after `dir` and so runs before that cleanup.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(root.filePath("ro"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    QVERIFY(writeFile(root.filePath("file"), ""));

    // An empty name has to stay empty: filePath("") would return the root directory itself, and
    // the row without a configuration directory would test something else.
    const QString config = configDir.isEmpty() ? QString() : root.filePath(configDir);
    QCOMPARE(Settings::chooseAdminIniPath(root.filePath(exeDir), config), root.filePath(expected));
    // Choosing a path is only a decision; the configuration directory must not be created by it.
    QVERIFY(!QFileInfo::exists(root.filePath("config")));
}

void TestSettings::pathBesideWritableExecutable()
{
    // The test runs from its build directory, which is writable.
    QCOMPARE(Settings::adminIniLocation(), QCoreApplication::applicationDirPath() + "/admin.ini");
}

// Provides main() with a QCoreApplication and no display, which the calls to applicationDirPath()
// and applicationFilePath() above depend on.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
