// SPDX-License-Identifier: GPL-3.0-or-later
// How the console pane holds up over a long run: 1,000,000 typical server
// lines (about 80 characters) appended to the real window's pane through its
// own append path, the one every server line and every offline command takes
// (here: a command entered while offline). Reports the time per append, the
// slowest one, and the resident memory once the pane is full and at the end;
// with the pane capped at 100,000 lines the two stay close. For comparison,
// the same without the cap for a day's worth of lines at the protocol's
// highest rate (two a second).
//
//   build/bench/bench_pane
#include "QtBenchmarks.h"
#include "Unit1.h"
#include "support/StallProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

using TestSupport::StallProbe;

namespace {

constexpr qint64 RunLines = 1000000;
constexpr qint64 DayLines = 2 * 60 * 60 * 24;
// Lets the window repaint now and then, as the poll timer's pace would.
constexpr qint64 LinesBetweenEvents = 100;
// With the index after it, about 80 characters: a typical server line.
const QString TypicalLine = QStringLiteral("[12:34:56] Player 'Kestrel' joined team 2 (ping 48 ms) from 203.0.113.7 #");

struct PaneRun
{
    qint64 appendNs = 0;
    qint64 slowestNs = 0;
    qint64 startRssKiB = 0;
    qint64 fullRssKiB = 0;  // when the pane first held 100,000 lines
    qint64 endRssKiB = 0;
    int linesKept = 0;
};

PaneRun appendLines(qint64 lines, int capacity)
{
    PaneRun run;
    QTemporaryDir settings;
    TForm1 form(settings.filePath(QStringLiteral("admin.ini")));
    auto *memo = form.findChild<QPlainTextEdit *>(QStringLiteral("Memo"));
    auto *cmd = form.findChild<QLineEdit *>(QStringLiteral("Cmd"));
    memo->setMaximumBlockCount(capacity);
    form.show();
    QCoreApplication::processEvents();

    run.startRssKiB = StallProbe::currentRssKiB();
    QElapsedTimer clock;
    for (qint64 i = 0; i < lines; ++i) {
        cmd->setText(TypicalLine + QString::number(i));
        clock.start();
        QChar enter = u'\r';
        form.CmdKeyPress(enter);
        const qint64 ns = clock.nsecsElapsed();
        run.appendNs += ns;
        run.slowestNs = std::max(run.slowestNs, ns);
        if (i + 1 == TForm1::ConsoleCapacity)
            run.fullRssKiB = StallProbe::currentRssKiB();
        if (i % LinesBetweenEvents == 0)
            QCoreApplication::processEvents();
    }
    run.endRssKiB = StallProbe::currentRssKiB();
    run.linesKept = memo->blockCount();
    return run;
}

void report(benchmark::State &state, const PaneRun &run, qint64 lines)
{
    state.counters["us_per_append"] = double(run.appendNs) / lines / 1e3;
    state.counters["slowest_append_ms"] = double(run.slowestNs) / 1e6;
    state.counters["lines_kept"] = run.linesKept;
    state.counters["RSS_start_MiB"] = double(run.startRssKiB) / 1024;
    state.counters["RSS_full_MiB"] = double(run.fullRssKiB) / 1024;
    state.counters["RSS_end_MiB"] = double(run.endRssKiB) / 1024;
}

void BM_PaneMillionLines(benchmark::State &state)
{
    for (auto _ : state)
        report(state, appendLines(RunLines, TForm1::ConsoleCapacity), RunLines);
}

void BM_PaneDayUncapped(benchmark::State &state)
{
    for (auto _ : state)
        report(state, appendLines(DayLines, 0), DayLines);
}

}  // namespace

BENCHMARK(BM_PaneMillionLines)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PaneDayUncapped)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char *argv[])
{
    return runQtBenchmarks(argc, argv);
}
