// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ReachableCopy.h"

#include <QFile>
#include <QFileInfo>

namespace TestSupport {

namespace {

// Not $TMPDIR, which may be as private as the build tree.
const QString Template = QStringLiteral("/tmp/vantor-test-XXXXXX");
// The execute bits let other users enter the folder as well as run the file, so one set serves
// both.
constexpr QFileDevice::Permissions Everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
    | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

}  // namespace

ReachableCopy::ReachableCopy(const QString &program)
    : m_dir(Template)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot make a folder in /tmp: %1").arg(m_dir.errorString());
        return;
    }
    const QString copy = m_dir.filePath(QFileInfo(program).fileName());
    // QTemporaryDir makes its folder for the owner alone, so it has to be opened up. The copy gets
    // its mode set too, as it would otherwise keep that of the source.
    if (!QFile::setPermissions(m_dir.path(), Everyone) || !QFile::copy(program, copy)
        || !QFile::setPermissions(copy, Everyone)) {
        m_error = QStringLiteral("cannot copy %1 to %2").arg(program, copy);
        return;
    }
    // Set last, so path() stays empty after any failure above.
    m_path = copy;
}

}  // namespace TestSupport
