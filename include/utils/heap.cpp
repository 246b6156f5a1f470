#include "utils/heap.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// On 64-bit systems the library adjusts its mmap threshold up to 32 MiB and
// the trim threshold to twice that; a thread's heap grows to 64 MiB at the
// most, so a pad that large makes each new one writable whole.
constexpr int mmap_threshold_bytes = 32 << 20;
constexpr int thread_heap_bytes = 64 << 20;
// While a Whole_Thread_Heaps lives: the library's largest, twice its mmap
// threshold.  Otherwise a heap gives back a free end of 1 MiB or more.
constexpr int load_trim_threshold_bytes = 2 * mmap_threshold_bytes;
constexpr int trim_threshold_bytes = 1 << 20;
// The library's own pad.
constexpr int default_pad_bytes = 128 << 10;

}  // namespace

void set_heap_for_day_files()
{
    // A fast-bin limit of 0 turns the fast bins off; the per-thread caches
    // of a few blocks stay.
    mallopt(M_MXFAST, 0);
    mallopt(M_MMAP_THRESHOLD, mmap_threshold_bytes);
    mallopt(M_TRIM_THRESHOLD, trim_threshold_bytes);
}

Whole_Thread_Heaps::Whole_Thread_Heaps()
{
    mallopt(M_TOP_PAD, thread_heap_bytes);
    mallopt(M_TRIM_THRESHOLD, load_trim_threshold_bytes);
}

Whole_Thread_Heaps::~Whole_Thread_Heaps()
{
    mallopt(M_TOP_PAD, default_pad_bytes);
    mallopt(M_TRIM_THRESHOLD, trim_threshold_bytes);
}

std::string large_page_heap_tunables(const char* current, const std::string& thp_enabled)
{
    static const std::string key = "glibc.malloc.hugetlb";
    // "[always]" gives large pages without asking, "[never]" not at all.
    if (thp_enabled.find("[madvise]") == std::string::npos)
        return {};
    const std::string now = current ? current : "";
    if (now.find(key) != std::string::npos)
        return {};
    return now.empty() ? key + "=1" : now + ":" + key + "=1";
}

void restart_with_large_page_heap()
{
#if !defined(__SANITIZE_ADDRESS__)
    // (The sanitizer's heap replaces the C library's and ignores its tunables.)
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    const std::string enabled{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string tunables = large_page_heap_tunables(std::getenv("GLIBC_TUNABLES"), enabled);
    if (tunables.empty())
        return;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string args{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
    std::vector<char*> argv;
    for (std::size_t at = 0; at < args.size();) {
        argv.push_back(const_cast<char*>(args.c_str() + at));
        const std::size_t end = args.find('\0', at);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    argv.push_back(nullptr);
    if (argv.size() < 2)
        return;
    // By the file's own name: the process is known by it ("exe" otherwise).
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0)
        return;
    self.resize(static_cast<std::size_t>(length));
    if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0)
        return;
    execv(self.c_str(), argv.data());
    // Not restarted: the program runs on as it is.
#endif
}
