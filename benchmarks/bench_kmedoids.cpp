// Times the distance-matrix fill and whole k-medoids runs on random tables.
//
// Usage: bench_kmedoids [m ...]   (default: 500 1000 2000)
// Each table is symmetric with random non-negative entries, like a node's
// distance table, from a fixed seed.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "clustering/distance_matrix.hpp"
#include "clustering/kmedoids.hpp"

namespace {

using Rows = std::vector<std::vector<double>>;
using Clock = std::chrono::steady_clock;

Rows random_table(std::size_t m, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> uniform(0.0, 100.0);
    Rows rows(m, std::vector<double>(m, 0.0));
    for (std::size_t a = 0; a < m; ++a) {
        for (std::size_t b = a + 1; b < m; ++b) {
            rows[a][b] = rows[b][a] = uniform(generator);
        }
    }
    return rows;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int argument = 1; argument < argc; ++argument) {
        sizes.push_back(static_cast<std::size_t>(std::strtoul(argv[argument], nullptr, 10)));
    }
    if (sizes.empty()) {
        sizes = {500, 1000, 2000};
    }

    std::printf("%6s %10s %4s %10s %10s %9s\n", "m", "fill [s]", "k", "total [s]", "rest [s]", "exchanges");
    for (const std::size_t m : sizes) {
        const Rows rows = random_table(m, 42);

        const Clock::time_point fill_start = Clock::now();
        zelkor::DistanceMatrix<std::vector<double>, zelkor::EuclideanDistance> matrix;
        matrix.insert(rows);
        const double fill = seconds_since(fill_start);

        for (const int k : {2, 5}) {
            const Clock::time_point start = Clock::now();
            const zelkor::detail::KmedoidsRun run =
                zelkor::detail::run_kmedoids(rows, k, zelkor::detail::max_swap_exchanges);
            const double total = seconds_since(start);
            std::printf("%6zu %10.4f %4d %10.4f %10.4f %9d   medoids", m, fill, k, total, total - fill,
                        run.exchanges);
            for (const int medoid : run.medoids) {
                std::printf(" %d", medoid);
            }
            std::printf("\n");
        }
    }
    return 0;
}
