// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a fuzz target over every file in the folders it is given, once each
// and in name order, so that the committed corpus and every input that once
// crashed are plain, repeatable tests of every build. A finding aborts (the
// target's own checks, or a sanitizer in a sanitized build); the input named
// last in the output is the one. Exploring new inputs is scripts/fuzz's job.
//
// Usage: <replay program> <folder>...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

namespace fs = std::filesystem;

// Dot files (a folder's placeholder) are not inputs.
bool isInput(const fs::directory_entry &entry)
{
    return entry.is_regular_file() && !entry.path().filename().string().starts_with('.');
}

std::vector<char> readAll(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        // A folder that is not there is a mistake in the test, not an empty set.
        if (!fs::is_directory(argv[i])) {
            std::fprintf(stderr, "replay: no folder %s\n", argv[i]);
            return 2;
        }
        for (const fs::directory_entry &entry : fs::directory_iterator(argv[i])) {
            if (isInput(entry))
                inputs.push_back(entry.path());
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    std::sort(inputs.begin(), inputs.end());

    for (const fs::path &path : inputs) {
        const std::vector<char> bytes = readAll(path);
        std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
        std::fflush(stdout);  // named before it runs, in case it aborts
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
