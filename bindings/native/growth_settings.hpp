/*
 * Checks Python values one at a time and stores them in a plain struct, exposed as a class with
 * one property per setting. The setters pass their value through a few shared converters, which
 * raise an error naming the setting. The keyword constructor sets the same properties on a default
 * instance, so both ways in obey the same rules. The getters translate back to what Python gave,
 * such as -1 for an unlimited depth or the name of a rule, and the repr is built from them.
 */
#pragma once
// The growth settings as one native value, `_native.GrowthSettings`: the
// core's settings and the threads of the growth, each field checked when it
// is set, so that grow takes them as they are.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "clustering/interruption.hpp"
#include "dt/grow_from_tables.hpp"

namespace native {

/// The tree's settings and the threads its growth may use.
struct NativeGrowth {
    // Starts with the core's own defaults, except where the keyword constructor sets another.
    zelkor::GrowthSettings settings;
    std::size_t threads = 0;  //!< 0: as many as DT_NUM_THREADS allows; at most Interruption::max_threads
};

namespace settings_detail {

/// `value` as a whole number in [low, high].
/// \throws std::invalid_argument naming the setting, what it holds and the range.
inline long long whole_setting(pybind11::handle value, const char* name, long long low, long long high) {
    // An int beyond long long makes the conversion return -1 and set this flag instead of raising.
    // Without the flag, 10**30 would pass as a max_depth of -1, no limit.
    int overflow = 0;
    const long long number = PyLong_Check(value.ptr()) ? PyLong_AsLongLongAndOverflow(value.ptr(), &overflow) : 0;
    // Accepts Python ints only: 3.0 and a NumPy integer are refused, while True passes as 1
    // because bool is a kind of int. The type is tested again because the 0 used for other types
    // may lie in the range.
    if (!PyLong_Check(value.ptr()) || overflow != 0 || number < low || number > high) {
        throw std::invalid_argument("growth setting " + std::string(name) + " must be a whole number in " +
                                    std::to_string(low) + " .. " + std::to_string(high) + ", got " +
                                    pybind11::repr(value).cast<std::string>());
    }
    return number;
}

// Checks the type and not the range, so infinity and NaN pass; dimension_weights adds its own
// limits. A NumPy float64 is a Python float and is accepted, a float32 is not.
inline double real_setting(pybind11::handle value, const char* name) {
    if (!PyFloat_Check(value.ptr()) && !PyLong_Check(value.ptr())) {
        throw std::invalid_argument("growth setting " + std::string(name) + " must be a real number, got " +
                                    pybind11::repr(value).cast<std::string>());
    }
    return value.cast<double>();
}

inline const char* split_name(zelkor::SplitRule rule) {
    switch (rule) {
        case zelkor::SplitRule::class_medoids:
            return "class_medoids";
        case zelkor::SplitRule::exemplars:
            return "exemplars";
        case zelkor::SplitRule::kmedoids:
            // Leaves the switch for the return below it, so the function also returns a name for a
            // value outside the enumeration. With no default case, a compiler can warn when a new
            // rule has no name here.
            break;
    }
    return "kmedoids";
}

inline zelkor::SplitRule split_rule(pybind11::handle value) {
    // Any object is turned into text first, so None is refused as 'None' by the message below and
    // not by a type error.
    const std::string split = pybind11::str(value);
    // Compares with the names the getter gives, so reading and writing cannot drift apart. A new
    // rule must be added to this list as well, or its name would be refused.
    for (const zelkor::SplitRule rule :
         {zelkor::SplitRule::kmedoids, zelkor::SplitRule::class_medoids, zelkor::SplitRule::exemplars}) {
        if (split == split_name(rule)) {
            return rule;
        }
    }
    throw std::invalid_argument("growth setting split must be 'kmedoids', 'class_medoids' or 'exemplars', got '" +
                                split + "'");
}

inline const char* draw_name(zelkor::DimensionDraw draw) {
    // Everything other than candidate reads as "node".
    return draw == zelkor::DimensionDraw::candidate ? "candidate" : "node";
}

inline zelkor::DimensionDraw dimension_draw(pybind11::handle value) {
    const std::string draw = pybind11::str(value);
    // Works as split_rule does: the text is matched against draw_name for each listed rule.
    for (const zelkor::DimensionDraw rule : {zelkor::DimensionDraw::node, zelkor::DimensionDraw::candidate}) {
        if (draw == draw_name(rule)) {
            return rule;
        }
    }
    throw std::invalid_argument("growth setting dimension_draw must be 'node' or 'candidate', got '" + draw + "'");
}

/// `value` as weights of dimensions: a sequence of finite real numbers >= 0,
/// some positive, or empty.
inline std::vector<double> dimension_weights(pybind11::handle value) {
    // Turns away a bare number such as 0.5 with a clear message before iter() would fail on it. A
    // word passes as a sequence, but its first character is then refused as a weight.
    if (!pybind11::isinstance<pybind11::sequence>(value) && !pybind11::hasattr(value, "__array__")) {
        throw std::invalid_argument("growth setting dimension_weights must be a sequence of weights, got " +
                                    pybind11::repr(value).cast<std::string>());
    }
    std::vector<double> weights;
    bool some_positive = false;
    for (const pybind11::handle item : pybind11::iter(value)) {
        // The size so far is the index of the current item, so a bad third weight is reported as
        // dimension_weights[2].
        const std::string position = "dimension_weights[" + std::to_string(weights.size()) + "]";
        const double weight = real_setting(item, position.c_str());
        // Written as a negated test so that NaN, for which both comparisons are false, is refused
        // too; infinity fails the upper bound.
        if (!(weight >= 0.0 && weight <= std::numeric_limits<double>::max())) {
            throw std::invalid_argument("growth setting " + position + " must be a finite number >= 0, got " +
                                        pybind11::repr(item).cast<std::string>());
        }
        some_positive = some_positive || weight > 0.0;
        weights.push_back(weight);
    }
    // Weights such as [0, 0] leave no dimension that could be drawn. An empty sequence is allowed
    // and stands for equal weights.
    if (!weights.empty() && !some_positive) {
        throw std::invalid_argument("growth setting dimension_weights must hold some positive weight, or none");
    }
    return weights;
}

/// A count field of the settings, `field(growth)`, at least `low`.
template <class Class, class Field>
void def_count(Class& bound, const char* name, Field field, long long low, const char* doc = "") {
    constexpr long long most = std::numeric_limits<long long>::max();
    // One `field` function serves both directions by returning a reference, which is why the
    // getter also takes a growth that is not const. The name is kept as a pointer, so it must
    // outlive the binding, as a string literal does.
    bound.def_property(
        name, [field](NativeGrowth& growth) { return static_cast<long long>(field(growth)); },
        [field, name, low](NativeGrowth& growth, pybind11::handle value) {
            // The check comes before the conversion to unsigned. Callers pass a `low` of 0 or 1,
            // so no negative number gets this far.
            field(growth) = static_cast<std::size_t>(whole_setting(value, name, low, most));
        },
        doc);
}

}  // namespace settings_detail

/// Binds NativeGrowth as `GrowthSettings`: keyword arguments or attributes
/// set each field, and any field out of its range raises ValueError naming
/// it (then the growth reads them unchecked).
inline void bind_growth_settings(pybind11::module_& module) {
    namespace py = pybind11;
    using settings_detail::whole_setting;
    constexpr long long most = std::numeric_limits<long long>::max();
    py::class_<NativeGrowth> bound(module, "GrowthSettings",
                                   "What grow and grow_regression take besides the distances, classes or "
                                   "targets and weights; each reads the fields that concern it.");
    // Any real number is taken for the two thresholds, negative ones included.
    bound.def_property(
        "entropy_threshold", [](const NativeGrowth& growth) { return growth.settings.entropy_threshold; },
        [](NativeGrowth& growth, py::handle value) {
            growth.settings.entropy_threshold = settings_detail::real_setting(value, "entropy_threshold");
        });
    bound.def_property(
        "gain_threshold", [](const NativeGrowth& growth) { return growth.settings.gain_threshold; },
        [](NativeGrowth& growth, py::handle value) {
            growth.settings.gain_threshold = settings_detail::real_setting(value, "gain_threshold");
        });
    bound.def_property(
        "max_depth",
        [](const NativeGrowth& growth) {
            const std::size_t depth = growth.settings.limits.max_depth;
            // The core marks an unlimited depth with a special size, which is shown to Python as
            // -1 so that the value read can be set again.
            return depth == zelkor::GrowthLimits::unlimited ? -1LL : static_cast<long long>(depth);
        },
        [](NativeGrowth& growth, py::handle value) {
            // -1 is the only negative number allowed, so -5 raises an error; 0 is kept as a real
            // limit of 0.
            const long long depth = whole_setting(value, "max_depth", -1, most);
            growth.settings.limits.max_depth =
                depth < 0 ? zelkor::GrowthLimits::unlimited : static_cast<std::size_t>(depth);
        },
        "-1 for no limit");
    using settings_detail::def_count;
    // May be 0, whereas a leaf's minimum below starts at 1.
    def_count(
        bound, "min_samples_split",
        [](NativeGrowth& growth) -> std::size_t& { return growth.settings.limits.min_samples_split; }, 0,
        "in records (of positive weight)");
    def_count(
        bound, "min_samples_leaf",
        [](NativeGrowth& growth) -> std::size_t& { return growth.settings.limits.min_samples_leaf; }, 1,
        "in records (of positive weight)");
    bound.def_property(
        "threads", [](const NativeGrowth& growth) { return growth.threads; },
        [](NativeGrowth& growth, py::handle value) {
            // Not a def_count field, because threads have an upper limit of their own: the most
            // that an Interruption allows.
            constexpr auto most_threads = static_cast<long long>(zelkor::Interruption::max_threads);
            growth.threads = static_cast<std::size_t>(whole_setting(value, "threads", 0, most_threads));
        },
        "0: as many as DT_NUM_THREADS allows; 1: the calling thread only");
    def_count(
        bound, "dimensions_per_node",
        [](NativeGrowth& growth) -> std::size_t& { return growth.settings.dimensions_per_node; }, 0);
    bound.def_property(
        "seed", [](const NativeGrowth& growth) { return growth.settings.seed; },
        [](NativeGrowth& growth, py::handle value) {
            // The field is unsigned 64-bit, but the check goes through long long, so seeds end at
            // 2**63 - 1.
            growth.settings.seed = static_cast<std::uint64_t>(whole_setting(value, "seed", 0, most));
        });
    bound.def_property(
        "split", [](const NativeGrowth& growth) { return settings_detail::split_name(growth.settings.split_rule); },
        [](NativeGrowth& growth, py::handle value) { growth.settings.split_rule = settings_detail::split_rule(value); },
        "'kmedoids', 'class_medoids' or 'exemplars'");
    def_count(
        bound, "exemplar_draws", [](NativeGrowth& growth) -> std::size_t& { return growth.settings.exemplar_draws; },
        1);
    bound.def_property(
        "dimension_draw",
        [](const NativeGrowth& growth) { return settings_detail::draw_name(growth.settings.dimension_draw); },
        [](NativeGrowth& growth, py::handle value) {
            growth.settings.dimension_draw = settings_detail::dimension_draw(value);
        },
        "'node': a node's exemplar_draws candidates along each of its dimensions; 'candidate': "
        "exemplar_draws candidates in all, each along one of the node's dimensions that it draws");
    bound.def_property(
        "dimension_weights", [](const NativeGrowth& growth) { return growth.settings.dimension_weights; },
        [](NativeGrowth& growth, py::handle value) {
            growth.settings.dimension_weights = settings_detail::dimension_weights(value);
        },
        "with dimension_draw='candidate': the weight of each of the tree's dimensions in the candidates' "
        "draws (empty: alike)");
    def_count(
        bound, "medoid_sample", [](NativeGrowth& growth) -> std::size_t& { return growth.settings.medoid_sample; }, 0);
    def_count(bound, "n_clusters", [](NativeGrowth& growth) -> std::size_t& { return growth.settings.n_clusters; }, 1);
    // Keywords set the fields through the same checks as attributes do.
    bound.def(py::init([](const py::kwargs& fields) {
        NativeGrowth growth;
        growth.settings.limits.min_samples_split = 2;  // the estimators' default
        // The cast copies `growth` into a new Python object. From here on the fields are set on
        // that copy, and the local value is no longer used.
        const py::object self = py::cast(growth);
        const py::type type = py::type::of<NativeGrowth>();
        for (const auto& field : fields) {
            const std::string name = py::str(field.first);
            // Names are looked up on the type, so only what the class defines is accepted. Names
            // starting with two underscores are refused first, since `__repr__` and the like exist
            // on every type and would pass the lookup.
            if (name.rfind("__", 0) == 0 || !py::hasattr(type, name.c_str())) {
                throw py::type_error("GrowthSettings() got an unexpected keyword argument '" + name + "'");
            }
            // Runs the property's setter, so a value out of range raises here and no instance is
            // made.
            py::setattr(self, field.first, field.second);
        }
        // Returns the value by copy, as the temporary object goes away with this function.
        return self.cast<NativeGrowth>();
    }));
    bound.def("__repr__", [](const py::object& self) {
        std::string fields;
        // Kept by hand: a new property appears in the repr only once its name is added here.
        for (const char* name :
             {"entropy_threshold", "gain_threshold", "max_depth", "min_samples_split", "min_samples_leaf", "threads",
              "dimensions_per_node", "seed", "split", "exemplar_draws", "dimension_draw", "dimension_weights",
              "medoid_sample", "n_clusters"}) {
            // Reads through the properties, so the text shows the Python form, for example
            // max_depth=-1 and split='kmedoids'. The comma is left out before the first field
            // only.
            fields +=
                std::string(fields.empty() ? "" : ", ") + name + "=" + py::repr(self.attr(name)).cast<std::string>();
        }
        return "GrowthSettings(" + fields + ")";
    });
}

}  // namespace native
