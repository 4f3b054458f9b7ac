// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/RefreshBlock.h"

namespace Relay {

// The block as an admin kept from the players' addresses receives it: every
// slot's address field zeroed (empty slots too, whatever they hold), all else
// byte for byte as the server sent it, so that the block keeps its size and
// every client reads it as before. A name that runs on past its field into
// the addresses reads zeros there too.
TRefreshBlock blockWithoutAddresses(const TRefreshBlock &block);

}  // namespace Relay
