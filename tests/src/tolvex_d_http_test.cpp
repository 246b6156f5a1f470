/*
 * Tests HttpGet and HttpGetToFile against a local test server whose routes send a full body, a
 * 404, a body cut short, silence, an oversized body or a trickle. The first test checks that the
 * body arrives in progress pieces and that an error status still yields its body. The second
 * checks that each failure throws a message naming the failed step and a numeric code, within ten
 * seconds. The third checks that a download replaces a symlink at the target instead of writing
 * through it.
 */
#include "src/tolvex_d_http.h"

#include "support/http_test_server.h"

#include "support/thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvex_d_http_test {

namespace {

namespace fs = std::filesystem;
using tvx_test::Http_Test_Server;
using Clock = std::chrono::steady_clock;

// Bytes vary with position and include zeros, so a lost, reordered or NUL-truncated piece shows
// up; the i / 251 term shifts the sequence so it does not repeat every 256 bytes, e.g. i = 251
// gives 1758, low byte 222.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = char(i * 7 + i / 251);
    return out;
}

// A short connect timeout and a one-second low-speed window let the silent and trickling cases
// fail well inside the ten-second bound checked below.
tolvex_d::Http_Get_Options quick() {
    tolvex_d::Http_Get_Options options;
    options.connect_timeout_ms = 2000;
    options.low_speed_time_s = 1;
    return options;
}

TEST(HttpGet, BodyInPiecesWithProgressWhateverTheStatus) {
    Http_Test_Server server;
    const std::string body = pattern(100000);
    server.route("/check.php?ch=0&cur=1.0.0", {body});
    server.route("/missing", {"gone", Http_Test_Server::Mode::Full, 404});

    auto options = quick();
    // A limit exactly equal to the body size must still let the whole body through.
    options.max_bytes = body.size();
    std::vector<std::size_t> pieces;
    options.progress = [&](std::size_t n) {
        pieces.push_back(n);
        return true;
    };
    std::ostringstream out;
    tolvex_d::HttpGet(server.url("/check.php?ch=0&cur=1.0.0"), out, options);
    EXPECT_EQ(out.str(), body);
    std::size_t sum = 0;
    for (std::size_t n : pieces) {
        EXPECT_GT(n, 0u);
        // Each progress call reports one piece of 1 to 8192 bytes, and the pieces must sum to the
        // body size.
        EXPECT_LE(n, 8192u);
        sum += n;
    }
    EXPECT_EQ(sum, body.size());

    std::ostringstream missing;
    // A 404 does not throw here: its body is written like any other.
    tolvex_d::HttpGet(server.url("/missing"), missing, quick());
    EXPECT_EQ(missing.str(), "gone");

    const auto seen = server.requests();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "User-Agent: Tolvex-D"), seen.end());
}

TEST(HttpGet, FailuresCarryTheStepAndTheLibcurlCode) {
    Http_Test_Server server;
    server.route("/cut", {pattern(50000), Http_Test_Server::Mode::Cut});
    server.route("/silent", {"", Http_Test_Server::Mode::Silent});
    server.route("/big", {pattern(70000)});
    server.route("/slow", {pattern(200), Http_Test_Server::Mode::Trickle});

    const tvx_test::Refusing_Port held;
    const std::string refused = "http://" + held.host() + "/";

    auto stop_early = quick();
    // A progress callback returning false aborts the transfer during the read.
    stop_early.progress = [](std::size_t) { return false; };
    auto stop_connecting = quick();
    // keep_going returning false stops the request, and the expected message names the read step.
    stop_connecting.keep_going = [] { return false; };

    struct Case {
        std::string url;
        tolvex_d::Http_Get_Options options;
        std::string message;
    };
    const std::vector<Case> cases = {
        {refused, quick(), "HttpGet(): InternetOpenUrl failed, error 7"},
        {server.url("/silent"), quick(), "HttpGet(): InternetOpenUrl failed, error 28"},
        {server.url("/cut"), quick(), "HttpGet(): InternetReadFile failed, error 18"},
        {server.url("/big"), quick(), "HttpGet(): InternetReadFile failed, error 63"},
        {server.url("/cut"), stop_early, "HttpGet(): InternetReadFile failed, error 23"},
        {server.url("/silent"), stop_connecting, "HttpGet(): InternetReadFile failed, error 42"},
        {"ftp://127.0.0.1/x", quick(), "HttpGet(): InternetOpenUrl failed, error 1"},
    };
    for (const Case& c : cases) {
        const auto start = Clock::now();
        std::ostringstream out;
        EXPECT_EQ(thrown_text<std::exception>([&] { tolvex_d::HttpGet(c.url, out, c.options); }), c.message) << c.url;
        // Every failure must end within ten seconds, so a hung connection fails the test.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << c.url;
    }
}

TEST(HttpGetToFile, ReplacesTheFileAndNeverFollowsALink) {
    Http_Test_Server server;
    const std::string body = pattern(30000);
    server.route("/setup.bin", {body});
    // The directory name includes the process id so concurrent runs do not share it; remove_all
    // clears leftovers from an earlier run.
    const fs::path dir = fs::temp_directory_path() / ("tvx_http_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path target = dir / "setup.bin";
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep me";
    // The target starts as a symlink to victim; victim must still read "keep me" afterwards.
    fs::create_symlink(victim, target);

    auto options = quick();
    options.max_bytes = 1 << 20;
    tolvex_d::HttpGetToFile(server.url("/setup.bin"), target.string(), options);
    EXPECT_FALSE(fs::is_symlink(target));
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");

    EXPECT_EQ(thrown_text<std::exception>([&] {
                  // The parent directory "no" does not exist, so opening the output file fails.
                  tolvex_d::HttpGetToFile(server.url("/setup.bin"), (dir / "no/such").string(),
                                          options);
              }),
              "HttpGetToFile(): ofstream fail bit set");
    fs::remove_all(dir);
}

} // namespace

}  // namespace tolvex_d_http_test
