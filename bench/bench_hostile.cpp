// SPDX-License-Identifier: GPL-3.0-or-later
// How responsive the console stays, and how much memory it takes, while a
// server drips, floods, never answers or cuts its stream at random: each
// scenario once, the longest stall of the event loop (the lateness of a 1 ms
// timer) and the peak RSS as counters, then a table of both. The goal is a
// longest stall under 16 ms, one frame, everywhere.
//
//   build/bench/bench_hostile
#include "QtBenchmarks.h"
#include "Unit1.h"
#include "support/EventLoopWait.h"
#include "support/HostileScenarios.h"
#include "support/StallProbe.h"
#include "support/StreamPeer.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

using Admin::AdminClient;
using TestSupport::ConnectOutcome;
using TestSupport::ConnectTarget;
using TestSupport::DripOutcome;
using TestSupport::EndlessLineOutcome;
using TestSupport::EndlessLineTail;
using TestSupport::FastTicker;
using TestSupport::FloodOutcome;
using TestSupport::Measured;
using TestSupport::RecordedSession;
using TestSupport::ReplayOutcome;
using TestSupport::runDrip;
using TestSupport::runEndlessLine;
using TestSupport::runLineFlood;
using TestSupport::runSegmentedReplay;
using TestSupport::runStuckConnect;
using TestSupport::spinFor;
using TestSupport::spinUntil;
using TestSupport::StallProbe;
using TestSupport::StreamPeer;

