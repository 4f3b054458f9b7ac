// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtBenchmarks.h"

#include <QApplication>

#include <benchmark/benchmark.h>

// Runs the registered benchmarks inside one QApplication; an unrecognized argument returns 1
// before any benchmark or after() has run.
int runQtBenchmarks(int argc, char *argv[], const std::function<void()> &after)
{
    // QApplication reads this variable when constructed, so it is set first.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (after)
        after();
    return 0;
}
