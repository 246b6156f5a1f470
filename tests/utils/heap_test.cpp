#include <gtest/gtest.h>

#include <string>

#include "utils/heap.h"

namespace heap_test {

TEST(LargePageHeap, RestartsOnlyWhenLargePagesComeOnRequestAndTheUserSetNothing)
{
    const std::string madvise = "always [madvise] never\n";
    struct Case {
        const char* current;
        std::string enabled;
        std::string expected;
    } cases[] = {
        {nullptr, madvise, "glibc.malloc.hugetlb=1"},
        {"", madvise, "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", madvise, "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        // The user's own setting holds, whatever it is; and a restart that
        // has set it does not restart again.
        {"glibc.malloc.hugetlb=0", madvise, ""},
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", madvise, ""},
        {nullptr, "[always] madvise never\n", ""},
        {nullptr, "always madvise [never]\n", ""},
        // No such file: no transparent large pages at all.
        {nullptr, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(large_page_heap_tunables(c.current, c.enabled), c.expected)
            << (c.current ? c.current : "(unset)") << " / " << c.enabled;
}

}  // namespace heap_test
