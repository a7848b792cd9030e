#pragma once
// Verified access to the dimension held by a dimension variant.

#include <variant>

namespace zelkor {

/// Thrown when a dimension variant holds no dimension.
class unexpected_index : public std::bad_variant_access {
public:
    const char* what() const noexcept override { return "Unexpected index"; }
};

/// The dimension held by `variant`; throws `unexpected_index` when it holds none.
template <class Variant>
const auto& dimension_of(const Variant& variant) {
    const auto* dimension = std::get_if<0>(&variant);
    if (dimension == nullptr) {
        throw unexpected_index{};
    }
    return *dimension;
}

}  // namespace zelkor
