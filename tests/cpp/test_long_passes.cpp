// Passes over whole tables that run on the calling thread, outside the shared
// slices of the clustering: each hears an interruption as it goes, so that
// Ctrl-C does not wait for a pass over millions of entries to end.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "clustering/kmedoids.hpp"
#include "dt/preparation.hpp"
#include "dt/split_node.hpp"
#include "dt/table_checks.hpp"
#include "tree_test_support.hpp"

namespace {

constexpr std::size_t n = 700;

/// Counts the checks, and throws at the one numbered `throw_at` (never at 0).
struct Checks {
    std::size_t count = 0;
    std::size_t throw_at = 0;

    // The returned object points back at this one, so the counter must stay in place and outlive
    // the pass that runs with it.
    zelkor::Interruption interruption() { return zelkor::Interruption{check, this}; }

    static void check(void* state) {
        Checks& checks = *static_cast<Checks*>(state);
        // The count goes up before it is compared, so the check that throws is counted too, and a
        // `throw_at` of 0 is not met because the first value compared is 1.
        if (++checks.count == checks.throw_at) {
            throw std::runtime_error("interrupted");
        }
    }
};

struct Pass {
    std::string name;
    std::size_t entries;  //!< that the pass reads or writes once each, at least
    std::function<void(const zelkor::Interruption&)> run;
};

TEST(LongPasses, CheckTheInterruptionAsTheyGoAndStopWhereItThrows) {
    std::vector<double> values(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            // Taking the smaller index from the larger keeps the unsigned difference from
            // wrapping: i = 2, j = 5 gives 3. The table comes out symmetric with a zero diagonal.
            values[i * n + j] = static_cast<double>(i > j ? i - j : j - i);
        }
    }
    const zelkor::SquareTableView table(values.data(), n);
    const zelkor::RowPointers rows = zelkor::row_pointers(table);
    const std::vector<double> weights(n, 2.0);
    // The node holds records 1 to 699 and leaves out record 0, hence the 699 * 699 entries
    // expected of `local_table`.
    std::vector<int> node(n - 1);
    std::iota(node.begin(), node.end(), 1);
    // The mirroring pass writes, so it gets its own copy and `values` stays as filled for the
    // passes that read it.
    std::vector<double> mirrored = values;
    const tree_test::TestDimension gaps{[](int a, int b) { return static_cast<double>(a > b ? a - b : b - a); }};
    std::vector<int> records(n);
    std::iota(records.begin(), records.end(), 0);
    const std::vector<Pass> passes{
        {"check_table", n * n / 2,
         [&](const zelkor::Interruption& interruption) { zelkor::check_table(table, 1e-9, interruption); }},
        {"mirror_upper_triangle", n * n / 2,
         [&](const zelkor::Interruption& interruption) {
             zelkor::mirror_upper_triangle(n, [&](std::size_t row) { return mirrored.data() + row * n; }, interruption);
         }},
        {"tolerance_of", n * n,
         [&](const zelkor::Interruption& interruption) {
             zelkor::detail::tolerance_of(rows.equal_rows(), interruption);
         }},
        {"weighted tolerance_of", n * n,
         [&](const zelkor::Interruption& interruption) {
             zelkor::detail::tolerance_of(rows.equal_rows(), weights, interruption);
         }},
        {"ask_distances_and_labels", n * n,
         [&](const zelkor::Interruption& interruption) {
             // Declared inside the lambda, so that each run starts with empty labels.
             std::vector<int> labels;
             zelkor::ask_distances_and_labels(gaps, 0, records, [](int) { return 0; }, labels, interruption);
         }},
        {"local_table", (n - 1) * (n - 1),
         [&](const zelkor::Interruption& interruption) {
             zelkor::split_detail::local_table(table, node, interruption);
         }},
    };
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.name);
        Checks counted;
        pass.run(counted.interruption());
        // The division rounds down: a pass owes one check for each full `default_per_check`
        // entries.
        EXPECT_GE(counted.count, pass.entries / zelkor::PacedCheck::default_per_check);
        // Stopping at the last check relies on a pass making the same number of checks on each
        // run. Had it made none, `throw_at` would be 0 and the expected exception would not come.
        for (const std::size_t throw_at : {std::size_t{1}, counted.count}) {
            Checks throwing;
            throwing.throw_at = throw_at;
            EXPECT_THROW(pass.run(throwing.interruption()), std::runtime_error) << "check " << throw_at;
            // A higher count would mean that the pass went on checking after the exception.
            EXPECT_EQ(throwing.count, throw_at);
        }
    }
}

}  // namespace
