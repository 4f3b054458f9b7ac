// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

namespace Bench {

struct Percentiles
{
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

// Of the samples in any order; all zero for none.
Percentiles percentiles(std::vector<double> samples);

}  // namespace Bench
