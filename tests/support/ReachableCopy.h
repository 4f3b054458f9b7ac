// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// A copy of a program that any user may run, for tests that run it as
// another user (nobody): the build tree may sit in a folder only its owner
// can enter (a checkout in root's home, or in a mktemp -d folder). The copy
// lives in a folder of its own under /tmp, mode 755, removed with this.
class ReachableCopy final
{
    Q_DISABLE_COPY_MOVE(ReachableCopy)

public:
    explicit ReachableCopy(const QString &program);

    QString path() const { return m_path; }  // empty when the copy failed
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QString m_path;
    QString m_error;
};

}  // namespace TestSupport
