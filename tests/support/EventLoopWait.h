// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace TestSupport {

// Waits that keep the event loop running the whole time. QTest::qWait() and
// QTest::qWaitFor() sleep up to 10 ms between their passes, which a stall
// probe would count against the code under test.

// Runs the event loop until done() holds (checked every pollMs) or timeoutMs
// have passed; returns done().
bool spinUntil(const std::function<bool()> &done, int timeoutMs, int pollMs = 1);

// Runs the event loop for ms milliseconds (0: one pass over what is pending).
void spinFor(int ms);

}  // namespace TestSupport
