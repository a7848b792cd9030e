#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clustering/distance_matrix.hpp"
#include "fill_test_support.hpp"

namespace {

using fill_test::Rows;
using fill_test::same_value;
using fill_test::Table;
using zelkor::detail::IntegerKernelVersion;
using zelkor::detail::IntegerTier;

// Random integers within `bound`, with the extremes it allows: row 0 all at
// the bound and row 1 all at minus the bound, so that their pair reaches the
// largest sum; zeros and -0.0 in row 2.
Rows integer_rows(std::size_t count, std::size_t length, unsigned seed, int bound) {
    std::mt19937_64 generator(seed);
    std::uniform_int_distribution<int> uniform(-bound, bound);
    Rows rows(count, std::vector<double>(length));
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t t = 0; t < length; ++t) {
            rows[i][t] = i == 0 ? bound : i == 1 ? -bound : i == 2 ? (t % 2 == 0 ? 0.0 : -0.0) : uniform(generator);
        }
    }
    return rows;
}

// The largest sum of squares, length * (2B)^2, fits 32 bits, and one more
// would not, unless 16-bit differences bound B first.
TEST(IntegerBound, IsTheLargestWhoseSumsFit32Bits) {
    const std::int64_t largest_sum = 2147483647;
    for (const std::size_t length : {1, 2, 3, 100, 2250, 65536, 1000000}) {
        const std::int64_t bound = zelkor::detail::integer_entry_bound(length);
        const auto largest_sum_of = [&](std::int64_t b) { return static_cast<std::int64_t>(length) * 4 * b * b; };
        EXPECT_LE(largest_sum_of(bound), largest_sum) << length;
        EXPECT_TRUE(bound == 16383 || largest_sum_of(bound + 1) > largest_sum) << length;
    }
    EXPECT_EQ(zelkor::detail::integer_entry_bound(1), 16383);
    EXPECT_EQ(zelkor::detail::integer_entry_bound(2250), 488);
}

// Bytes hold differences up to 126 and sums up to length * 126^2 within 32
// bits: the byte bound is 63 up to the last length whose sums fit, and the
// (smaller) 16-bit bound past it.
TEST(IntegerBound, TheByteBoundKeepsDifferencesInAByteAndSumsIn32Bits) {
    const std::int64_t largest_sum = 2147483647;
    const std::size_t last_length = 135266;  // 135266 * 126^2 <= 2^31 - 1 < 135267 * 126^2
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{2250}, last_length, last_length + 1, std::size_t{1000000}}) {
        const std::int64_t bound = zelkor::detail::byte_entry_bound(length);
        EXPECT_LE(static_cast<std::int64_t>(length) * 4 * bound * bound, largest_sum) << length;
        EXPECT_EQ(bound, length <= last_length ? 63 : zelkor::detail::integer_entry_bound(length)) << length;
    }
    EXPECT_LT(zelkor::detail::byte_entry_bound(last_length + 1), 63);
}

struct FillCase {
    std::size_t count;
    std::size_t length;
    std::size_t first_new;
    std::size_t band_rows;
};

const char* tier_name(IntegerTier tier) {
    return tier == IntegerTier::bytes ? "bytes" : tier == IntegerTier::words ? "words" : "none";
}

std::string describe(const FillCase& fill, const IntegerKernelVersion& version, IntegerTier tier,
                     const zelkor::Interruption& sharing) {
    return std::string(version.name) + " in " + tier_name(version.filled_as(tier)) + ", " +
           std::to_string(sharing.threads()) + " threads, grain " + std::to_string(sharing.grain()) + ", count " +
           std::to_string(fill.count) + ", length " + std::to_string(fill.length) + ", first new " +
           std::to_string(fill.first_new) + ", bands of " + std::to_string(fill.band_rows);
}

