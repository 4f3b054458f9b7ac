// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AdminIni.h"

#include "settings/ConfigFolder.h"
#include "settings/IniText.h"
#include "settings/WholeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    return Settings::writeWholeFile(path, bytes) ? QString() : Settings::unableToWrite(path);
}

// admin.ini in the configuration folder, as the running program computes it.
QString configFolderFile()
{
    return QDir(Settings::configFolder()).filePath(FileName);
}

bool isConfigFolderFile(const QString &path)
{
    return QFileInfo(path).absoluteFilePath() == configFolderFile();
}

// The file that stands in for `path` while it is absent: the old folder's
// admin.ini, for the configuration folder's, until the first save there.
QString standIn(const QString &path)
{
    if (!isConfigFolderFile(path) || QFileInfo::exists(path))
        return path;
    const QString old = QDir(Settings::oldConfigFolder()).filePath(FileName);
    return QFileInfo::exists(old) ? old : path;
}

}  // namespace

Settings::AdminIniRead Settings::readAdminIni(const QString &path)
{
    AdminIniRead result;
    const QFileInfo info(standIn(path));
    if (!info.exists())
        return result;

    const std::optional<QByteArray> read = readWhole(info);
    if (!read) {
        result.ok = false;
        result.error = cannotOpen(info.filePath());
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
    } else if (isConfigFolderFile(path)) {
        // The first save of an installed console: the folder is made now,
        // not before, and an admin.ini left in the old folder is carried over
        // whole, lines that belong to others included. One that cannot be
        // read is left behind; the new file then starts empty.
        if (!Settings::makeConfigFolder(Settings::configFolder()))
            return unableToWrite(path);
        if (const QString old = standIn(path); old != path) {
            if (const std::optional<QByteArray> carried = readWhole(QFileInfo(old)))
                bytes = *carried;
        }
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
    return chooseAdminIniPath(QCoreApplication::applicationDirPath(), configFolder());
}
