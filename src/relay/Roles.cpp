// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Roles.h"

#include "admin/ProtocolLines.h"

// What a server that trims and splits generously may take for a blank:
// the C blanks, NUL, and the no-break space of its 8-bit text.
bool Relay::isBlank(char c)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '\0':
    case '\xa0':
        return true;
    default:
        return false;
    }
}

namespace {

bool startsWithNoCase(const QByteArray &text, const QByteArray &prefix)
{
    return text.size() >= prefix.size() && qstrnicmp(text.constData(), prefix.constData(), prefix.size()) == 0;
}

}  // namespace

QByteArray Relay::commandWords(const QByteArray &line)
{
    QByteArray words;
    words.reserve(line.size());
    bool blank = false;
    for (const char c : line) {
        if (isBlank(c)) {
            blank = true;
            continue;
        }
        if (blank && !words.isEmpty())
            words += ' ';
        blank = false;
        words += c;
    }
    return words;
}

bool Relay::isSendable(const QByteArray &line)
{
    return !line.contains('\r') && !line.contains('\0');
}

bool Relay::isRefresh(const QByteArray &line)
{
    return commandWords(line).compare(Admin::ProtocolLines::Refresh, Qt::CaseInsensitive) == 0;
}

bool Relay::Role::allows(const QByteArray &line) const
{
    if (!isSendable(line))
        return false;
    if (onlyRefresh)
        return isRefresh(line);
    // Case-blind, so that "shutdown" is as denied as "SHUTDOWN" whatever the
    // server makes of it; a prefix such as "BAN " matches "BAN\tbob" too.
    const QByteArray command = commandWords(line);
    for (const QByteArray &prefix : deny) {
        const QByteArray words = commandWords(prefix);
        const bool endsBlank = !prefix.isEmpty() && isBlank(prefix.back());
        if (startsWithNoCase(command, endsBlank ? words + ' ' : words))
            return false;
    }
    return true;
}

Relay::Role Relay::ownerRole()
{
    return Role{QLatin1String(OwnerRole), {}, false};
}

Relay::Role Relay::viewerRole()
{
    return Role{QLatin1String(ViewerRole), {}, true};
}