// Each integer version in each tier on 1, 2 and 3 threads, with blocks as
// small as they come and blocks of several tiles: counts and lengths that
// fill no tile, vector, lane or band evenly, bands of a few rows, and fills
// of the new items only. Tables within the 16-bit bound fill as words;
// tables within the byte bound fill as bytes, and as words too (as versions
// without bytes, and longer tables, fill them).
TEST(IntegerFill, EveryVersionGivesTheScalarLoopValuesBitForBit) {
    const FillCase cases[] = {
        {1, 5, 0, 1024},    {2, 1, 0, 1024},       {3, 2, 1, 1024},  {7, 17, 0, 1024},  {33, 63, 16, 8},
        {101, 65, 0, 8},    {130, 200, 0, 12},     {130, 3, 129, 4}, {70, 1, 35, 1024}, {45, 0, 0, 1024},
        {1030, 3, 0, 1024}, {1030, 2, 1000, 1024}, {70, 4, 0, 8},    {70, 7, 3, 8},
    };
    const std::vector<IntegerKernelVersion> versions = zelkor::detail::supported_integer_kernels();
    if (versions.empty()) {
        GTEST_SKIP() << "no integer version on this processor";
    }
    std::vector<zelkor::Interruption> sharings;
    for (const std::size_t threads : {1, 2, 3}) {
        for (const std::size_t grain : {1, 5000}) {
            sharings.emplace_back(nullptr, nullptr, threads, zelkor::HostLock{}, grain);
        }
    }
    struct TierCase {
        IntegerTier fits;    // the tier of the table
        IntegerTier filled;  // the tier it is filled in
    };
    const TierCase tiers[] = {
        {IntegerTier::words, IntegerTier::words},
        {IntegerTier::bytes, IntegerTier::bytes},
        {IntegerTier::bytes, IntegerTier::words},
    };
    unsigned seed = 0;
    for (const FillCase& fill : cases) {
        for (const TierCase& tier : tiers) {
            const int bound = tier.fits == IntegerTier::bytes ? zelkor::detail::byte_entry_bound(fill.length)
                                                              : zelkor::detail::integer_entry_bound(fill.length);
            const Table table(integer_rows(fill.count, fill.length, ++seed, bound));
            for (const IntegerKernelVersion& version : versions) {
                for (const zelkor::Interruption& sharing : sharings) {
                    SCOPED_TRACE(describe(fill, version, tier.filled, sharing));
                    // Rows 0 and 1 hold the bound, unless there are none or they are empty.
                    const bool holds_bound = fill.count >= 1 && fill.length >= 1;
                    ASSERT_EQ(zelkor::detail::small_integer_tier(table.items(), sharing, version),
                              holds_bound ? tier.fits : IntegerTier::bytes);
                    const double unset = -1.0;
                    std::vector<double> pairs(fill.count * (fill.count - 1) / 2, unset);
                    if (fill.count >= 2) {
                        zelkor::detail::fill_integer_euclidean(table.items(), fill.first_new, pairs.data(), sharing,
                                                               version, tier.filled, fill.band_rows);
                    }
                    fill_test::expect_scalar_values(pairs, table.rows, fill.first_new, unset);
                }
            }
        }
    }
}

// One entry put into a table of bytes, at the start, in the middle or at the
// very end of the table (past the vectors of the check): no integer within
// the 16-bit bound sends the table to the double path, one past the byte
// bound to 16-bit words; either way its values are still the scalar loop's.
TEST(IntegerFill, OneEntryChoosesTheTierOfTheTable) {
    const std::size_t count = 9;
    const std::size_t length = 37;
    const double bound = zelkor::detail::integer_entry_bound(length);
    const double infinity = std::numeric_limits<double>::infinity();
    const double byte_bound = zelkor::detail::byte_entry_bound(length);
    struct Entry {
        const char* name;
        double value;
        IntegerTier fits;
    };
    const Entry entries[] = {
        {"a half", 0.5, IntegerTier::none},
        {"the smallest double", std::numeric_limits<double>::denorm_min(), IntegerTier::none},
        {"one past the bound", bound + 1.0, IntegerTier::none},
        {"one past minus the bound", -bound - 1.0, IntegerTier::none},
        {"2^53", 9007199254740992.0, IntegerTier::none},
        {"NaN", std::nan(""), IntegerTier::none},
        {"infinity", infinity, IntegerTier::none},
        {"minus infinity", -infinity, IntegerTier::none},
        {"63.5", byte_bound + 0.5, IntegerTier::none},
        {"the bound", bound, IntegerTier::words},
        {"minus the bound", -bound, IntegerTier::words},
        {"one past the byte bound", byte_bound + 1.0, IntegerTier::words},
        {"one past minus the byte bound", -byte_bound - 1.0, IntegerTier::words},
        {"the byte bound", byte_bound, IntegerTier::bytes},
        {"minus the byte bound", -byte_bound, IntegerTier::bytes},
        {"minus zero", -0.0, IntegerTier::bytes},
    };
    struct Place {
        std::size_t row;
        std::size_t position;
    };
    const Place places[] = {{0, 0}, {4, 17}, {count - 1, length - 1}};
    for (const Entry& entry : entries) {
        for (const Place& place : places) {
            SCOPED_TRACE(std::string(entry.name) + " at row " + std::to_string(place.row) + ", position " +
                         std::to_string(place.position));
            Rows rows = integer_rows(count, length, 5, static_cast<int>(byte_bound));
            rows[place.row][place.position] = entry.value;
            const Table table(rows);
            EXPECT_EQ(zelkor::detail::small_integer_tier(table.items(), 0, count), entry.fits);
            EXPECT_EQ(zelkor::detail::rows_hold_small_integers(table.items(), 0, count),
                      entry.fits != IntegerTier::none);
            for (const IntegerKernelVersion& version : zelkor::detail::supported_integer_kernels()) {
                EXPECT_EQ(zelkor::detail::small_integer_tier(table.items(), {}, version), entry.fits) << version.name;
                EXPECT_EQ(zelkor::detail::holds_small_integers(table.items(), {}, version),
                          entry.fits != IntegerTier::none)
                    << version.name;
            }
            std::vector<double> pairs(count * (count - 1) / 2);
            zelkor::detail::fill_equal_length_euclidean(table.items(), 0, pairs.data());
            fill_test::expect_scalar_values(pairs, table.rows, 0, 0.0);
        }
    }
}

