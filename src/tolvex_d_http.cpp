/*
 * Fetches a URL with libcurl into a caller's stream or into a newly created file. HttpGet sets up
 * one easy handle, and libcurl drives two callbacks that share a Transfer record. on_body writes
 * the body in pieces, counts bytes against max_bytes and asks progress after each piece, while
 * on_progress polls keep_going throughout the transfer. Each failure ends in fail(), which throws
 * std::runtime_error naming the step. HttpGetToFile removes the target name, creates the file
 * exclusively and sends HttpGet's stream through Fd_Buffer straight to the descriptor.
 */
#include "src/tolvex_d_http.h"

#include "tvx/transport/tvx_curl.h"

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <stdexcept>
#include <streambuf>

#include <fcntl.h>
#include <unistd.h>

namespace tolvex_d {

namespace {

// Bounds each write and progress report: a 20000-byte chunk from libcurl becomes writes of 8192,
// 8192 and 3616 bytes, with progress called three times.
constexpr std::size_t piece_size = 8192;

// Reaches both callbacks through libcurl's user pointers; it lives on HttpGet's stack, so it
// outlives curl_easy_perform.
struct Transfer {
    std::ostream* out;
    const Http_Get_Options* options;
    std::uint64_t received = 0;
};

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    // Checked before anything is written, so a chunk that would pass max_bytes is refused whole;
    // returning a count other than size makes libcurl fail with CURLE_WRITE_ERROR.
    if (transfer.received + size > transfer.options->max_bytes)
        return 0;
    for (std::size_t done = 0; done < size;) {
        const std::size_t piece = std::min(piece_size, size - done);
        transfer.out->write(data + done, std::streamsize(piece));
        done += piece;
        transfer.received += piece;
        // An abort here comes after the piece is already written and counted.
        if (transfer.options->progress && !transfer.options->progress(piece))
            return 0;
    }
    return size;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& transfer = *static_cast<Transfer*>(user);
    // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK; with no keep_going set
    // it never aborts.
    return transfer.options->keep_going && !transfer.options->keep_going() ? 1 : 0;
}

[[noreturn]] void fail(const char* step, long code)
{
    throw std::runtime_error(std::string("HttpGet(): ") + step + " failed, error " +
                             std::to_string(code));
}

// Writes straight to a descriptor the caller opened with its own flags.
class Fd_Buffer : public std::streambuf {
public:
    explicit Fd_Buffer(int fd) : fd_(fd) {}

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override
    {
        std::streamsize done = 0;
        while (done < size) {
            // Loops over partial writes and retries on EINTR; any other error stops early, and
            // returning fewer than size bytes makes the ostream set its bad bit.
            const ssize_t wrote = ::write(fd_, data + done, std::size_t(size - done));
            if (wrote < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            done += wrote;
        }
        return done;
    }
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    int fd_;
};

} // namespace

void HttpGet(const std::string& url, std::ostream& out, const Http_Get_Options& options)
{
    const CURLcode global = tvx_curl_global_init();
    if (global != CURLE_OK)
        fail("InternetOpen", global);
    CURL* curl = curl_easy_init();
    if (!curl)
        fail("InternetOpen", CURLE_FAILED_INIT);

    Transfer transfer{&out, &options};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tolvex-D");
    // An empty proxy string turns off any proxy taken from the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its timeouts, which it needs when it runs off the main
    // thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.low_speed_time_s);
    // Lets libcurl refuse a body whose announced size exceeds max_bytes before any of it arrives;
    // on_body still enforces the limit when no size is announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.max_bytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // libcurl skips progress callbacks by default; without this, on_progress would never run and
    // keep_going would only be asked from on_body.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    // Read before cleanup frees the handle; it stays 0 when no response arrived, which the branch
    // below relies on.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (result == CURLE_OK)
        return;
    // Without an answer the URL was never opened; after one, the body failed.
    if (status == 0 && result != CURLE_ABORTED_BY_CALLBACK && result != CURLE_WRITE_ERROR)
        fail("InternetOpenUrl", result);
    fail("InternetReadFile", result);
}

void HttpGetToFile(const std::string& url, const std::string& path,
                   const Http_Get_Options& options)
{
    const auto fail_bit = [] { return std::runtime_error("HttpGetToFile(): ofstream fail bit set"); };
    // Replaced, not opened through: whatever stood under the name goes first.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw fail_bit();
    // O_EXCL with O_NOFOLLOW fails if anything appeared under the name after the unlink, rather
    // than writing through it; 0600 limits the file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw fail_bit();
    Fd_Buffer buffer(fd);
    std::ostream out(&buffer);
    try {
        // On failure the descriptor is closed and the error rethrown; whatever was already written
        // stays in the file.
        HttpGet(url, out, options);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Fd_Buffer keeps no buffer, so the checks that matter are the bad bit from a short write and
    // the result of close, both reported with the same exception.
    out.flush();
    const bool closed = ::close(fd) == 0;
    if (!out || !closed)
        throw fail_bit();
}

} // namespace tolvex_d
