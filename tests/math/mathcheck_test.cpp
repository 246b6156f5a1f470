/*
 * Tests the mathcheck wrappers of the C math functions. For good arguments they return the
 * library's result; on a library error they throw a std::runtime_error whose text is the function
 * name followed by a suffix for the error kind. The first test pins each Error kind's text through
 * error_text and throw_error. The second triggers real errors with double, float, int and long
 * double arguments. The last two check that errno survives successful calls, and that flags raised
 * earlier do not change how an error is classified.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "math/MathCheck.h"
#include "math/test_helpers.h"

namespace mathcheck_test {

namespace {

// The value goes somewhere, as in real code: a call whose result is unused
// may be dropped by the compiler, error and all.
template <class V>
void use(V value)
{
    volatile V sink = value;
    (void)sink;
}

using test_helpers::error_text;

TEST(MathCheck, TextsOfEveryErrorKind)
{
    using mathcheck::Error;
    // partial_loss and other share the same "unknown error" suffix.
    const std::pair<Error, const char*> table[] = {
        {Error::domain, ": Argument domain error"},
        {Error::singularity, ": Argument singularity"},
        {Error::overflow, ": Argument overflow"},
        {Error::underflow, ": Underflow range error"},
        {Error::total_loss, ": loss of significance"},
        {Error::stack_fault, ": FPU stack fault"},
        {Error::partial_loss, ": unknown error"},
        {Error::other, ": unknown error"},
    };
    for (const auto& [kind, suffix] : table) {
        EXPECT_EQ(mathcheck::error_text(kind, "exp"), std::string("exp") + suffix);
        // With a null name the text is the suffix alone, starting at ": ".
        EXPECT_EQ(mathcheck::error_text(kind, nullptr), suffix);
        // The structured binding is copied into an init-capture, since the language gives lambdas
        // no way to capture a structured binding by name before C++20.
        EXPECT_EQ(error_text([kind = kind] { mathcheck::throw_error(kind, "log"); }), std::string("log") + suffix);
    }
}

TEST(MathCheck, LibraryErrorsBecomeExceptionsNamedAfterTheFunction)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* text;
    };
    // The name follows the argument types: float calls report sqrtf or expf, a float mixed with a
    // double reports pow, and long double calls report no name, leaving only the suffix.
    const Case cases[] = {
        {"sqrt(-1)", [] { use(mathcheck::sqrt(-1.0)); }, "sqrt: Argument domain error"},
        {"sqrt(-1) int", [] { use(mathcheck::sqrt(-1)); }, "sqrt: Argument domain error"},
        {"log(-1)", [] { use(mathcheck::log(-1.0)); }, "log: Argument domain error"},
        {"log(0)", [] { use(mathcheck::log(0.0)); }, "log: Argument singularity"},
        {"log10(0)", [] { use(mathcheck::log10(0.0)); }, "log10: Argument singularity"},
        {"exp(1000)", [] { use(mathcheck::exp(1000.0)); }, "exp: Argument overflow"},
        {"exp(-1000)", [] { use(mathcheck::exp(-1000.0)); }, "exp: Underflow range error"},
        {"pow(-8, 1/3)", [] { use(mathcheck::pow(-8.0, 1.0 / 3.0)); }, "pow: Argument domain error"},
        {"pow(0, -1)", [] { use(mathcheck::pow(0.0, -1.0)); }, "pow: Argument singularity"},
        {"pow(10, 400)", [] { use(mathcheck::pow(10.0, 400.0)); }, "pow: Argument overflow"},
        {"pow(10, -400)", [] { use(mathcheck::pow(10, -400)); }, "pow: Underflow range error"},
        {"asin(2)", [] { use(mathcheck::asin(2.0)); }, "asin: Argument domain error"},
        {"acos(-1.5)", [] { use(mathcheck::acos(-1.5)); }, "acos: Argument domain error"},
        {"tan(inf)", [inf] { use(mathcheck::tan(inf)); }, "tan: Argument domain error"},
        {"sin(inf)", [inf] { use(mathcheck::sin(inf)); }, "sin: Argument domain error"},
        {"cos(-inf)", [inf] { use(mathcheck::cos(-inf)); }, "cos: Argument domain error"},
        {"cosh(1000)", [] { use(mathcheck::cosh(1000.0)); }, "cosh: Argument overflow"},
        {"sinh(-1000)", [] { use(mathcheck::sinh(-1000.0)); }, "sinh: Argument overflow"},
        {"fmod(1, 0)", [] { use(mathcheck::fmod(1.0, 0.0)); }, "fmod: Argument domain error"},
        {"sqrtf(-1)", [] { use(mathcheck::sqrt(-1.0f)); }, "sqrtf: Argument domain error"},
        {"expf(200)", [] { use(mathcheck::exp(200.0f)); }, "expf: Argument overflow"},
        {"powf mixed", [] { use(mathcheck::pow(-2.0f, 0.5)); }, "pow: Argument domain error"},
        {"sqrtl(-1)", [] { use(mathcheck::sqrt(-1.0L)); }, ": Argument domain error"},
        {"logl(0)", [] { use(mathcheck::log(0.0L)); }, ": Argument singularity"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_text(c.call), c.text) << c.what;
}

TEST(MathCheck, GoodArgumentsGiveTheLibraryResultAndLeaveErrnoAlone)
{
    // This sentinel must still be there after the successful calls below.
    errno = 12345;
    EXPECT_EQ(mathcheck::sqrt(2.0), std::sqrt(2.0));
    EXPECT_EQ(mathcheck::sqrt(2.0f), std::sqrt(2.0f));
    EXPECT_EQ(mathcheck::sqrt(4), 2.0);
    EXPECT_EQ(mathcheck::pow(2.0, 10.0), 1024.0);
    EXPECT_EQ(mathcheck::pow(2, 3), 8.0);
    EXPECT_EQ(mathcheck::exp(1.5), std::exp(1.5));
    EXPECT_EQ(mathcheck::log(10.0), std::log(10.0));
    EXPECT_EQ(mathcheck::atan2(1.0, -1.0), std::atan2(1.0, -1.0));
    // atan2(0, 0) is no error and yields 0.
    EXPECT_EQ(mathcheck::atan2(0.0, 0.0), 0.0);
    EXPECT_EQ(mathcheck::acos(0.5L), std::acos(0.5L));
    EXPECT_EQ(mathcheck::tan(0.25f), std::tan(0.25f));
    EXPECT_EQ(errno, 12345);
    // A quiet NaN in is no library error.
    EXPECT_TRUE(std::isnan(mathcheck::sqrt(std::numeric_limits<double>::quiet_NaN())));
}

TEST(MathCheck, ExceptionFlagsRaisedBeforeDoNotMisclassify)
{
    // A stale divide-by-zero flag must not turn an overflow into a pole.
    std::feraiseexcept(FE_DIVBYZERO);
    EXPECT_EQ(error_text([] { use(mathcheck::exp(1000.0)); }), "exp: Argument overflow");
    // Flags are cleared so later tests start with none raised.
    std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace

}  // namespace mathcheck_test
