// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for an admin's login line, "NAME:PASSWORD". Any bytes are
// read without harm; a line without ':' has no name, and one with it splits
// at the first: one character of name a byte before it, the password every
// byte after it, as sent.

#include "relay/LoginLine.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_relay_login: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<Relay::LoginLine> login = Relay::parseLoginLine(line);
    const qsizetype colon = line.indexOf(':');
    check(login.has_value() == (colon >= 0), "a name without a ':', or a ':' without a name");
    if (login) {
        check(login->name.size() == colon, "the name is not the bytes before the first ':'");
        check(!login->name.contains(u':'), "the name holds a ':'");
        check(login->password == line.mid(colon + 1), "the password is not every byte after the first ':'");
    }
    return 0;
}
