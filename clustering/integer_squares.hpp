#pragma once
// How each instruction set adds squares of small integer differences into
// 32-bit sums, and the tile (integer_tile.hpp) compiled for each of them.
// Each may only be called when the processor supports its instruction set.
// The instantiations are flattened: the tile is compiled inline for their
// instruction set, with the intrinsics it calls.
//
// Words (16-bit entries): vpsubw, then vpmaddwd (vpdpwssd with VNNI) adds the
// squares of two differences to each 32-bit lane.
// Bytes (8-bit entries, AVX-512 VNNI only): vpsubb, vpabsb, then vpdpbusd
// multiplies the magnitudes as unsigned bytes by themselves as signed bytes,
// adding four squares to each lane: twice the squares per instruction. The
// magnitudes are at most 126 (byte_entry_bound, small_integers.hpp), the
// same value read either way.

#include <cstddef>
#include <cstdint>

#include "clustering/equal_rows.hpp"
#include "clustering/integer_tile.hpp"
#include "clustering/kernel_dispatch.hpp"
#include "clustering/small_integers.hpp"

#if ZELKOR_KERNEL_DISPATCH
#include <immintrin.h>

namespace zelkor {
namespace detail {

/// AVX2: 8 columns per vector, 2 vectors per row (8 sums of 16 registers).
struct Avx2Squares {
    using Entry = std::int16_t;
    typedef std::int16_t Differences __attribute__((vector_size(32)));
    typedef std::int32_t Sums __attribute__((vector_size(32)));
    static constexpr std::size_t vectors_per_row = 2;
    __attribute__((target("avx2"))) static void add_squares(Sums& sums, const Differences& differences) {
        sums += reinterpret_cast<Sums>(
            _mm256_madd_epi16(reinterpret_cast<__m256i>(differences), reinterpret_cast<__m256i>(differences)));
    }
};

/// AVX-512BW: 16 columns per vector, 4 vectors per row (16 sums of 32 registers).
struct Avx512Squares {
    using Entry = std::int16_t;
    typedef std::int16_t Differences __attribute__((vector_size(64)));
    typedef std::int32_t Sums __attribute__((vector_size(64)));
    static constexpr std::size_t vectors_per_row = 4;
    __attribute__((target("avx512bw"))) static void add_squares(Sums& sums, const Differences& differences) {
        sums += reinterpret_cast<Sums>(
            _mm512_madd_epi16(reinterpret_cast<__m512i>(differences), reinterpret_cast<__m512i>(differences)));
    }
};

/// AVX-512BW with VNNI: as `Avx512Squares`, multiplying and adding in one instruction.
struct Avx512VnniSquares : Avx512Squares {
    __attribute__((target("avx512bw,avx512vnni"))) static void add_squares(Sums& sums, const Differences& differences) {
        sums = reinterpret_cast<Sums>(_mm512_dpwssd_epi32(reinterpret_cast<__m512i>(sums),
                                                          reinterpret_cast<__m512i>(differences),
                                                          reinterpret_cast<__m512i>(differences)));
    }
};

/// AVX-512BW with VNNI on bytes: 16 columns per vector, 4 positions per lane.
struct Avx512VnniByteSquares {
    using Entry = std::int8_t;
    typedef std::int8_t Differences __attribute__((vector_size(64)));
    typedef std::int32_t Sums __attribute__((vector_size(64)));
    static constexpr std::size_t vectors_per_row = 4;
    __attribute__((target("avx512bw,avx512vnni"))) static void add_squares(Sums& sums, const Differences& differences) {
        const __m512i magnitudes = _mm512_abs_epi8(reinterpret_cast<__m512i>(differences));
        sums = reinterpret_cast<Sums>(_mm512_dpbusd_epi32(reinterpret_cast<__m512i>(sums), magnitudes, magnitudes));
    }
};

__attribute__((target("avx2"), flatten)) inline IntegerTier small_integer_tier_avx2(const EqualRows& items,
                                                                                    std::size_t row_begin,
                                                                                    std::size_t row_end) {
    return small_integer_tier(items, row_begin, row_end);
}

__attribute__((target("avx512bw"), flatten)) inline IntegerTier small_integer_tier_avx512(const EqualRows& items,
                                                                                          std::size_t row_begin,
                                                                                          std::size_t row_end) {
    return small_integer_tier(items, row_begin, row_end);
}

__attribute__((target("avx2"), flatten)) inline void fill_integer_block_avx2(const EqualRows& items,
                                                                             const IntegerBand<std::int16_t>& band,
                                                                             std::size_t j0, std::size_t i_begin,
                                                                             std::size_t i_end, double* pairs,
                                                                             std::int16_t* panel, bool packed) {
    fill_integer_block<Avx2Squares>(items, band, j0, i_begin, i_end, pairs, panel, packed);
}

__attribute__((target("avx512bw"), flatten)) inline void fill_integer_block_avx512(
    const EqualRows& items, const IntegerBand<std::int16_t>& band, std::size_t j0, std::size_t i_begin,
    std::size_t i_end, double* pairs, std::int16_t* panel, bool packed) {
    fill_integer_block<Avx512Squares>(items, band, j0, i_begin, i_end, pairs, panel, packed);
}

__attribute__((target("avx512bw,avx512vnni"), flatten)) inline void fill_integer_block_avx512_vnni(
    const EqualRows& items, const IntegerBand<std::int16_t>& band, std::size_t j0, std::size_t i_begin,
    std::size_t i_end, double* pairs, std::int16_t* panel, bool packed) {
    fill_integer_block<Avx512VnniSquares>(items, band, j0, i_begin, i_end, pairs, panel, packed);
}

__attribute__((target("avx512bw,avx512vnni"), flatten)) inline void fill_byte_block_avx512_vnni(
    const EqualRows& items, const IntegerBand<std::int8_t>& band, std::size_t j0, std::size_t i_begin,
    std::size_t i_end, double* pairs, std::int8_t* panel, bool packed) {
    fill_integer_block<Avx512VnniByteSquares>(items, band, j0, i_begin, i_end, pairs, panel, packed);
}

}  // namespace detail
}  // namespace zelkor
#endif
