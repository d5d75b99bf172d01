#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace kov
{
// Approximate equality of two floating-point values, the rule the front panel
// uses whenever it decides whether a value has really changed:
// - if either value is infinite or NaN, only exact equality counts;
// - otherwise the values are equal when their difference is at most the
//   smallest normal value of the type, or at most the type's epsilon times the
//   larger of the two magnitudes.
// (JUCE 7's own juce::approximatelyEqual compares against the signed maximum
// and has no finiteness test, so it answers differently for some pairs.)
template <typename Type>
bool approximatelyEqual (Type a, Type b) noexcept
{
    static_assert (std::is_floating_point_v<Type>, "approximatelyEqual compares floating-point values");

    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const Type difference = std::abs (a - b);

    return difference <= std::numeric_limits<Type>::min()
        || difference <= std::numeric_limits<Type>::epsilon() * std::max (std::abs (a), std::abs (b));
}
} // namespace kov
