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

#include "dt/available_memory.hpp"

namespace zelkor {

/// Bytes of a table over n records: n rows of n doubles, each row a vector
/// (24 bytes) with its allocation's header (16 bytes at most).
inline double table_bytes(std::size_t records) {
    const double n = static_cast<double>(records);
    return n * (8.0 * n + 40.0);
}

/// Bytes the growth of a tree over n records holds at its peak besides the
/// distance tables: while a node of m records is clustered along one
/// dimension, its copy of the table and the clustering's triangle of
/// Euclidean distances (4m(m-1) bytes). The root needs no copy, but any other
/// node may hold all records but one (a root split that sets one record
/// apart), which needs the most; benchmarks/bench_memory.py measures such
/// trees. Balanced trees peak at the root, with the triangle alone.
inline double growth_working_bytes(std::size_t records) {
    const double n = static_cast<double>(records);
    const double root = 4.0 * n * (n - 1.0);
    const std::size_t largest_other_node = records < 2 ? 0 : records - 1;
    const double m = static_cast<double>(largest_other_node);
    const double other_node = table_bytes(largest_other_node) + 4.0 * m * (m - 1.0);
    return root > other_node ? root : other_node;
}

/// Bytes a training on n records along D dimensions holds at its peak: the D
/// tables and the growth's working memory.
inline double training_peak_bytes(std::size_t records, std::size_t dimensions) {
    return static_cast<double>(dimensions) * table_bytes(records) + growth_working_bytes(records);
}

/// A training refused because it needs more memory than the process can get.
/// A std::bad_alloc, so that hosts report it as running out of memory.
class NotEnoughMemory : public std::bad_alloc {
public:
    explicit NotEnoughMemory(std::string message) : message_(std::make_shared<const std::string>(std::move(message))) {}

    const char* what() const noexcept override { return message_->c_str(); }

private:
    std::shared_ptr<const std::string> message_;  //!< shared: copying an exception must not throw
};

namespace memory_detail {

/// "412 MB", "86.4 GB".
inline std::string readable_bytes(double bytes) {
    char text[32];
    if (bytes >= 1e9) {
        std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    } else {
        std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
    }
    return text;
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

/// Refuses a training on `records` records along `dimensions` dimensions that
/// needs `needed_bytes` at its peak when the tightest limit leaves less. For
/// callers whose need is not `training_peak_bytes` (their own matrices held
/// besides it, say), with the same message.
/// \param tightest  as `tightest_memory_limit` gives it; nothing lets any need pass.
/// \throws NotEnoughMemory naming the need, what is available and under which
///         limit, and what to do instead.
inline void check_memory_need(double needed_bytes, std::size_t records, std::size_t dimensions,
                              const std::optional<MemoryLimit>& tightest) {
    if (!tightest || needed_bytes <= tightest->bytes) {
        return;
    }
    // The need grows as the square of the record count.
    const double fitting =
        memory_detail::two_digits_down(static_cast<double>(records) * std::sqrt(tightest->bytes / needed_bytes));
    std::string fewer = "Train on fewer records: the need grows as the square of their number";
    if (fitting >= 1.0) {
        fewer += ", and about " + std::to_string(static_cast<unsigned long long>(fitting)) + " would fit";
    }
    throw NotEnoughMemory("Training on " + std::to_string(records) + " records along " + std::to_string(dimensions) +
                          (dimensions == 1 ? " dimension" : " dimensions") + " needs about " +
                          memory_detail::readable_bytes(needed_bytes) + " of memory at its peak, but only " +
                          memory_detail::readable_bytes(tightest->bytes) + " is available: " + tightest->source + ". " +
                          fewer +
                          ". Or train a forest whose trees each learn from a sample of the records: "
                          "dt_sklearn.DTForestClassifier(max_samples=...). Learning cancelled");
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