namespace {

constexpr qint64 FloodLines = 1000000;
constexpr qint64 EndlessLineBytes = 50 * 1000 * 1000;
constexpr int StreamBudgetMs = 120000;
constexpr int DripMs = 5000;
constexpr int ConnectHoldMs = 1500;
constexpr int ReplaySeeds = 20;
constexpr int WindowFloodMs = 3000;
// The table flags a stall of exactly this length too, as only a shorter one meets the goal.
constexpr double GoalMs = 16.0;

// Grows by one row per record() call, in the order the scenarios run, and is read by printTable()
// once they are all done.
QList<Measured> g_table;

// Puts one scenario's result in both places, the benchmark's own counters and the final table.
// Growth is the peak minus the RSS at the start, so a start of 50000 KiB and a peak of 58000 give
// 8000.
void record(benchmark::State &state, const Measured &measured)
{
    state.counters["stall_ms"] = measured.stallMs;
    state.counters["peak_RSS_KiB"] = double(measured.peakRssKiB);
    state.counters["RSS_growth_KiB"] = double(measured.peakRssKiB - measured.startRssKiB);
    g_table << measured;
}

void BM_BlockDrippedOver5s(benchmark::State &state)
{
    for (auto _ : state) {
        const DripOutcome drip = runDrip(DripMs);
        // SkipWithError marks the run as failed but does not leave the function, so the row below
        // still reaches the table. The other scenarios that call record() after a check work the
        // same way.
        if (drip.blocks.size() != 1 || !drip.errors.isEmpty())
            state.SkipWithError("the block was not decoded once");
        record(state, drip.measured);
    }
}

void BM_FloodOfShortLines(benchmark::State &state)
{
    for (auto _ : state) {
        const FloodOutcome flood = runLineFlood(FloodLines, StreamBudgetMs);
        // Both conditions matter: the count alone would miss swapped lines, and the order alone
        // would miss a flood cut short.
        if (!flood.inOrder || flood.shown != FloodLines)
            state.SkipWithError("lines lost or out of order");
        // Uses the seconds the scenario measured itself, not the benchmark's own time, which also
        // covers its setup.
        state.counters["lines_per_s"] = double(flood.shown) / flood.measured.seconds;
        record(state, flood.measured);
    }
}

void BM_50MBWithoutLineFeed(benchmark::State &state)
{
    for (auto _ : state) {
        const EndlessLineOutcome endless = runEndlessLine(EndlessLineBytes, StreamBudgetMs);
        // The console must hold exactly the expected tail, and the overlong line must have raised
        // exactly one error, neither none nor a series.
        if (endless.console != EndlessLineTail || endless.errors.size() != 1)
            state.SkipWithError("the lines after the long one did not flow");
        state.counters["MB_per_s"] = double(endless.sent) / 1e6 / endless.measured.seconds;
        record(state, endless.measured);
    }
}

void BM_ConnectNeverCompleting(benchmark::State &state)
{
    for (auto _ : state) {
        const ConnectOutcome outcome = runStuckConnect(ConnectTarget::NeverAccepts, ConnectHoldMs);
        // The first attempt must still be pending after the hold, or the scenario did not test a
        // stuck connect; the second must then log in regardless.
        if (!outcome.pendingAfterHold || !outcome.secondAttemptLoggedIn)
            state.SkipWithError("the pending connect or the new attempt misbehaved");
        record(state, outcome.measured);
    }
}

void BM_ConnectRefused(benchmark::State &state)
{
    for (auto _ : state) {
        const ConnectOutcome outcome = runStuckConnect(ConnectTarget::Refuses, ConnectHoldMs);
        // The opposite of the stuck case: a refusal has to end the attempt within the hold time.
        if (outcome.pendingAfterHold || !outcome.secondAttemptLoggedIn)
            state.SkipWithError("the refused connect or the new attempt misbehaved");
        record(state, outcome.measured);
    }
}

void BM_SegmentedReplay(benchmark::State &state)
{
    // Built once, so that every seed is compared with the same expected console text and error
    // kinds.
    const RecordedSession session = RecordedSession::build();
    for (auto _ : state) {
        // Folds all seeds into a single row: the largest stall and peak, the first seed's starting
        // RSS and the summed time. Stalls of 3, 7 and 5 ms are reported as 7.
        Measured worst;
        worst.scenario = QStringLiteral("segmented replay, %1 seeds").arg(ReplaySeeds);
        // Fixed seeds, 1 to 20, so that each run of the program asks for the same segmentations
        // and a failure can be repeated.
        for (quint32 seed = 1; seed <= ReplaySeeds; ++seed) {
            const ReplayOutcome replay = runSegmentedReplay(session, seed, 10000);
            if (!replay.finished || replay.console != session.console || replay.errorKinds != session.errorKinds)
                state.SkipWithError("a segmentation changed what the console showed");
            worst.stallMs = std::max(worst.stallMs, replay.measured.stallMs);
            worst.peakRssKiB = std::max(worst.peakRssKiB, replay.measured.peakRssKiB);
            // Keeping the first seed's start makes the growth span the whole series, so memory
            // that builds up from seed to seed shows.
            worst.startRssKiB = seed == 1 ? replay.measured.startRssKiB : worst.startRssKiB;
            worst.seconds += replay.measured.seconds;
        }
        record(state, worst);
    }
}

// The real window, offscreen, ticking as fast as it can through a flood.
void BM_WindowFlood(benchmark::State &state)
{
    for (auto _ : state) {
        // Declared before the form, so the directory is removed only after the form has been
        // destroyed.
        QTemporaryDir settings;
        TForm1 form(settings.filePath(QStringLiteral("admin.ini")));
        form.show();
        StreamPeer peer(StreamPeer::numberedLines(FloodLines, "line "));
        form.findChild<QLineEdit *>(QStringLiteral("Host"))->setText(QStringLiteral("127.0.0.1"));
        form.findChild<QLineEdit *>(QStringLiteral("Port"))->setText(QString::number(peer.port()));
        auto *client = form.findChild<AdminClient *>(QStringLiteral("Client"));
        form.ConnectClick();
        // The connection completes through the event loop, so it has to be spun here. On a timeout
        // no row is recorded for this scenario.
        if (!spinUntil([&] { return client->Connected(); }, 5000)) {
            state.SkipWithError("could not connect");
            continue;
        }
        // Started only once connected, which keeps building the window and connecting out of the
        // measured stall.
        StallProbe probe;
        probe.start();
        // Calls the form's timer handler directly, to load the window with more ticks than its
        // normal pace would.
        FastTicker ticker([&] { form.TimerTimer(); });
        spinFor(WindowFloodMs);
        ticker.stop();
        probe.stop();
        Measured measured;
        measured.scenario = QStringLiteral("window, flood ticking for %1 s").arg(WindowFloodMs / 1000);
        measured.stallMs = probe.longestStallMs();
        measured.peakRssKiB = probe.peakRssKiB();
        measured.startRssKiB = probe.startRssKiB();
        measured.seconds = WindowFloodMs / 1000.0;
        probe.report(measured.scenario);
        // Counts the text blocks the memo holds at the end, not the lines received; an empty
        // document already counts as one.
        const int shown = form.findChild<QPlainTextEdit *>(QStringLiteral("Memo"))->document()->blockCount();
        state.counters["lines_shown"] = shown;
        record(state, measured);
    }
}

// Handed to runQtBenchmarks() as its after(), so it prints below the benchmark library's own
// report.
void printTable()
{
    std::printf("\n%-40s | %18s | %14s | %16s\n", "scenario", "longest stall (ms)", "peak RSS (KiB)",
                "RSS growth (KiB)");
    // The four column widths plus 9 for the three " | " separators, 97 dashes in all; change it
    // along with the formats.
    std::printf("%s\n", QByteArray(40 + 18 + 14 + 16 + 9, '-').constData());
    for (const Measured &row : std::as_const(g_table)) {
        // The flag compares the unrounded stall: 15.96 ms prints as 16.0 but is not marked.
        std::printf("%-40s | %18.1f | %14lld | %16lld%s\n", qPrintable(row.scenario), row.stallMs,
                    qlonglong(row.peakRssKiB), qlonglong(row.peakRssKiB - row.startRssKiB),
                    row.stallMs < GoalMs ? "" : "  (over one frame)");
    }
    // The reset is called here just to learn whether it works on this system; every row has been
    // recorded by now, so it alters none of them.
    std::printf("goal: longest stall under %.0f ms; peak RSS is the process's, reset before each scenario%s\n", GoalMs,
                StallProbe::resetPeakRss() ? "" : " (reset unavailable: process-wide peak)");
}

}  // namespace

// One iteration each, as a scenario takes seconds and would otherwise be repeated to fill the
// library's minimum time. Real time is used because waiting on the event loop costs little CPU
// time. The order of these lines is also the order of the table's rows.
BENCHMARK(BM_BlockDrippedOver5s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloodOfShortLines)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_50MBWithoutLineFeed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConnectNeverCompleting)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConnectRefused)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SegmentedReplay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char *argv[])
{
    // With an unrecognized argument this returns 1 and no table is printed.
    return runQtBenchmarks(argc, argv, printTable);
}
