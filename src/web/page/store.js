// SPDX-License-Identifier: GPL-3.0-or-later
// The store in the page: the log, the audit, a player's record and the bans.
'use strict';
