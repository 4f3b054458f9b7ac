#pragma once

#include <QString>

// "admin.ini": the server address and port remembered between runs, in the
// [ADMIN] section as the entries IP and Port. 8-bit text (Windows-1252).
// The password never goes anywhere near this file.

struct AdminIniValues
{
    QString ip;
    QString port;
};

struct AdminIniRead
{
    bool ok = true;          // false: the file exists but could not be read
    AdminIniValues values;   // empty texts for an absent file, section or entry
    QString error;           // "Cannot open file <path>" when !ok
};

AdminIniRead readAdminIni(const QString &path);

// Writes IP, then Port, each as one atomic update of the file. Returns the
// error text ("Unable to write to <path>") or an empty text on success.
QString writeAdminIni(const QString &path, const AdminIniValues &values);

// Where the console keeps admin.ini, computed anew at each call.
QString adminIniPath();
