// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AdminIni.h"

#include "settings/IniText.h"
#include "settings/SyncDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <optional>

namespace {

const QString FileName = QStringLiteral("admin.ini");
// Far beyond any real settings file; a larger one is not read into memory.
constexpr qint64 MaxFileSize = 16 * 1024 * 1024;
constexpr QStringView Section = u"ADMIN";
constexpr QStringView AddressEntry = u"IP";
constexpr QStringView PortEntry = u"Port";

QString cannotOpen(const QString &path)
{
    return QStringLiteral("Cannot open file ") + QFileInfo(path).absoluteFilePath();
}

QString unableToWrite(const QString &path)
{
    return QStringLiteral("Unable to write to ") + QFileInfo(path).absoluteFilePath();
}

// The update replaces the file by renaming a new one over it, which works
// whatever the file's own permissions say, and root passes every access
// check. So a file without its owner's write bit counts as read-only here,
// as it would for an in-place write by its owner.
bool isReadOnly(const QFileInfo &file)
{
    return !file.isWritable() || !file.permissions().testFlag(QFileDevice::WriteOwner);
}

// The whole file, if it is a regular file of sane size: a FIFO would block
// the open and a device such as /dev/zero would never end.
std::optional<QByteArray> readWhole(const QFileInfo &info)
{
    if (!info.isFile() || info.size() > MaxFileSize)
        return std::nullopt;
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > MaxFileSize)
        return std::nullopt;
    return bytes;
}

// The new text replaces the file atomically, so that a crash or a full disk
// never leaves a torn file behind, and is on disk, entry and all, on return.
QString replaceFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // A writable file in a directory we may not create files in is still
    // written, in place: the one case where the update is not atomic, and
    // where a failed write can leave the file cut short.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return unableToWrite(path);
    // A settings file fits in the write buffer, so write() alone proves
    // nothing, and commit() puts the file in place even when its own final
    // flush fails (a full disk). Flushing first shows the error while the
    // new file can still be dropped and the old one left standing.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
        return unableToWrite(path);
    Settings::syncDirectory(QFileInfo(path).absolutePath());
    return {};
}

}  // namespace

Settings::AdminIniRead Settings::readAdminIni(const QString &path)
{
    AdminIniRead result;
    const QFileInfo info(path);
    if (!info.exists())
        return result;

    const std::optional<QByteArray> read = readWhole(info);
    if (!read) {
        result.ok = false;
        result.error = cannotOpen(path);
        return result;
    }
    const QByteArray &bytes = *read;

    result.values.ip = readIniValue(bytes, Section, AddressEntry);
    result.values.port = readIniValue(bytes, Section, PortEntry);
    return result;
}

QString Settings::writeAdminIni(const QString &path, const AdminIniValues &values)
{
    // Both entries in one update: two consoles saving at once each put their
    // own pair in place, never one's address with the other's port.
    const QFileInfo info(path);
    QByteArray bytes;
    if (info.exists()) {
        if (!info.isFile() || isReadOnly(info))
            return unableToWrite(path);
        const std::optional<QByteArray> existing = readWhole(info);
        if (!existing)
            return unableToWrite(path);
        bytes = *existing;
    }
    bytes = updateIniValue(bytes, Section, AddressEntry, values.ip);
    bytes = updateIniValue(bytes, Section, PortEntry, values.port);
    return replaceFile(path, bytes);
}

QString Settings::chooseAdminIniPath(const QString &exeDir, const QString &configDir)
{
    const QString besideExe = QDir(exeDir).filePath(FileName);
    if (configDir.isEmpty() || QFileInfo::exists(besideExe))
        return besideExe;
    const QFileInfo dir(exeDir);
    if (dir.isDir() && dir.isWritable())
        return besideExe;
    return QDir(configDir).filePath(FileName);
}

QString Settings::adminIniLocation()
{
    const QString configDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return chooseAdminIniPath(QCoreApplication::applicationDirPath(), configDir);
}

QString Settings::adminIniPath()
{
    const QString path = adminIniLocation();
    // On a first run the configuration directory may not exist yet, and the
    // writer does not make directories.
    const QString configDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (!configDir.isEmpty() && path == QDir(configDir).filePath(FileName))
        QDir().mkpath(configDir);
    return path;
}
