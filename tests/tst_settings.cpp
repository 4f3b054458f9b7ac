#include "settings/AdminIni.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return file.readAll();
}

// Everything under `root` (names, kinds, bytes, permissions), to prove that
// a failed operation left the disk as it was.
QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString kind = info.isDir() ? QStringLiteral("dir ") : QStringLiteral("file ");
        const QString bytes = info.isDir() ? QString() : QString::fromLatin1(readBytes(info.filePath()).toHex());
        entries.insert(QDir(root).relativeFilePath(info.filePath()),
                       kind + QString::number(int(info.permissions()), 16) + ' ' + bytes);
    }
    return entries;
}

// Relative paths must still be reported in full.
class CurrentDir final
{
public:
    explicit CurrentDir(const QString &dir) : m_previous(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~CurrentDir() { QDir::setCurrent(m_previous); }
    Q_DISABLE_COPY(CurrentDir)

private:
    QString m_previous;
};

constexpr QFileDevice::Permissions ReadOnlyForAll =
    QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;

} // namespace

class tst_Settings final : public QObject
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

    void choosePath_data();
    void choosePath();
    void pathBesideWritableExecutable();
};

void tst_Settings::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void tst_Settings::read_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");

    QTest::newRow("plain") << QByteArray("[ADMIN]\r\nIP=10.0.0.1\r\nPort=23073\r\n")
                           << "10.0.0.1" << "23073";
    QTest::newRow("names in any letter case") << QByteArray("[admin]\r\nip=h\r\npORT=7\r\n") << "h" << "7";
    QTest::newRow("blanks and controls around names, values and brackets")
        << QByteArray(" [ \tADMIN \x01] \r\n  IP  =  game host\t\r\n\x02Port\x1f=\x7f 9 \r\n")
        << "game host" << "\x7f 9";
    QTest::newRow("value holds '='") << QByteArray("[ADMIN]\r\nIP=a=b = c\r\n") << "a=b = c" << "";
    QTest::newRow("header with trailing text stays in the section before")
        << QByteArray("[ADMIN]\r\nIP=1\r\n[Other] ; note\r\nPort=2\r\n") << "1" << "2";
    QTest::newRow("header with trailing text opens nothing")
        << QByteArray("[ADMIN] ; note\r\nIP=1\r\nPort=2\r\n") << "" << "";
    QTest::newRow("empty header name still ends the section")
        << QByteArray("[ADMIN]\r\nIP=1\r\n[]\r\nPort=2\r\n") << "1" << "";
    QTest::newRow("entries before the first header") << QByteArray("IP=1\r\nPort=2\r\n[ADMIN]\r\n") << "" << "";
    QTest::newRow("other section's entries") << QByteArray("[ADMIN]\r\nPort=2\r\n[Other]\r\nIP=1\r\n")
                                              << "" << "2";
    QTest::newRow("';' and '#' lines") << QByteArray("[ADMIN]\r\n;IP=1\r\n; [Other]\r\n#IP=2\r\n#\r\nIP=3\r\n")
                                       << "3" << "";
    QTest::newRow("line without '='") << QByteArray("[ADMIN]\r\nIP\r\nIP=1\r\n") << "1" << "";
    QTest::newRow("last ADMIN section wins, even without IP")
        << QByteArray("[ADMIN]\r\nIP=1\r\nPort=2\r\n[Other]\r\n[Admin]\r\nPort=3\r\n") << "" << "3";
    QTest::newRow("first IP wins") << QByteArray("[ADMIN]\r\nIP=1\r\n ip = 2\r\n") << "1" << "";
    QTest::newRow("LF line ends") << QByteArray("[ADMIN]\nIP=1\nPort=2\n") << "1" << "2";
    QTest::newRow("CR line ends") << QByteArray("[ADMIN]\rIP=1\rPort=2\r") << "1" << "2";
    QTest::newRow("mixed line ends, blank lines")
        << QByteArray("[ADMIN]\r\r\nIP=1\n\n\rPort=2") << "1" << "2";
    QTest::newRow("NUL ends the text") << QByteArray("[ADMIN]\r\nIP=1\0\r\nPort=2\r\n", 24) << "1" << "";
    QTest::newRow("NUL before everything") << QByteArray("\0[ADMIN]\r\nIP=1\r\n", 17) << "" << "";
    QTest::newRow("port that is no number") << QByteArray("[ADMIN]\r\nPort=twenty\r\n") << "" << "twenty";
    QTest::newRow("Windows-1252 letters") << QByteArray("[ADMIN]\r\nIP=caf\xe9 \x80\x9f\r\n")
                                          << QStringLiteral(u"café €Ÿ") << "";
    QTest::newRow("empty file") << QByteArray() << "" << "";
    QTest::newRow("no ADMIN section") << QByteArray("[ADMINS]\r\nIP=1\r\n") << "" << "";
}

