#ifndef TVX_UTILS_FLOAT_VIEW_H
#define TVX_UTILS_FLOAT_VIEW_H

// The floats of any container that keeps them in one run (std::vector, the
// small vectors of a vehicle), read in place: what a routine that only reads
// a list of floats takes, so that no caller copies its list into a vector.

#include <concepts>
#include <cstddef>
#include <span>

class Float_View : public std::span<const float> {
public:
    Float_View() = default;
    template <typename Floats>
        requires requires(const Floats& f) {
            { f.data() } -> std::convertible_to<const float*>;
            { f.size() } -> std::convertible_to<std::size_t>;
        }
    Float_View(const Floats& floats) : std::span<const float>(floats.data(), floats.size())
    {
    }
};

#endif
