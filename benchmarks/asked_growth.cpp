// The asked exemplar growth against the growth from shared tables on the
// same distances: what the stepper itself costs per distance it asks for.
//
// Usage: asked_growth [N] [DIMENSIONS] [TREES] [DRAWS] [MAX_DISTANCES] [REPEATS] [THREADS]
//
// A forest of TREES exemplar trees (bootstrap samples of N records, every
// dimension, DRAWS draws per dimension) is grown both ways from one set of
// tables: by grow_from_tables on each sample, and by AskedGrowth, its steps
// answered by reading the same tables (the reading timed apart). Prints the
// medians over REPEATS runs of each side's seconds, the distances asked, the
// ns per distance of each side, the stepper's with an interruption of 1
// thread and of THREADS (default: every usable one; it scores on the calling
// thread either way); the trees are compared bit for bit in every run.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "clustering/thread_count.hpp"
#include "dt/asked_growth.hpp"
#include "dt/grow_from_tables.hpp"
#include "dt/sampled_table.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes a copy, so sorting leaves the caller's run order alone. An even count gives the upper of
// the two middle values: with 4 runs it returns the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Compares with plain equality and no tolerance, so a single value that differs by rounding makes
// the trees unequal.
bool same(const zelkor::FlatTree& a, const zelkor::FlatTree& b) {
    return a.first_child == b.first_child && a.split_dimension == b.split_dimension && a.medoid == b.medoid &&
           a.value == b.value && a.n_node_samples == b.n_node_samples;
}

}  // namespace

