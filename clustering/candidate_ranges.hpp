#pragma once
// One pass over the condensed triangle, forming a sum for every candidate,
// cut into ranges of candidates that threads may share. A range reads rows
// 0 .. end - 1 of the triangle but adds only to its own candidates: row r
// gives candidate r its terms for t > r, and every later candidate its term
// for t = r.

#include <algorithm>
#include <cstddef>

#include "clustering/interruption.hpp"
#include "clustering/shared_work.hpp"

namespace zelkor {
namespace detail {

/// Candidates [begin, end) of one slice of a pass.
struct CandidateRange {
    std::size_t begin;
    std::size_t end;
};

/// Runs `pass(range, thread)` over the candidates 0 .. m - 1 cut into ranges
/// of about equal work (each candidate's sum has m terms of `term_work`
/// each), shared among threads by `share_work`. Work below the grain is one
/// range; larger work gets four ranges per thread, or more so that none
/// exceeds 8 grains. Every range walks the rows before it, and its loops
/// get shorter, so there are no more than needed.
template <class Pass>
void over_candidate_ranges(std::size_t m, std::size_t term_work, const Interruption& interruption, const Pass& pass) {
    const std::size_t work = m * m * term_work;
    const std::size_t threads = interruption.threads();
    std::size_t ranges = 1;
    if (work >= interruption.grain()) {
        ranges = std::max(work / (8 * interruption.grain()), threads == 1 ? std::size_t{1} : 4 * threads);
        ranges = std::max<std::size_t>(1, std::min(ranges, m / 8));
    }
    const std::size_t width = (m + ranges - 1) / ranges;
    ranges = (m + width - 1) / width;
    share_work(ranges, interruption, [&](std::size_t range, std::size_t thread) {
        pass(CandidateRange{range * width, std::min(m, (range + 1) * width)}, thread);
    });
}

/// Row r's pairs with the candidates of `range` that come after r, as
/// offsets into the row (pair (r, r + 1) at 0): where the first such
/// candidate sits, and where they end.
inline CandidateRange later_part(std::size_t r, const CandidateRange& range) {
    const std::size_t first = std::max(r + 1, range.begin);
    return CandidateRange{first - (r + 1), range.end > first ? range.end - (r + 1) : first - (r + 1)};
}

}  // namespace detail
}  // namespace zelkor
