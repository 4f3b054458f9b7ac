// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/HiddenAddresses.h"

#include "admin/RefreshBlockLayout.h"

#include <algorithm>

namespace {

constexpr qsizetype AddressBytes = 4;

}  // namespace

TRefreshBlock Relay::blockWithoutAddresses(const TRefreshBlock &block)
{
    using namespace Admin::RefreshBlockLayout;
    // The address fields end exactly where the team scores begin, so the fill below cannot
    // overwrite a score; a layout that breaks this does not compile.
    static_assert(IpsAt + Admin::MaxPlayers * AddressBytes == TeamScoresAt);
    TRefreshBlock hidden = block;
    std::fill_n(hidden.begin() + IpsAt, Admin::MaxPlayers * AddressBytes, '\0');
    return hidden;
}
