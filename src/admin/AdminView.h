// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/ConnectionError.h"
#include "admin/RefreshBlock.h"

#include <QString>

namespace Admin {

// What the admin connection needs of the window. The window implements it;
// tests drive the connection with a recording fake.
class AdminView
{
public:
    virtual ~AdminView() = default;

    virtual QString hostText() const = 0;
    virtual QString portText() const = 0;
    virtual QString passText() const = 0;

    virtual void appendConsoleLine(const QString &line) = 0;
    virtual void setConnectCaption(const QString &caption) = 0;
    virtual void setRefreshEnabled(bool enabled) = 0;
    virtual void setShutdownEnabled(bool enabled) = 0;
    virtual void applyBlock(const Admin::DecodedBlock &block) = 0;

    // An error the operator must see; the window shows it in its error box
    // (the box adds the full stop, see Admin::errorBoxText()).
    virtual void showError(const QString &error) = 0;
    // The same for the connection's own errors; the window shows the text.
    virtual void showConnectionError(const Admin::ConnectionError &error) = 0;
};

}  // namespace Admin