void tst_Settings::read()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, ip);
    QFETCH(QString, port);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("admin.ini");
    writeBytes(path, contents);

    const AdminIniRead result = readAdminIni(path);
    QVERIFY(result.ok);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.values.ip, ip);
    QCOMPARE(result.values.port, port);
}

void tst_Settings::readAbsentFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const AdminIniRead result = readAdminIni(dir.filePath("admin.ini"));
    QVERIFY(result.ok);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.values.ip, QString());
    QCOMPARE(result.values.port, QString());
    QVERIFY(!QFileInfo::exists(dir.filePath("admin.ini")));
}

void tst_Settings::writeNewFile_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("readIp");

    QTest::newRow("address and port") << "127.0.0.1" << "23073"
                                      << QByteArray("[ADMIN]\r\nIP=127.0.0.1\r\nPort=23073\r\n") << "127.0.0.1";
    QTest::newRow("empty fields are written") << "" << "" << QByteArray("[ADMIN]\r\nIP=\r\nPort=\r\n") << "";
    QTest::newRow("values as they stand") << " host = x " << "abc"
                                          << QByteArray("[ADMIN]\r\nIP= host = x \r\nPort=abc\r\n") << "host = x";
    QTest::newRow("Windows-1252 letters") << QStringLiteral(u"café €") << "1"
                                          << QByteArray("[ADMIN]\r\nIP=caf\xe9 \x80\r\nPort=1\r\n")
                                          << QStringLiteral(u"café €");
    // A value must not be able to end its line and forge entries after it.
    QTest::newRow("line breaks and NUL become spaces")
        << QStringLiteral("a\r\n[ADMIN]\nIP=evil\0x") << QStringLiteral("1")
        << QByteArray("[ADMIN]\r\nIP=a  [ADMIN] IP=evil x\r\nPort=1\r\n") << "a  [ADMIN] IP=evil x";
}

void tst_Settings::writeNewFile()
{
    QFETCH(QString, ip);
    QFETCH(QString, port);
    QFETCH(QByteArray, expected);
    QFETCH(QString, readIp);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("admin.ini");

    QCOMPARE(writeAdminIni(path, {ip, port}), QString());
    QCOMPARE(readBytes(path), expected);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"admin.ini"});

    const AdminIniRead back = readAdminIni(path);
    QVERIFY(back.ok);
    QCOMPARE(back.values.ip, readIp);
    QCOMPARE(back.values.port, port);
}

