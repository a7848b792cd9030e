// Times the distance-matrix fill and whole k-medoids runs on random tables.
//
// Usage: bench_kmedoids [m ...]   (default: 500 1000 2000)
//
// "random" tables are symmetric with random non-negative entries, like a
// node's distance table (fixed seed); BUILD already places their medoids well.
// "groups" tables hold the distances between points on a line in five noisy
// groups, which gives SWAP exchanges to make. Every time is the best of three
// runs: "fill" inserts the rows into a DistanceMatrix, "total" is a whole
// kmedoids call, "phases" is BUILD and SWAP alone on a filled matrix.
//
// Then the fill alone on "integer" tables (random whole numbers 0 to 20, as
// edit distances give) on 1 and 2 threads: the double kernel, the integer
// path in 16-bit words, and the integer path in the tier it chooses (bytes
// with AVX-512 VNNI) on the same table, medians of seven runs, their ratios
// to the chosen tier's time, and whether the three triangles are identical.
//
// Last, the weighted fill (each position weighted 1, 2 or 3, as whole
// sample weights give) against the unweighted double kernel on the same
// random table, medians of seven runs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include "clustering/distance_matrix.hpp"
#include "clustering/kmedoids.hpp"

namespace {

using Rows = std::vector<std::vector<double>>;
using Matrix = zelkor::DistanceMatrix<std::vector<double>, zelkor::EuclideanDistance>;
using Clock = std::chrono::steady_clock;

constexpr int repetitions = 3;

// A symmetric table with a zero diagonal, its entries drawn from `distribution`
// with the same seed every run.
template <typename Distribution>
Rows symmetric_table(std::size_t m, Distribution distribution) {
    std::mt19937_64 generator(42);
    Rows rows(m, std::vector<double>(m, 0.0));
    for (std::size_t a = 0; a < m; ++a) {
        for (std::size_t b = a + 1; b < m; ++b) {
            rows[a][b] = rows[b][a] = distribution(generator);
        }
    }
    return rows;
}

Rows groups_table(std::size_t m) {
    std::mt19937_64 generator(42);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> points(m);
    for (double& point : points) {
        point = std::floor(uniform(generator) * 5.0) * 10.0 + uniform(generator) * 8.0;
    }
    Rows rows(m, std::vector<double>(m));
    for (std::size_t a = 0; a < m; ++a) {
        for (std::size_t b = 0; b < m; ++b) {
            rows[a][b] = std::fabs(points[a] - points[b]);
        }
    }
    return rows;
}

// Best of `repetitions` runs of `work`, in seconds.
template <class Work>
double best_time(Work&& work) {
    double best = 1e300;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        const Clock::time_point start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Median of seven runs of `work`, in seconds.
template <class Work>
double median_time(Work&& work) {
    std::vector<double> times;
    for (int run = 0; run < 7; ++run) {
        const Clock::time_point start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The fill of `rows` by the double kernel alone, by the integer path in
// 16-bit words and by the integer path as it chooses (bytes when the
// processor has them); "identical" compares all three triangles.
void compare_fills(const Rows& rows, std::size_t threads) {
    const zelkor::RowPointers table = zelkor::row_pointers(rows);
    const zelkor::EqualRows items = table.equal_rows();
    const zelkor::Interruption sharing(nullptr, nullptr, threads, zelkor::HostLock{});
    const std::size_t m = rows.size();
    std::vector<double> doubles(m * (m - 1) / 2);
    std::vector<double> words(doubles.size());
    std::vector<double> chosen(doubles.size());
    const double double_time = median_time([&] {
        zelkor::detail::fill_equal_length_euclidean(items, 0, doubles.data(), sharing, zelkor::detail::best_kernel(),
                                                    std::nullopt);
    });
    double word_time = 0.0;
    if (const std::optional<zelkor::detail::IntegerKernelVersion> kernel = zelkor::detail::best_integer_kernel()) {
        word_time = median_time([&] {
            zelkor::detail::fill_integer_euclidean(items, 0, words.data(), sharing, *kernel,
                                                   zelkor::detail::IntegerTier::words);
        });
    }
    const double chosen_time =
        median_time([&] { zelkor::detail::fill_equal_length_euclidean(items, 0, chosen.data(), sharing); });
    std::printf("integer %5zu %7zu %9.4f %9.4f %9.4f %9.2f %9.2f %s\n", m, threads, double_time, word_time, chosen_time,
                double_time / chosen_time, word_time / chosen_time,
                doubles == words && doubles == chosen ? "yes" : "NO");
}

// The weighted fill of `rows` against the unweighted double kernel.
void compare_weighted_fill(const Rows& rows) {
    const zelkor::RowPointers table = zelkor::row_pointers(rows);
    const zelkor::EqualRows items = table.equal_rows();
    const zelkor::Interruption one_thread(nullptr, nullptr, 1, zelkor::HostLock{});
    std::vector<double> weights(rows.size());
    for (std::size_t t = 0; t < weights.size(); ++t) {
        weights[t] = static_cast<double>(1 + t % 3);
    }
    std::vector<double> pairs(rows.size() * (rows.size() - 1) / 2);
    const double unweighted = median_time([&] {
        zelkor::detail::fill_equal_length_euclidean(items, 0, pairs.data(), one_thread, zelkor::detail::best_kernel(),
                                                    std::nullopt);
    });
    const double weighted = median_time(
        [&] { zelkor::detail::fill_weighted_euclidean(items, weights.data(), 0, pairs.data(), one_thread); });
    std::printf("weighted %5zu %9.4f %9.4f %9.2f\n", rows.size(), unweighted, weighted, weighted / unweighted);
}

void run_table(const char* name, const Rows& rows) {
    const std::size_t m = rows.size();
    const double fill = best_time([&] {
        Matrix matrix;
        matrix.insert(rows);
    });
    Matrix matrix;
    matrix.insert(rows);
    const double tolerance = zelkor::detail::tolerance_of(rows);

    for (const int k : {2, 5}) {
        zelkor::detail::KmedoidsRun run;
        const double total = best_time([&] { run = zelkor::detail::run_kmedoids(rows, k, 1000); });
        const double phases = best_time([&] { (void)zelkor::detail::pam(matrix, k, tolerance, 1000); });
        std::printf("%-7s %5zu %2d %9.4f %9.4f %9.4f %9d   medoids", name, m, k, fill, phases, total, run.exchanges);
        for (const int medoid : run.medoids) {
            std::printf(" %d", medoid);
        }
        std::printf("\n");
    }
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

    std::printf("%-7s %5s %2s %9s %9s %9s %9s\n", "table", "m", "k", "fill/s", "phases/s", "total/s", "exchanges");
    for (const std::size_t m : sizes) {
        run_table("random", symmetric_table(m, std::uniform_real_distribution<double>(0.0, 100.0)));
    }
    for (const std::size_t m : sizes) {
        run_table("groups", groups_table(m));
    }

    const std::optional<zelkor::detail::IntegerKernelVersion> integer_kernel = zelkor::detail::best_integer_kernel();
    const char* chosen_tier = "none";
    if (integer_kernel) {
        chosen_tier =
            integer_kernel->filled_as(zelkor::detail::IntegerTier::bytes) == zelkor::detail::IntegerTier::bytes
                ? "bytes"
                : "words";
    }
    std::printf(
        "\nfill by the integer path (%s) in 16-bit words and as it chooses for entries 0 to 20 (%s), "
        "against the double kernel (%s)\n",
        integer_kernel ? integer_kernel->name : "none on this processor", chosen_tier,
        zelkor::detail::best_kernel().name);
    std::printf("%-7s %5s %7s %9s %9s %9s %9s %9s %s\n", "table", "m", "threads", "double/s", "words/s", "chosen/s",
                "double/c", "words/c", "identical");
    for (const std::size_t m : sizes) {
        const Rows rows = symmetric_table(m, std::uniform_int_distribution<int>(0, 20));
        for (const std::size_t threads : {1, 2}) {
            compare_fills(rows, threads);
        }
    }

    std::printf("\nweighted fill on one thread, against the unweighted double kernel\n");
    std::printf("%-8s %5s %9s %9s %9s\n", "table", "m", "plain/s", "weighted/s", "ratio");
    for (const std::size_t m : sizes) {
        compare_weighted_fill(symmetric_table(m, std::uniform_real_distribution<double>(0.0, 100.0)));
    }
    return 0;
}
