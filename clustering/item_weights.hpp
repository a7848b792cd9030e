#pragma once
// How much each item of a clustering counts. The clustering's sums take each
// item's term through `times`: unit weights leave the terms as they are, so
// that the unweighted clustering keeps its very operations; weights multiply
// them, an item of weight w counting as w copies of itself would.

#include <cstddef>

namespace zelkor {
namespace detail {

/// Every item counts once.
struct UnitWeights {
    static constexpr bool unit = true;
    /// `term` as item t's share of a sum: `term` itself.
    template <class Term>
    Term times(Term term, std::size_t) const {
        return term;
    }
};

/// Item t counts `weights[t]` times; every weight positive.
struct ItemWeights {
    static constexpr bool unit = false;
    const double* weights;

    /// `term` as item t's share of a sum: weights[t] * term (lane by lane for
    /// two-lane vectors; wider ones stay in code compiled for their
    /// instruction set, testing `unit`).
    template <class Term>
    Term times(Term term, std::size_t t) const {
        return weights[t] * term;
    }
};

}  // namespace detail
}  // namespace zelkor
