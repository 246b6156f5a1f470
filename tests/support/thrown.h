#ifndef TVX_TESTS_SUPPORT_THROWN_H
#define TVX_TESTS_SUPPORT_THROWN_H

#include <string>

// The what() text of the exception of type E that fn throws, or
// "no exception" when it returns normally.  Other exceptions pass through.
template <typename E, typename Fn>
std::string thrown_text(Fn fn)
{
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    }
    return "no exception";
}

#endif
