#ifndef TVX_MATH_MATHCHECK_H
#define TVX_MATH_MATHCHECK_H

#include <cerrno>
#include <cmath>
#include <concepts>
#include <string>
#include <type_traits>

// Math-library functions that throw instead of returning NaN, infinity or a
// flushed zero.  glibc reports its errors only through errno and the
// floating-point exception flags, with no hook to replace, so numeric code
// that must not go on with a bad value calls these instead of <cmath>.
//
// The error is std::runtime_error.  Its text is the function's name as the
// library knows it (for the double and float forms) followed by a suffix for
// the kind of error, e.g. "sqrt: Argument domain error"; the long double forms
// give the suffix alone.  The good path costs one errno store and test.
namespace mathcheck {

enum class Error {
    domain,        // argument outside the function's domain
    singularity,   // pole
    overflow,
    underflow,
    total_loss,    // total loss of significance
    stack_fault,   // x87 stack fault
    partial_loss,  // partial loss of significance
    other
};

// The exception text for an error of `kind` in `function` (nullptr: no name).
std::string error_text(Error kind, const char* function);

[[noreturn]] void throw_error(Error kind, const char* function);

namespace detail {

// Slow path, entered once errno is set: repeats the call with clear flags to
// tell a pole from an overflow or underflow, then throws.
[[noreturn]] void raise(int err, const char* function, long double (*again)(const void*),
                        const void* args);

template <class F>
long double repeat(const void* f)
{
    return static_cast<long double>((*static_cast<const F*>(f))());
}

// The compiler folds some calls with constant arguments and drops their
// errors (exp(-1000.0) becomes 0), so the argument is hidden from it.  For
// float and double on x86 it stays in its register: no cost.
template <class V>
inline void opaque(V& v)
{
#if defined(__SSE2__)
    if constexpr (std::is_same_v<V, double> || std::is_same_v<V, float>)
        __asm__("" : "+x"(v));
    else
        __asm__("" : "+m"(v));
#else
    __asm__("" : "+m"(v));
#endif
}

// Calls f, whose arguments are args.  Besides errno, a NaN made from
// arguments that are not NaN is a domain error: GCC takes sin, cos, tan and
// atan to leave errno alone and drops the test after them.
template <class F, class... A>
inline auto call(const char* function, const F& f, A... args)
{
    const int saved = errno;
    errno = 0;
    const auto result = f();
    const int err = errno;
    if (err != 0 || (std::isnan(result) && !(std::isnan(args) || ...))) [[unlikely]]
        raise(err != 0 ? err : EDOM, function, &repeat<F>, &f);
    errno = saved;
    return result;
}

}  // namespace detail

#define TVX_MATHCHECK_UNARY(fn)                                                         \
    inline double fn(double x)                                                          \
    {                                                                                   \
        detail::opaque(x);                                                              \
        return detail::call(#fn, [x] { return std::fn(x); }, x);                           \
    }                                                                                   \
    inline float fn(float x)                                                            \
    {                                                                                   \
        detail::opaque(x);                                                              \
        return detail::call(#fn "f", [x] { return std::fn(x); }, x);                       \
    }                                                                                   \
    inline long double fn(long double x)                                                \
    {                                                                                   \
        detail::opaque(x);                                                              \
        return detail::call(nullptr, [x] { return std::fn(x); }, x);                       \
    }                                                                                   \
    template <std::integral I>                                                          \
    inline double fn(I x)                                                               \
    {                                                                                   \
        return fn(static_cast<double>(x));                                              \
    }

#define TVX_MATHCHECK_BINARY(fn)                                                        \
    inline double fn(double x, double y)                                                \
    {                                                                                   \
        detail::opaque(x);                                                              \
        detail::opaque(y);                                                              \
        return detail::call(#fn, [x, y] { return std::fn(x, y); }, x, y);                     \
    }                                                                                   \
    inline float fn(float x, float y)                                                   \
    {                                                                                   \
        detail::opaque(x);                                                              \
        detail::opaque(y);                                                              \
        return detail::call(#fn "f", [x, y] { return std::fn(x, y); }, x, y);                 \
    }                                                                                   \
    inline long double fn(long double x, long double y)                                 \
    {                                                                                   \
        detail::opaque(x);                                                              \
        detail::opaque(y);                                                              \
        return detail::call(nullptr, [x, y] { return std::fn(x, y); }, x, y);                 \
    }                                                                                   \
    template <class A, class B>                                                         \
        requires(std::is_arithmetic_v<A> && std::is_arithmetic_v<B> &&                  \
                 (!std::is_same_v<A, B> || std::is_integral_v<A>))                      \
    inline auto fn(A x, B y)                                                            \
    {                                                                                   \
        using P = decltype(std::fn(x, y));                                              \
        return fn(static_cast<P>(x), static_cast<P>(y));                                \
    }

TVX_MATHCHECK_UNARY(sqrt)
TVX_MATHCHECK_UNARY(exp)
TVX_MATHCHECK_UNARY(log)
TVX_MATHCHECK_UNARY(log10)
TVX_MATHCHECK_UNARY(sin)
TVX_MATHCHECK_UNARY(cos)
TVX_MATHCHECK_UNARY(tan)
TVX_MATHCHECK_UNARY(asin)
TVX_MATHCHECK_UNARY(acos)
TVX_MATHCHECK_UNARY(atan)
TVX_MATHCHECK_UNARY(sinh)
TVX_MATHCHECK_UNARY(cosh)
TVX_MATHCHECK_BINARY(pow)
TVX_MATHCHECK_BINARY(atan2)
TVX_MATHCHECK_BINARY(fmod)

#undef TVX_MATHCHECK_UNARY
#undef TVX_MATHCHECK_BINARY

}  // namespace mathcheck

#endif
