// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

// main() of a benchmark program that drives widgets: the Google Benchmarks
// run inside a QApplication, offscreen unless a platform is set; then after(),
// if given, e.g. to print a summary.
int runQtBenchmarks(int argc, char *argv[], const std::function<void()> &after = {});