void tst_Settings::writeExistingFile_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // Every row writes IP "h" and Port "7".
    QTest::newRow("values replaced, the rest kept byte for byte")
        << QByteArray("; top\r\n\r\n[Other]\r\nIP=keep\n[ADMIN]\r\n  ip = old ; x \t\r\n#c\rPort=\r\n; end\r\n")
        << QByteArray("; top\r\n\r\n[Other]\r\nIP=keep\n[ADMIN]\r\n  ip = h \t\r\n#c\rPort=7\r\n; end\r\n");
    QTest::newRow("entry added after the section's last entry")
        << QByteArray("[ADMIN]\r\nIP=old\r\n; next\r\n\r\n[Other]\r\nx=1\r\n")
        << QByteArray("[ADMIN]\r\nIP=h\r\nPort=7\r\n; next\r\n\r\n[Other]\r\nx=1\r\n");
    QTest::newRow("entries added to an empty section")
        << QByteArray("[ADMIN]\r\n[Other]\r\n") << QByteArray("[ADMIN]\r\nIP=h\r\nPort=7\r\n[Other]\r\n");
    QTest::newRow("entry added to a last line without line end")
        << QByteArray("[ADMIN]\r\nIP=1") << QByteArray("[ADMIN]\r\nIP=h\r\nPort=7\r\n");
    QTest::newRow("section added") << QByteArray("[Other]\r\nx=1\r\n")
                                   << QByteArray("[Other]\r\nx=1\r\n[ADMIN]\r\nIP=h\r\nPort=7\r\n");
    QTest::newRow("section added to a file without final line end")
        << QByteArray("[Other]\r\nx=1") << QByteArray("[Other]\r\nx=1\r\n[ADMIN]\r\nIP=h\r\nPort=7\r\n");
    QTest::newRow("section added to an empty file") << QByteArray()
                                                   << QByteArray("[ADMIN]\r\nIP=h\r\nPort=7\r\n");
    QTest::newRow("LF file gets LF lines") << QByteArray("[Other]\nx=1\n")
                                           << QByteArray("[Other]\nx=1\n[ADMIN]\nIP=h\nPort=7\n");
    QTest::newRow("CR file gets CR lines") << QByteArray("[ADMIN]\rIP=1")
                                           << QByteArray("[ADMIN]\rIP=h\rPort=7\r");
    // A CR from the first line put before the blank LF line would merge
    // with it into one line end.
    QTest::newRow("added line takes its neighbour's line end")
        << QByteArray("[x]\r[ADMIN]\n\n;c") << QByteArray("[x]\r[ADMIN]\nIP=h\nPort=7\n\n;c");
    QTest::newRow("the last of two ADMIN sections is updated")
        << QByteArray("[ADMIN]\r\nIP=a\r\n[admin]\r\nPort=1\r\n")
        << QByteArray("[ADMIN]\r\nIP=a\r\n[admin]\r\nPort=7\r\nIP=h\r\n");
    QTest::newRow("text after a NUL kept, entries go before it")
        << QByteArray("[ADMIN]\r\nIP=1\r\n\0[ADMIN]\r\nPort=2", 32)
        << QByteArray("[ADMIN]\r\nIP=h\r\nPort=7\r\n\0[ADMIN]\r\nPort=2", 40);
}

void tst_Settings::writeExistingFile()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("admin.ini");
    writeBytes(path, before);

    QCOMPARE(writeAdminIni(path, {"h", "7"}), QString());
    QCOMPARE(readBytes(path), after);

    const AdminIniRead back = readAdminIni(path);
    QVERIFY(back.ok);
    QCOMPARE(back.values.ip, QString("h"));
    QCOMPARE(back.values.port, QString("7"));
}

void tst_Settings::writeKeepsPermissions_data()
{
    QTest::addColumn<QFileDevice::Permissions>("permissions");

    QTest::newRow("owner only") << (QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTest::newRow("group writes too") << (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                          | QFileDevice::WriteGroup | QFileDevice::ReadOther);
}

void tst_Settings::writeKeepsPermissions()
{
    QFETCH(QFileDevice::Permissions, permissions);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("admin.ini");
    writeBytes(path, "[ADMIN]\r\nIP=1\r\nPort=2\r\n");
    QVERIFY(QFile::setPermissions(path, permissions));
    const QFileDevice::Permissions bits = QFileInfo(path).permissions() & ~QFileDevice::Permissions(0x0F00);

    QCOMPARE(writeAdminIni(path, {"h", "7"}), QString());
    QCOMPARE(readBytes(path), QByteArray("[ADMIN]\r\nIP=h\r\nPort=7\r\n"));
    QCOMPARE(QFileInfo(path).permissions() & ~QFileDevice::Permissions(0x0F00), bits);
}

void tst_Settings::readError_data()
{
    QTest::addColumn<QString>("kind");
    // Root reads any file, so the unreadable file is a directory by that name.
    QTest::newRow("a directory") << "dir";
    // A FIFO would block the open, and a device would never end.
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a link to an endless device") << "zero";
}

void tst_Settings::readError()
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

    const AdminIniRead result = readAdminIni("admin.ini");
    QVERIFY(!result.ok);
    QCOMPARE(result.error, "Cannot open file " + QDir::currentPath() + "/admin.ini");
    QCOMPARE(result.values.ip, QString());
    QCOMPARE(result.values.port, QString());
}

