// The memory guard's figures, for bench_memory.py.
//
// Usage: memory_guard REPEATS [N:D ...]
//
// Prints the estimated peak of a training on N records along D dimensions
// for each pair, then the median seconds of REPEATS readings of the limits
// (what every training does before it starts) and the tightest limit:
//     estimate 4000 2 447872000
//     limits_seconds 0.0000213
//     tightest 24563412992 the memory available on this machine (...)

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "dt/memory_guard.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: memory_guard REPEATS [N:D ...]\n");
        return 2;
    }
    for (int argument = 2; argument < argc; ++argument) {
        const std::string pair = argv[argument];
        const std::size_t colon = pair.find(':');
        const auto records = static_cast<std::size_t>(std::stoull(pair.substr(0, colon)));
        const auto dimensions = static_cast<std::size_t>(std::stoull(pair.substr(colon + 1)));
        std::printf("estimate %zu %zu %.0f\n", records, dimensions, zelkor::training_peak_bytes(records, dimensions));
    }

    const int repeats = std::max(1, std::atoi(argv[1]));
    std::vector<double> seconds;
    std::optional<zelkor::MemoryLimit> tightest;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        const auto started = std::chrono::steady_clock::now();
        tightest = zelkor::tightest_memory_limit(zelkor::system_memory_sources());
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    std::nth_element(seconds.begin(), seconds.begin() + repeats / 2, seconds.end());
    std::printf("limits_seconds %.7f\n", seconds[static_cast<std::size_t>(repeats / 2)]);
    if (tightest) {
        std::printf("tightest %.0f %s\n", tightest->bytes, tightest->source.c_str());
    } else {
        std::printf("tightest none\n");
    }
    return 0;
}
