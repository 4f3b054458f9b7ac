// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// "admin.ini": the server address and port remembered between runs, in the
// [ADMIN] section as the entries IP and Port. 8-bit text (Windows-1252).
// The password never goes anywhere near this file.

namespace Settings {

struct AdminIniValues
{
    QString ip;
    QString port;
};

struct AdminIniRead
{
    bool ok = true;         // false: the file exists but could not be read
    AdminIniValues values;  // empty texts for an absent file, section or entry
    QString error;          // "Cannot open file <path>" when !ok
};

// While the configuration folder's admin.ini (configFolder()) does not exist,
// reading it reads the one an installed console kept in the old folder; the
// error then names that file.
AdminIniRead readAdminIni(const QString &path);

// Writes IP and Port in one atomic update of the file, on disk when this
// returns. Returns the error text ("Unable to write to <path>") or an empty
// text on success; a failed write leaves the file as it was (unless the
// directory refuses new files and the file has to be rewritten in place).
// The configuration folder's admin.ini is the one file whose folder this
// makes, on its first save, and that save starts from the old folder's file.
QString writeAdminIni(const QString &path, const AdminIniValues &values);

// Where the console keeps admin.ini, computed anew at each call, from the
// running executable's directory (chooseAdminIniPath with configFolder()).
// Creates nothing.
QString adminIniLocation();

// admin.ini beside the executable while that can work (the file is already
// there, or the directory is writable); otherwise in the user's configuration
// directory, since an installed program cannot write beside itself.
QString chooseAdminIniPath(const QString &exeDir, const QString &configDir);

}  // namespace Settings