void tst_Settings::writeError_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("path");

    // Paths relative to a fresh directory; root passes permission checks on
    // directories, so an unwritable directory is one that is a regular file.
    QTest::newRow("read-only file") << "read-only" << "admin.ini";
    QTest::newRow("directory is a regular file") << "file-as-dir" << "plain/admin.ini";
    QTest::newRow("missing directory") << "" << "missing/admin.ini";
    QTest::newRow("path is a directory") << "dir" << "admin.ini";
}

void tst_Settings::writeError()
{
    QFETCH(QString, setup);
    QFETCH(QString, path);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString original = QStringLiteral("[ADMIN]\r\nIP=old\r\n");
    if (setup == "read-only") {
        writeBytes(dir.filePath("admin.ini"), original.toLatin1());
        QVERIFY(QFile::setPermissions(dir.filePath("admin.ini"), ReadOnlyForAll));
    } else if (setup == "file-as-dir") {
        writeBytes(dir.filePath("plain"), original.toLatin1());
    } else if (setup == "dir") {
        QVERIFY(QDir(dir.path()).mkdir("admin.ini"));
    }
    const QMap<QString, QString> before = snapshot(dir.path());
    const CurrentDir current(dir.path());

    QCOMPARE(writeAdminIni(path, {"h", "7"}), "Unable to write to " + QDir::currentPath() + '/' + path);
    QCOMPARE(snapshot(dir.path()), before);
}

void tst_Settings::choosePath_data()
{
    QTest::addColumn<QString>("exeDir");
    QTest::addColumn<QString>("configDir");
    QTest::addColumn<QString>("expected");

    // Directories below the test's temporary directory: "bin" is writable,
    // "ro" is read-only and holds admin.ini, "file" is a regular file.
    QTest::newRow("writable executable directory") << "bin" << "config" << "bin/admin.ini";
    QTest::newRow("directory that already holds the file") << "ro" << "config" << "ro/admin.ini";
    QTest::newRow("executable directory is a file") << "file" << "config" << "config/admin.ini";
    QTest::newRow("executable directory missing") << "gone" << "config" << "config/admin.ini";
    QTest::newRow("no configuration directory known") << "file" << "" << "file/admin.ini";
}

void tst_Settings::choosePath()
{
    QFETCH(QString, exeDir);
    QFETCH(QString, configDir);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    QVERIFY(root.mkdir("bin"));
    QVERIFY(root.mkdir("ro"));
    writeBytes(root.filePath("ro/admin.ini"), "[ADMIN]\r\n");
    QVERIFY(QFile::setPermissions(root.filePath("ro"), ReadOnlyForAll | QFileDevice::ExeOwner));
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(root.filePath("ro"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    writeBytes(root.filePath("file"), "");

    const QString config = configDir.isEmpty() ? QString() : root.filePath(configDir);
    QCOMPARE(chooseAdminIniPath(root.filePath(exeDir), config), root.filePath(expected));
    QVERIFY(!QFileInfo::exists(root.filePath("config")));
}

void tst_Settings::pathBesideWritableExecutable()
{
    // The test runs from its build directory, which is writable.
    QCOMPARE(adminIniPath(), QCoreApplication::applicationDirPath() + "/admin.ini");
}

QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
