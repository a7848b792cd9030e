// Clusters one node's table as training does, for bench_goals.py.
//
// Usage: cluster_table TABLE_FILE K THREADS REPEATS
//
// TABLE_FILE holds m rows of m doubles (native byte order, row after row);
// m is taken from the file's size. Prints the median seconds of REPEATS
// whole kmedoids runs on THREADS threads, then the medoids:
//     seconds 0.1234
//     medoids 17 803
// The source also builds against trees whose clustering has no threads
// (THREADS is then ignored), for figures before and after.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "clustering/kmedoids.hpp"

#if __has_include("clustering/shared_work.hpp")
#define CLUSTER_TABLE_HAS_THREADS 1
#else
#define CLUSTER_TABLE_HAS_THREADS 0
#endif

namespace {

std::vector<std::vector<double>> read_table(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "cluster_table: cannot open %s\n", path);
        std::exit(2);
    }
    std::fseek(file, 0, SEEK_END);
    const long bytes = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    const auto m = static_cast<std::size_t>(std::llround(std::sqrt(static_cast<double>(bytes) / sizeof(double))));
    if (m * m * sizeof(double) != static_cast<std::size_t>(bytes)) {
        std::fprintf(stderr, "cluster_table: %s does not hold a square table of doubles\n", path);
        std::exit(2);
    }
    std::vector<std::vector<double>> rows(m, std::vector<double>(m));
    for (auto& row : rows) {
        if (std::fread(row.data(), sizeof(double), m, file) != m) {
            std::fprintf(stderr, "cluster_table: short read from %s\n", path);
            std::exit(2);
        }
    }
    std::fclose(file);
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: cluster_table TABLE_FILE K THREADS REPEATS\n");
        return 2;
    }
    const std::vector<std::vector<double>> rows = read_table(argv[1]);
    const int k = std::atoi(argv[2]);
    const auto threads = static_cast<std::size_t>(std::strtoul(argv[3], nullptr, 10));
    const int repeats = std::max(1, std::atoi(argv[4]));
#if CLUSTER_TABLE_HAS_THREADS
    const zelkor::Interruption sharing{nullptr, nullptr, threads, zelkor::HostLock{}};
#else
    (void)threads;
    const zelkor::Interruption sharing{};
#endif

    std::vector<double> seconds;
    std::vector<int> medoids;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        const auto start = std::chrono::steady_clock::now();
        medoids = zelkor::kmedoids(rows, k, sharing);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("seconds %.6f\nmedoids", seconds[seconds.size() / 2]);
    for (const int medoid : medoids) {
        std::printf(" %d", medoid);
    }
    std::printf("\n");
    return 0;
}
