// SPDX-License-Identifier: GPL-3.0-or-later
// Any 1188 bytes decode, and the rows and texts stay within what the block can hold.
#include "admin/RefreshBlock.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TRefreshBlock block{};
    std::memcpy(block.data(), data, std::min<size_t>(size, block.size()));

    const Admin::DecodedBlock decoded = Admin::decodeRefreshBlock(block);
    if (decoded.rows.size() > Admin::MaxPlayers)
        std::abort();
    for (const Admin::PlayerRow &row : decoded.rows) {
        if (row.subItems.size() != 6 || row.name.size() > 255 || row.caption.size() != row.name.size())
            std::abort();
    }
    if (!decoded.mapName.startsWith(QStringLiteral("Map: ")) || decoded.mapName.size() > 21)
        std::abort();
    if (decoded.gameMode.has_value() != (uint8_t(block[1187]) <= 5))
        std::abort();
    return 0;
}
