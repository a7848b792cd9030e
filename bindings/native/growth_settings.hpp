#pragma once
// The growth settings that the estimators hand over as one record: any
// object whose attributes carry the names below.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "clustering/interruption.hpp"
#include "dt/grow_from_tables.hpp"

namespace native {

/// The tree's settings and the threads its growth may use.
struct NativeGrowth {
    zelkor::GrowthSettings settings;
    std::size_t threads = 0;  //!< 0: as many as DT_NUM_THREADS allows; at most Interruption::max_threads
};

namespace settings_detail {

/// The attribute `name` of `record` as a whole number in [low, high].
/// \throws std::invalid_argument naming the setting, what it holds and the range.
inline long long whole_setting(pybind11::handle record, const char* name, long long low, long long high) {
    const pybind11::object value = pybind11::getattr(record, name);
    int overflow = 0;
    const long long number = PyLong_Check(value.ptr()) ? PyLong_AsLongLongAndOverflow(value.ptr(), &overflow) : 0;
    if (!PyLong_Check(value.ptr()) || overflow != 0 || number < low || number > high) {
        throw std::invalid_argument("growth setting " + std::string(name) + " must be a whole number in " +
                                    std::to_string(low) + " .. " + std::to_string(high) + ", got " +
                                    pybind11::repr(value).cast<std::string>());
    }
    return number;
}

inline double real_setting(pybind11::handle record, const char* name) {
    const pybind11::object value = pybind11::getattr(record, name);
    if (!PyFloat_Check(value.ptr()) && !PyLong_Check(value.ptr())) {
        throw std::invalid_argument("growth setting " + std::string(name) + " must be a real number, got " +
                                    pybind11::repr(value).cast<std::string>());
    }
    return value.cast<double>();
}

}  // namespace settings_detail

/// Reads the record's `entropy_threshold`, `gain_threshold`, `max_depth`
/// (-1: no limit), `min_samples_split`, `min_samples_leaf`, `threads`,
/// `dimensions_per_node`, `seed`, `split` ("kmedoids", "class_medoids" or
/// "exemplars"), `exemplar_draws` (at least 1), `medoid_sample` (0: exact
/// medoids) and `n_clusters` (at least 1).
/// \throws std::invalid_argument naming the first setting out of its range.
inline NativeGrowth read_growth_settings(pybind11::handle record) {
    using settings_detail::whole_setting;
    constexpr long long most = std::numeric_limits<long long>::max();
    NativeGrowth growth;
    zelkor::GrowthSettings& settings = growth.settings;
    settings.entropy_threshold = settings_detail::real_setting(record, "entropy_threshold");
    settings.gain_threshold = settings_detail::real_setting(record, "gain_threshold");
    const long long max_depth = whole_setting(record, "max_depth", -1, most);
    if (max_depth >= 0) {
        settings.limits.max_depth = static_cast<std::size_t>(max_depth);
    }
    settings.limits.min_samples_split = static_cast<std::size_t>(whole_setting(record, "min_samples_split", 0, most));
    settings.limits.min_samples_leaf = static_cast<std::size_t>(whole_setting(record, "min_samples_leaf", 1, most));
    constexpr auto most_threads = static_cast<long long>(zelkor::Interruption::max_threads);
    growth.threads = static_cast<std::size_t>(whole_setting(record, "threads", 0, most_threads));
    settings.dimensions_per_node = static_cast<std::size_t>(whole_setting(record, "dimensions_per_node", 0, most));
    settings.seed = static_cast<std::uint64_t>(whole_setting(record, "seed", 0, most));
    const std::string split = pybind11::str(pybind11::getattr(record, "split"));
    if (split == "kmedoids") {
        settings.split_rule = zelkor::SplitRule::kmedoids;
    } else if (split == "class_medoids") {
        settings.split_rule = zelkor::SplitRule::class_medoids;
    } else if (split == "exemplars") {
        settings.split_rule = zelkor::SplitRule::exemplars;
    } else {
        throw std::invalid_argument("growth setting split must be 'kmedoids', 'class_medoids' or 'exemplars', got '" +
                                    split + "'");
    }
    settings.exemplar_draws = static_cast<std::size_t>(whole_setting(record, "exemplar_draws", 1, most));
    settings.medoid_sample = static_cast<std::size_t>(whole_setting(record, "medoid_sample", 0, most));
    settings.n_clusters = static_cast<std::size_t>(whole_setting(record, "n_clusters", 1, most));
    return growth;
}

}  // namespace native
