#pragma once
// Training needs memory that grows as the square of the record count. A
// training that the system cannot hold is refused with an exception before
// anything is allocated or asked of the host, rather than being killed by
// the system part way.

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "dt/available_memory.hpp"

namespace zelkor {

/// Bytes of one distance as training keeps it (a double; a float64 in numpy).
constexpr std::size_t distance_bytes = sizeof(double);

/// Bytes of a table over n records: n rows of n distances, each row a vector
/// (24 bytes) with its allocation's header (16 bytes at most).
inline double table_bytes(std::size_t records) {
    const double n = static_cast<double>(records);
    return n * (static_cast<double>(distance_bytes) * n + 40.0);
}

/// Bytes the growth of a tree over n records holds at its peak besides the
/// distance tables: while a node of m records is clustered along one
/// dimension, its copy of the table and the clustering's triangle of
/// Euclidean distances (4m(m-1) bytes). The root needs no copy when it reads
/// the tables' rows in place (`root_in_place`: the tree grows on every record
/// of them, in order), but any other node may hold all records but one (a
/// root split that sets one record apart), which needs the most;
/// benchmarks/bench_memory.py measures such trees. Balanced trees peak at
/// the root.
inline double growth_working_bytes(std::size_t records, bool root_in_place = true) {
    const double n = static_cast<double>(records);
    const double triangle = 4.0 * n * (n - 1.0);
    const double root = root_in_place ? triangle : table_bytes(records) + triangle;
    const std::size_t largest_other_node = records < 2 ? 0 : records - 1;
    const double m = static_cast<double>(largest_other_node);
    const double other_node = table_bytes(largest_other_node) + 4.0 * m * (m - 1.0);
    return root > other_node ? root : other_node;
}

/// What holding `bytes` in a training on n records costs besides them: the
/// page tables that map them (8 bytes per page of 4 KiB) and the small
/// allocations around the records (node lists, labels, the allocator's
/// slack: about 512 bytes per record measured, benchmarks/bench_memory.py).
inline double overhead_bytes(double bytes, std::size_t records) {
    return bytes / 512.0 + 512.0 * static_cast<double>(records);
}

/// Bytes a training on n records along D dimensions holds at its peak: the D
/// tables and the growth's working memory, with their overhead.
inline double training_peak_bytes(std::size_t records, std::size_t dimensions) {
    const double held = static_cast<double>(dimensions) * table_bytes(records) + growth_working_bytes(records);
    return held + overhead_bytes(held, records);
}

namespace memory_detail {

/// "412 MB", "86.4 GB", with `extra_digits` more decimals ("86.43 GB").
inline std::string readable_bytes(double bytes, int extra_digits = 0) {
    char text[64];
    if (bytes >= 1e9) {
        std::snprintf(text, sizeof text, "%.*f GB", 1 + extra_digits, bytes / 1e9);
    } else {
        std::snprintf(text, sizeof text, "%.*f MB", extra_digits, bytes / 1e6);
    }
    return text;
}

/// `needed` and `available` as `readable_bytes` writes them, with as many
/// more decimals as it takes to tell them apart, down to single bytes.
inline std::pair<std::string, std::string> readable_difference(double needed, double available) {
    constexpr int down_to_bytes = 8;
    int extra_digits = 0;
    while (extra_digits < down_to_bytes &&
           readable_bytes(needed, extra_digits) == readable_bytes(available, extra_digits)) {
        ++extra_digits;
    }
    return {readable_bytes(needed, extra_digits), readable_bytes(available, extra_digits)};
}

/// `count` rounded down to two significant digits: 28731 gives 28000.
inline double two_digits_down(double count) {
    double unit = 1.0;
    while (count >= 100.0 * unit) {
        unit *= 10.0;
    }
    return std::floor(count / unit) * unit;
}

}  // namespace memory_detail

/// A training that needs more memory than a limit leaves.
struct MemoryShortfall {
    double needed_bytes;     //!< at the training's peak
    std::size_t records;     //!< trained on
    std::size_t dimensions;  //!< trained along
    MemoryLimit limit;       //!< the tightest, which leaves less than the need
};

/// About how many records would fit under the limit, rounded down to two
/// significant digits (the need grows as the square of the record count);
/// 0 when not even one would.
inline std::size_t records_that_fit(const MemoryShortfall& shortfall) {
    const double fitting = memory_detail::two_digits_down(static_cast<double>(shortfall.records) *
                                                          std::sqrt(shortfall.limit.bytes / shortfall.needed_bytes));
    return fitting >= 1.0 ? static_cast<std::size_t>(fitting) : 0;
}

/// The need, what is available and under which limit: "Training on 25000
/// records along 2 dimensions needs about 17.5 GB of memory at its peak, but
/// only 4.0 GB is available: <limit>". What to do instead is for the caller's
/// host to say, in the words of its own interface.
inline std::string shortfall_text(const MemoryShortfall& shortfall) {
    const auto [needed, available] = memory_detail::readable_difference(shortfall.needed_bytes, shortfall.limit.bytes);
    return "Training on " + std::to_string(shortfall.records) + " records along " +
           std::to_string(shortfall.dimensions) + (shortfall.dimensions == 1 ? " dimension" : " dimensions") +
           " needs about " + needed + " of memory at its peak, but only " + available +
           " is available: " + shortfall.limit.source;
}

/// A training refused because it needs more memory than the process can get;
/// `what()` is `shortfall_text`. A std::bad_alloc, so that hosts report it as
/// running out of memory.
class NotEnoughMemory : public std::bad_alloc {
public:
    explicit NotEnoughMemory(MemoryShortfall shortfall)
        : shortfall_(std::make_shared<const MemoryShortfall>(std::move(shortfall))),
          message_(std::make_shared<const std::string>(shortfall_text(*shortfall_))) {}

    const MemoryShortfall& shortfall() const noexcept { return *shortfall_; }
    const char* what() const noexcept override { return message_->c_str(); }

private:
    // Shared: copying an exception must not throw.
    std::shared_ptr<const MemoryShortfall> shortfall_;
    std::shared_ptr<const std::string> message_;
};

/// Refuses a training on `records` records along `dimensions` dimensions that
/// needs `needed_bytes` at its peak when the tightest limit leaves less.
/// \param tightest  as `tightest_memory_limit` gives it; nothing lets any need pass.
/// \throws NotEnoughMemory holding the shortfall.
inline void check_memory_need(double needed_bytes, std::size_t records, std::size_t dimensions,
                              const std::optional<MemoryLimit>& tightest) {
    if (tightest && needed_bytes > tightest->bytes) {
        throw NotEnoughMemory(MemoryShortfall{needed_bytes, records, dimensions, *tightest});
    }
}

/// `check_memory_need` against what this process can get now.
inline void check_memory_need(double needed_bytes, std::size_t records, std::size_t dimensions) {
    check_memory_need(needed_bytes, records, dimensions, tightest_memory_limit(system_memory_sources()));
}

/// Refuses a training that needs more than this process can get now.
/// \throws NotEnoughMemory (see `check_memory_need`).
inline void check_training_fits(std::size_t records, std::size_t dimensions) {
    check_memory_need(training_peak_bytes(records, dimensions), records, dimensions);
}

}  // namespace zelkor
