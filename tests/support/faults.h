#ifndef TVX_TESTS_SUPPORT_FAULTS_H
#define TVX_TESTS_SUPPORT_FAULTS_H

#include <cstddef>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

// A real access violation: a store into a fresh page that allows no access.
// The page stays mapped when the store is abandoned by a fault handler.
inline void write_to_protected_page()
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* p = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    *static_cast<volatile char*>(p) = 1;
    ::munmap(p, page);
}

#endif