// Every caller of the fill takes the integer path, in either tier: a matrix
// filled in two inserts (the second fills the new items only) and the
// clustering's triangle.
TEST(IntegerFill, MatrixInsertsAndTheClusteringTriangleGiveTheScalarLoopValues) {
    for (const int bound : {zelkor::detail::integer_entry_bound(150), zelkor::detail::byte_entry_bound(150)}) {
        SCOPED_TRACE("entries within " + std::to_string(bound));
        const Rows rows = integer_rows(150, 150, 17, bound);
        const Table table(rows);
        ASSERT_TRUE(zelkor::detail::rows_hold_small_integers(table.items(), 0, rows.size()));
        for (const std::size_t threads : {1, 3}) {
            const zelkor::Interruption sharing{nullptr, nullptr, threads, zelkor::HostLock{}, 64};
            zelkor::DistanceMatrix<std::vector<double>, zelkor::EuclideanDistance> matrix;
            matrix.insert(Rows(rows.begin(), rows.begin() + 61), sharing);
            matrix.insert(Rows(rows.begin() + 61, rows.end()), sharing);
            fill_test::expect_scalar_values(matrix.condensed(), rows, 0, 0.0);
            const zelkor::EuclideanTriangle triangle(table.items(), sharing);
            const std::vector<double> pairs(triangle.condensed().begin(), triangle.condensed().end());
            EXPECT_EQ(pairs, matrix.condensed()) << threads << " threads";
        }
    }
}

// A check that throws stops the integer path, in either tier, wherever it
// is: while the table is checked, while a band is packed or while pairs are
// filled.
TEST(IntegerFill, AThrowingCheckStopsTheFillAtAnyPoint) {
    for (const int bound : {zelkor::detail::integer_entry_bound(40), zelkor::detail::byte_entry_bound(40)}) {
        SCOPED_TRACE("entries within " + std::to_string(bound));
        const Table table(integer_rows(300, 40, 23, bound));
        struct Checks {
            int count = 0;
            int throw_at = -1;
        };
        const auto check = [](void* state) {
            Checks& checks = *static_cast<Checks*>(state);
            if (++checks.count == checks.throw_at)
                throw std::runtime_error("interrupted");
        };
        std::vector<double> pairs(300 * 299 / 2);
        Checks counted;
        zelkor::detail::fill_equal_length_euclidean(table.items(), 0, pairs.data(),
                                                    zelkor::Interruption{check, &counted, 1, zelkor::HostLock{}, 2000});
        ASSERT_GT(counted.count, 20);
        for (const int throw_at : {1, 2, counted.count / 2, counted.count}) {
            Checks throwing;
            throwing.throw_at = throw_at;
            EXPECT_THROW(zelkor::detail::fill_equal_length_euclidean(
                             table.items(), 0, pairs.data(), zelkor::Interruption{check, &throwing, 1, {}, 2000}),
                         std::runtime_error)
                << "check " << throw_at;
        }
    }
}

}  // namespace
