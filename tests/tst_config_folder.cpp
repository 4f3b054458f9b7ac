// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AdminIni.h"
#include "settings/ConfigFolder.h"
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::readFile;
using TestSupport::writeFile;

// The installed console's folder, driven through the real environment: each
// test points HOME and XDG_CONFIG_HOME into a fresh directory of its own.

namespace {

const QByteArray TendedFile =
    QByteArrayLiteral("[ADMIN]\r\nIP=10.9.8.7\r\nPort=4242\r\n; keep me\r\n[OTHER]\r\nx=1\r\n");
const QByteArray NewFile = QByteArrayLiteral("[ADMIN]\r\nIP=new.example\r\nPort=1\r\n");

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
    | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;

}  // namespace

class TestConfigFolder final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void folder_data();
    void folder();
    void firstSave_data();
    void firstSave();
    void unreadableOldFileIsNamed();
    void folderThatCannotBeMade();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_newFile;
    QString m_oldFile;
};

void TestConfigFolder::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    qputenv("HOME", QFile::encodeName(m_root->filePath("home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root->filePath("config")));
    m_newFile = m_root->filePath("config/vantor-admin/admin.ini");
    m_oldFile = m_root->filePath("config/Vantor Admin/admin.ini");
}

void TestConfigFolder::cleanup()
{
    m_root.reset();
}

void TestConfigFolder::folder_data()
{
    QTest::addColumn<QByteArray>("configHome");  // "-": unset
    QTest::addColumn<QString>("expected");       // below the test's directory

    QTest::newRow("XDG_CONFIG_HOME set") << QByteArray("@/cfg") << "cfg/vantor-admin";
    QTest::newRow("XDG_CONFIG_HOME unset") << QByteArray("-") << "home/.config/vantor-admin";
    QTest::newRow("XDG_CONFIG_HOME empty") << QByteArray("") << "home/.config/vantor-admin";
    // The base directory rules: a relative path is to be ignored.
    QTest::newRow("XDG_CONFIG_HOME relative") << QByteArray("cfg") << "home/.config/vantor-admin";
    QTest::newRow("trailing slash") << QByteArray("@/cfg/") << "cfg/vantor-admin";
}

void TestConfigFolder::folder()
{
    QFETCH(QByteArray, configHome);
    QFETCH(QString, expected);

    if (configHome == "-")
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome.replace('@', QFile::encodeName(m_root->path())));
    QCOMPARE(Settings::configFolder(), m_root->filePath(expected));
    QCOMPARE(QFileInfo(Settings::oldConfigFolder()).fileName(), "Vantor Admin");
    QCOMPARE(QFileInfo(Settings::oldConfigFolder()).path(), QFileInfo(Settings::configFolder()).path());
}

void TestConfigFolder::firstSave_data()
{
    QTest::addColumn<QByteArray>("newBefore");  // empty: no file
    QTest::addColumn<QByteArray>("oldBefore");  // empty: no file
    QTest::addColumn<QString>("readIp");
    QTest::addColumn<QByteArray>("newAfter");

    QTest::newRow("nothing anywhere") << QByteArray() << QByteArray() << ""
                                      << QByteArray("[ADMIN]\r\nIP=h\r\nPort=7\r\n");
    QTest::newRow("old folder only: read, then carried over whole")
        << QByteArray() << TendedFile << "10.9.8.7"
        << QByteArray("[ADMIN]\r\nIP=h\r\nPort=7\r\n; keep me\r\n[OTHER]\r\nx=1\r\n");
    QTest::newRow("both: the new folder's wins")
        << NewFile << TendedFile << "new.example" << QByteArray("[ADMIN]\r\nIP=h\r\nPort=7\r\n");
    QTest::newRow("new folder only") << NewFile << QByteArray() << "new.example"
                                     << QByteArray("[ADMIN]\r\nIP=h\r\nPort=7\r\n");
}

void TestConfigFolder::firstSave()
{
    QFETCH(QByteArray, newBefore);
    QFETCH(QByteArray, oldBefore);
    QFETCH(QString, readIp);
    QFETCH(QByteArray, newAfter);

    if (!newBefore.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(m_newFile).path()));
        QVERIFY(writeFile(m_newFile, newBefore));
    }
    if (!oldBefore.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(m_oldFile).path()));
        QVERIFY(writeFile(m_oldFile, oldBefore));
    }
    const QString path = QDir(Settings::configFolder()).filePath("admin.ini");
    QCOMPARE(path, m_newFile);

    // Reading makes nothing, not even the folder.
    const Settings::AdminIniRead read = Settings::readAdminIni(path);
    QVERIFY(read.ok);
    QCOMPARE(read.values.ip, readIp);
    QCOMPARE(QFileInfo::exists(QFileInfo(m_newFile).path()), !newBefore.isEmpty());

    QCOMPARE(Settings::writeAdminIni(path, {"h", "7"}), QString());
    QCOMPARE(readFile(m_newFile), newAfter);
    if (newBefore.isEmpty())
        QCOMPARE(QFileInfo(QFileInfo(m_newFile).path()).permissions(), OwnerOnly);
    // The old file is left for an older console that may still run.
    if (!oldBefore.isEmpty())
        QCOMPARE(readFile(m_oldFile), oldBefore);
    // From now on the new folder's file is the one read.
    QCOMPARE(Settings::readAdminIni(path).values.ip, "h");
}

void TestConfigFolder::unreadableOldFileIsNamed()
{
    // A directory where the old file should be: it cannot be read, and the
    // box must send the operator to that path, not to the absent new one.
    QVERIFY(QDir().mkpath(m_oldFile));
    const QString path = QDir(Settings::configFolder()).filePath("admin.ini");

    const Settings::AdminIniRead read = Settings::readAdminIni(path);
    QVERIFY(!read.ok);
    QCOMPARE(read.error, "Cannot open file " + m_oldFile);

    // The save still goes through, starting from nothing.
    QCOMPARE(Settings::writeAdminIni(path, {"h", "7"}), QString());
    QCOMPARE(readFile(m_newFile), "[ADMIN]\r\nIP=h\r\nPort=7\r\n");
}

void TestConfigFolder::folderThatCannotBeMade()
{
    // The configuration home is a regular file: no folder can be made in it.
    QVERIFY(writeFile(m_root->filePath("config"), "not a directory"));
    const QString path = QDir(Settings::configFolder()).filePath("admin.ini");

    QCOMPARE(Settings::writeAdminIni(path, {"h", "7"}), "Unable to write to " + m_newFile);
    QCOMPARE(readFile(m_root->filePath("config")), "not a directory");
}

QTEST_GUILESS_MAIN(TestConfigFolder)
#include "tst_config_folder.moc"
