// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/LineBuffer.h"
#include "admin/RefreshBlock.h"
#include "demo-server/RefreshBlockEncoder.h"

#include <benchmark/benchmark.h>

using Admin::LineBuffer;
using Demo::BlockContent;
using Demo::encodeRefreshBlock;

namespace {

// Fills every player slot, so the decoder is timed without any empty ones. The values vary with
// the index: slot 5 gets team 1, score 500, deaths 5, ping 25, number 6 and the address
// 192.168.0.15.
TRefreshBlock fullServer()
{
    BlockContent content;
    for (int i = 0; i < Admin::MaxPlayers; ++i) {
        content.players[i] = {
            .name = "Player number " + QByteArray::number(i),
            .team = quint8(i % 4),
            .score = quint16(100 * i),
            .deaths = quint16(i),
            .ping = quint8(20 + i),
            .number = quint8(i + 1),
            .ip = {192, 168, 0, quint8(i + 10)},
        };
    }
    content.map = "ctf_harbour";
    content.timeTotal = 36000;
    content.timeCount = 7300;
    content.scoreLimit = 100;
    content.mode = 3;
    return encodeRefreshBlock(content);
}

void BM_DecodeFullBlock(benchmark::State &state)
{
    // Encoded once, outside the loop, so that only decoding is timed.
    const TRefreshBlock block = fullServer();
    for (auto _ : state) {
        Admin::DecodedBlock decoded = Admin::decodeRefreshBlock(block);
        // Without this the compiler could drop the unused result and the work behind it.
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DecodeFullBlock);

// Lines as they come from a busy server: many short lines in each segment.
void BM_LineBufferShortLines(benchmark::State &state)
{
    const int linesPerSegment = int(state.range(0));
    QByteArray segment;
    for (int k = 0; k < linesPerSegment; ++k)
        segment += "Player " + QByteArray::number(k) + " scored a point\r\n";

    LineBuffer buffer;
    QByteArray line;
    for (auto _ : state) {
        buffer.append(segment);
        // Drains the buffer before the next append; the segment ends in a line feed, so no partial
        // line carries over.
        while (buffer.takeLine(&line) == LineBuffer::Take::Line)
            benchmark::DoNotOptimize(line);
    }
    // Items are lines: 1000 iterations of 40 lines count as 40000.
    state.SetItemsProcessed(state.iterations() * linesPerSegment);
    state.SetBytesProcessed(state.iterations() * segment.size());
}
BENCHMARK(BM_LineBufferShortLines)->Arg(1)->Arg(40)->Arg(400);

}  // namespace

BENCHMARK_MAIN();
