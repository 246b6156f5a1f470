#pragma once
// HTTP fetches of the update check, on libcurl.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace tolvex_d {

struct Http_Get_Options {
    // Called after each piece handed to the stream (at most 8192 bytes) with
    // its size; false aborts the transfer.
    std::function<bool(std::size_t)> progress;
    // Asked while connecting and waiting as well; false aborts.
    std::function<bool()> keep_going;
    // A body longer than this fails the transfer.
    std::uint64_t max_bytes = 64 * 1024;
    // A server that cannot be reached, or sends less than one byte a second
    // for this long, fails the transfer instead of holding it forever.
    long connect_timeout_ms = 30000;
    long low_speed_time_s = 30;
};

// The body of `url`, whatever the HTTP status, written to `out`.  Failures
// throw std::runtime_error "HttpGet(): <step> failed, error <libcurl code>".
void HttpGet(const std::string& url, std::ostream& out, const Http_Get_Options& options);
// The same into a file created anew; a link of that name is replaced, never
// followed.
void HttpGetToFile(const std::string& url, const std::string& path,
                   const Http_Get_Options& options);

} // namespace tolvex_d