int main(int argc, char** argv) {
    // The fallback serves only an absent argument; text that is no number parses as 0.
    const auto argument = [&](int i, std::size_t fallback) {
        return argc > i ? static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)) : fallback;
    };
    const std::size_t n = argument(1, 3000);
    const std::size_t dimensions = argument(2, 4);
    const std::size_t trees = argument(3, 8);
    const std::size_t draws = argument(4, 5);
    const std::size_t max_distances = argument(5, 1000000);
    const std::size_t repeats = argument(6, 5);

    // One fixed-seed generator feeds the classes, the noise and then the bootstrap samples, so
    // adding or reordering draws changes everything drawn afterwards.
    std::mt19937 generator(1);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<int> classes(n);
    std::vector<std::vector<double>> points(dimensions, std::vector<double>(n));
    for (std::size_t j = 0; j < n; ++j) {
        classes[j] = static_cast<int>(generator() % 4);
        for (std::size_t d = 0; d < dimensions; ++d) {
            // Each class shifts the centre by 0.4 in even dimensions and -0.3 in odd ones: class 3
            // sits at 1.2 in dimension 0 and -0.9 in dimension 1. With unit noise the classes
            // overlap.
            points[d][j] = classes[j] * (d % 2 == 0 ? 0.4 : -0.3) + noise(generator);
        }
    }
    // One full square per dimension, the distance from a to b at a * n + b. The default 3000
    // records take 9,000,000 doubles, 72 MB, for each dimension.
    std::vector<std::vector<double>> tables(dimensions, std::vector<double>(n * n));
    for (std::size_t d = 0; d < dimensions; ++d) {
        for (std::size_t a = 0; a < n; ++a) {
            for (std::size_t b = 0; b < n; ++b) {
                tables[d][a * n + b] = std::fabs(points[d][a] - points[d][b]);
            }
        }
    }
    std::vector<zelkor::AskedTree> planned(trees);
    for (std::size_t t = 0; t < trees; ++t) {
        for (std::size_t i = 0; i < n; ++i) {
            // Drawn with replacement, so a record can occur several times in a sample and others
            // not at all.
            planned[t].sample.push_back(static_cast<int>(generator() % n));
        }
        std::sort(planned[t].sample.begin(), planned[t].sample.end());
        for (std::size_t d = 0; d < dimensions; ++d) {
            planned[t].dimensions.push_back(static_cast<int>(d));
        }
        planned[t].settings.split_rule = zelkor::SplitRule::exemplars;
        planned[t].settings.exemplar_draws = draws;
        // Each tree has its own seed, and both growths receive these same settings, which the
        // exact comparison of their trees relies on.
        planned[t].settings.seed = t;
    }

    std::vector<double> from_tables;
    std::vector<double> stepper_one;
    std::vector<double> stepper_all;
    std::vector<double> reading;
    // Both counts are overwritten by every stepper pass, so the report shows those of the last
    // one.
    std::size_t asked = 0;
    std::size_t steps = 0;
    const std::size_t all_threads = argc > 7 ? argument(7, 1) : zelkor::numeric_threads();
    for (std::size_t repeat = 0; repeat < repeats; ++repeat) {
        std::vector<zelkor::FlatTree> expected;
        // This timing covers building the views and collecting the classes as well as the growth.
        Clock::time_point start = Clock::now();
        for (const zelkor::AskedTree& tree : planned) {
            std::vector<zelkor::SampledTableView> views;
            for (const auto& table : tables) {
                views.emplace_back(zelkor::SquareTableView(table.data(), n), tree.sample);
            }
            // Classes by position in the sample, with repeats, to line up with the views;
            // AskedGrowth instead gets the classes by record and finds the samples in the plan.
            std::vector<int> tree_classes;
            for (const int record : tree.sample) {
                tree_classes.push_back(classes[static_cast<std::size_t>(record)]);
            }
            expected.push_back(zelkor::grow_from_tables(views, tree_classes, 4, tree.settings));
        }
        from_tables.push_back(seconds_since(start));
        for (const std::size_t threads : {std::size_t{1}, all_threads}) {
            const zelkor::Interruption interruption(nullptr, nullptr, threads, zelkor::HostLock{});
            double inside = 0.0;
            double read = 0.0;
            start = Clock::now();
            // Construction counts towards the stepper's time.
            zelkor::AskedGrowth growth(classes, 4, planned, max_distances);
            inside += seconds_since(start);
            std::vector<double> distances;
            steps = 0;
            while (true) {
                start = Clock::now();
                const bool done = growth.done(interruption);
                inside += seconds_since(start);
                if (done) {
                    break;
                }
                const zelkor::DistanceAsks& asks = growth.asks(interruption);
                start = Clock::now();
                // Clearing keeps the capacity, so later steps seldom allocate while the reading is
                // timed.
                distances.clear();
                // A block pairs each of its records with each of its exemplars in one dimension;
                // its entries run from its own offset up to the next block's. Answers go out block
                // by block, then record by record, with the exemplar changing fastest: 2 records
                // and 3 exemplars give 6 distances, the first 3 for the first record.
                for (std::size_t b = 0; b < asks.blocks(); ++b) {
                    const double* table = tables[static_cast<std::size_t>(asks.dimension[b])].data();
                    for (auto r = asks.record_offsets[b]; r < asks.record_offsets[b + 1]; ++r) {
                        // Records index the whole table, not a sample: with n = 3000, record 2
                        // starts at element 6000.
                        const double* row = table + asks.records[static_cast<std::size_t>(r)] * n;
                        for (auto c = asks.exemplar_offsets[b]; c < asks.exemplar_offsets[b + 1]; ++c) {
                            distances.push_back(row[asks.exemplars[static_cast<std::size_t>(c)]]);
                        }
                    }
                }
                read += seconds_since(start);
                start = Clock::now();
                growth.answer(distances.data(), distances.size(), interruption);
                inside += seconds_since(start);
                ++steps;
            }
            asked = growth.distances_answered();
            // Fetched and compared outside the timed stretches; tree t comes from the same plan on
            // both sides.
            const std::vector<zelkor::FlatTree> grown = growth.trees();
            for (std::size_t t = 0; t < trees; ++t) {
                // A mismatch ends the program before any figures are printed.
                if (!same(grown[t], expected[t])) {
                    std::printf("tree %zu differs\n", t);
                    return 1;
                }
            }
            (threads == 1 ? stepper_one : stepper_all).push_back(inside);
            // The reading is kept from the one-thread pass only, one entry per repeat.
            if (threads == 1) {
                reading.push_back(read);
            }
        }
    }
    // Turns seconds into nanoseconds per distance. The stepper's count divides every row,
    // including grow_from_tables: with 50,000,000 distances the factor is 20, so 0.5 s prints as
    // 10 ns.
    const double per = 1e9 / static_cast<double>(asked);
    std::printf("n=%zu D=%zu trees=%zu draws=%zu max_distances=%zu: %zu distances in %zu steps, medians of %zu\n", n,
                dimensions, trees, draws, max_distances, asked, steps, repeats);
    std::printf("grow_from_tables          %8.4f s  %6.2f ns per distance\n", median(from_tables),
                median(from_tables) * per);
    // The last figure is the ratio to grow_from_tables: 0.6 s against 0.5 s prints 1.20x, so above
    // 1 the stepper is slower.
    std::printf("stepper, 1 thread         %8.4f s  %6.2f ns per distance  (%.2fx)\n", median(stepper_one),
                median(stepper_one) * per, median(stepper_one) / median(from_tables));
    std::printf("stepper, %2zu threads       %8.4f s  %6.2f ns per distance  (%.2fx)\n", all_threads,
                median(stepper_all), median(stepper_all) * per, median(stepper_all) / median(from_tables));
    // This time is not part of the stepper rows above.
    std::printf("answers read from tables  %8.4f s  %6.2f ns per distance\n", median(reading), median(reading) * per);
    return 0;
}
