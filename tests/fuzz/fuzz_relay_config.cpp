// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the relay's configuration: any bytes as relay.toml
// give a configuration or an error that names the file, never both, never
// neither, and never a crash.

#include "relay/Config.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_relay_config: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray toml(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = QStringLiteral("/etc/vantor-admin/relay.toml");
    const Relay::ConfigRead read = Relay::parseConfig(toml, path);
    if (read.config) {
        check(read.error.message.isEmpty(), "a configuration with an error");
        check(read.config->role(QStringLiteral("owner")).has_value(), "a configuration without the owner role");
    } else {
        check(read.error.file == path && !read.error.message.isEmpty(), "an error that does not name the file");
    }
    return 0;
}
