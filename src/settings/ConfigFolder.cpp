// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/ConfigFolder.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Works out where configuration files live, makes that folder on request and resolves file names
// written in a configuration. Both folder names hang off one base directory, read from the
// environment at each call.
const QString FolderName = QStringLiteral("vantor-admin");
const QString OldFolderName = QStringLiteral("Vantor Admin");

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative (the
// base directory rules say to ignore a relative one).
QString configHome()
{
    const QString set = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!set.isEmpty() && QDir::isAbsolutePath(set))
        return QDir::cleanPath(set);
    return QDir::homePath() + QStringLiteral("/.config");
}

}  // namespace

QString Settings::configFolder()
{
    return configHome() + u'/' + FolderName;
}

QString Settings::oldConfigFolder()
{
    return configHome() + u'/' + OldFolderName;
}

bool Settings::makeConfigFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.isDir())
        return true;
    const QString parent = info.absolutePath();
    if (!QDir().mkpath(parent))
        return false;
    // mkdir also fails when another process made the folder since the check above, so its presence
    // decides. A folder that already existed keeps its permissions.
    return QDir(parent).mkdir(info.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
        || QFileInfo(folder).isDir();
}

QString Settings::configuredFilePath(const QString &name, const QString &configFolder)
{
    if (name == u'~')
        return QDir::homePath();
    if (name.startsWith(QLatin1String("~/")))
        return QDir::homePath() + name.mid(1);
    // An absolute name comes back unchanged; "~bob/x" gets no home lookup and counts as relative.
    return QDir(configFolder).absoluteFilePath(name);
}
