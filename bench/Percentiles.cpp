// SPDX-License-Identifier: GPL-3.0-or-later
#include "Percentiles.h"

#include <algorithm>

namespace Bench {

// Sorts its own copy of the samples and picks each figure by index, without interpolating.
Percentiles percentiles(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    // Of 200 sorted samples, these are indexes 100, 198 and 199.
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)],
            samples.back()};
}

}  // namespace Bench
