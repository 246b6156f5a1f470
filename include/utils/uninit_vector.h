#ifndef TVX_UTILS_UNINIT_VECTOR_H
#define TVX_UTILS_UNINIT_VECTOR_H

// A vector whose resize leaves new elements of a trivial type unwritten, for
// columns that parallel work fills whole right after: a resize that zeroes
// them first writes every page once more, and on one thread.

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

template <class T>
class Default_Init_Allocator : public std::allocator<T> {
public:
    using value_type = T;
    template <class U>
    struct rebind {
        using other = Default_Init_Allocator<U>;
    };

    Default_Init_Allocator() noexcept = default;
    template <class U>
    Default_Init_Allocator(const Default_Init_Allocator<U>&) noexcept
    {
    }

    // Value-initialisation (what resize asks for) becomes default
    // initialisation; anything else is constructed as usual.
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        std::allocator_traits<std::allocator<T>>::construct(static_cast<std::allocator<T>&>(*this), p,
                                                            std::forward<Args>(args)...);
    }
};

template <class T>
using Uninit_Vector = std::vector<T, Default_Init_Allocator<T>>;

#endif
