#ifndef TVX_TESTS_SUPPORT_LARGEST_ALLOCATION_H
#define TVX_TESTS_SUPPORT_LARGEST_ALLOCATION_H

// The largest single heap allocation, and all bytes allocated, while a
// function runs, seen through the sanitizer runtime's allocation hooks
// (sanitizer builds only).

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TVX_HAVE_ALLOCATION_HOOKS 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));
#else
#define TVX_HAVE_ALLOCATION_HOOKS 0
#endif

namespace alloc_watch {

inline std::atomic<std::size_t>& largest()
{
    static std::atomic<std::size_t> value{0};
    return value;
}

// All bytes allocated, freed or not.
inline std::atomic<std::size_t>& total()
{
    static std::atomic<std::size_t> value{0};
    return value;
}

inline void on_malloc(const volatile void*, std::size_t size)
{
    total().fetch_add(size, std::memory_order_relaxed);
    std::size_t seen = largest().load(std::memory_order_relaxed);
    while (size > seen && !largest().compare_exchange_weak(seen, size))
        ;
}

inline void on_free(const volatile void*) {}

inline void install()
{
#if TVX_HAVE_ALLOCATION_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    (void)installed;
#endif
}

// Returns the largest allocation `fn` made (0 without sanitizer hooks).
template <typename Fn>
std::size_t largest_during(Fn fn)
{
    install();
    largest().store(0);
    fn();
    return largest().load();
}

// Returns the bytes `fn` allocated in all (0 without sanitizer hooks).
template <typename Fn>
std::size_t total_during(Fn fn)
{
    install();
    total().store(0);
    fn();
    return total().load();
}

}  // namespace alloc_watch

#endif
