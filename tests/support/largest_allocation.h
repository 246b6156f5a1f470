#ifndef TVX_TESTS_SUPPORT_LARGEST_ALLOCATION_H
#define TVX_TESTS_SUPPORT_LARGEST_ALLOCATION_H

// The largest single heap allocation, all bytes allocated, and the most
// bytes held at once while a function runs, seen through the sanitizer
// runtime's allocation hooks (sanitizer builds only).

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TVX_HAVE_ALLOCATION_HOOKS 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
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

// Bytes held now beyond those held at the last start, and the most of them
// at once; signed, since what was held before may be freed meanwhile.
inline std::atomic<std::ptrdiff_t>& held()
{
    static std::atomic<std::ptrdiff_t> value{0};
    return value;
}

inline std::atomic<std::ptrdiff_t>& held_peak()
{
    static std::atomic<std::ptrdiff_t> value{0};
    return value;
}

inline void on_malloc(const volatile void*, std::size_t size)
{
    total().fetch_add(size, std::memory_order_relaxed);
    std::size_t seen = largest().load(std::memory_order_relaxed);
    while (size > seen && !largest().compare_exchange_weak(seen, size))
        ;
    const std::ptrdiff_t now = held().fetch_add(static_cast<std::ptrdiff_t>(size)) +
                               static_cast<std::ptrdiff_t>(size);
    std::ptrdiff_t peak = held_peak().load(std::memory_order_relaxed);
    while (now > peak && !held_peak().compare_exchange_weak(peak, now))
        ;
}

inline void on_free(const volatile void* p)
{
#if TVX_HAVE_ALLOCATION_HOOKS
    // The block is still allocated while the hook runs.
    held().fetch_sub(static_cast<std::ptrdiff_t>(__sanitizer_get_allocated_size(p)));
#else
    (void)p;
#endif
}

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

// Returns the most heap bytes held at once while `fn` ran, beyond those
// held when it started, on every thread (0 without sanitizer hooks).
template <typename Fn>
std::size_t peak_during(Fn fn)
{
    install();
    held().store(0);
    held_peak().store(0);
    fn();
    return static_cast<std::size_t>(held_peak().load());
}

}  // namespace alloc_watch

#endif
