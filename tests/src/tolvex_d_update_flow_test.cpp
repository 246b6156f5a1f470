/*
 * Exercises the update check end to end against a local HTTP test server. The main form requests a
 * check URL and shows an offer. It then downloads the installer into a per-test TMPDIR and
 * verifies its signature with an RSA key generated at run time and registered as the program's
 * update key. Finally it shows a closing message. The UpdateFlow fixture builds the tree,
 * recording, key, server and form for each test and routes the check answer. Its check helper
 * triggers the menu item and pumps the Qt event loop until the expected messages arrived and the
 * item is enabled again. A separate test checks that a failing HTTP getter thread keeps its log
 * record in its own queue.
 */
#include "src/tolvex_d_http_get_progress.h"
#include "src/tolvex_d_http_getter.h"
#include "src/tolvex_d_main.h"
#include "src/tolvex_d_update.h"

#include "os/os_resources.h"
#include "support/ui/ui_harness.h"
#include "support/http_test_server.h"
#include "tests/src/program_tree.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvex_d_update_flow_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tvx_test::Http_Test_Server;

// The one text expected both when the check URL gets a silent route and when the host refuses
// connections.
const char* const kOffline = "Could not connect to update server. Is your internet connection working?";

// Writes two lowercase hex digits per byte, high nibble first. With reversed set, bytes are read
// from last to first, so {0x01, 0xab} gives "01ab" or "ab01".
std::string hex(const unsigned char* data, std::size_t size, bool reversed) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char b = data[reversed ? size - 1 - i : i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A run-time key registered as the program's, and the signatures it makes.
class TestKey {
public:
    // The public key is exported to a memory BIO, hex-encoded in byte order and registered under
    // update_key_resource. Update verification in the form then checks against this key for as
    // long as the object lives.
    TestKey() : key_(EVP_RSA_gen(1024)) {
        BIO* bio = BIO_new(BIO_s_mem());
        i2b_PublicKey_bio(bio, key_);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        os_register_resource(tolvex_d::update_key_resource,
                             hex(reinterpret_cast<unsigned char*>(data), std::size_t(size), false));
        BIO_free(bio);
    }
    // Removing the resource here keeps the run-time key from being looked up once this fixture is
    // gone.
    ~TestKey() {
        os_unregister_resource(tolvex_d::update_key_resource);
        EVP_PKEY_free(key_);
    }
    // Signs SHA-256 over the content. The 128-byte buffer matches the 1024-bit key, and the hex is
    // reversed so the least significant byte comes first, the order Key::sign in the unit tests
    // also produces.
    std::string sign(const std::string& content) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned char sig[128];
        std::size_t size = sizeof sig;
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_);
        EVP_DigestSign(ctx, sig, &size, reinterpret_cast<const unsigned char*>(content.data()),
                       content.size());
        EVP_MD_CTX_free(ctx);
        return hex(sig, size, true);
    }

private:
    EVP_PKEY* key_;
};

// The declaration order of the members matters: key_ is constructed before form_, so the key is
// already registered when the form exists.
class UpdateFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // TMPDIR is saved, or noted as absent, so TearDown can put back exactly the earlier state.
        const char* old = std::getenv("TMPDIR");
        hadTmp_ = old != nullptr;
        if (old)
            oldTmp_ = old;
        // The form is created only after TMPDIR points inside the program tree, so the download
        // lands in tmp_, where the tests read it back.
        tmp_ = fs::path(tree_.root) / "tmp";
        fs::create_directories(tmp_);
        ::setenv("TMPDIR", tmp_.c_str(), 1);
        form_ = std::make_unique<TfrmMain>(nullptr, std::vector<std::string>{tree_.sites()});
        form_->update_host = server_.host();
        // The short connect timeout and the 1-second low-speed limit let a silent or refusing
        // server end in a message well within check's 15-second wait.
        form_->update_connect_timeout_ms = 2000;
        form_->update_low_speed_time_s = 1;
        installer_ = std::string(300000, 'i');
        // Fills the installer with a non-repeating pattern so a single changed byte or a cut
        // shows. For example, i=1 gives 13, and i=97 gives 97*13+1 = 1262, truncated to char.
        for (std::size_t i = 0; i < installer_.size(); ++i)
            installer_[i] = char(i * 13 + i / 97);
        // Drops anything recorded while the form was built, so check's message count starts at
        // zero.
        recording_->messages.clear();
    }
    void TearDown() override {
        // The form is destroyed before the server it points at is stopped, and TMPDIR is restored
        // last.
        form_.reset();
        server_.stop();
        if (hadTmp_)
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    std::string query_path() const {
        // The current program version is part of the query, so the route only matches what this
        // form requests.
        return "/tolvex-d/check.php?ch=0&cur=" + form_->program_version();
    }
    // The answer always offers version 999.0.0, so it is newer and an offer is shown. Its fsize is
    // the real installer size.
    void answer(const std::string& fname, const std::string& sig, const std::string& loc) {
        server_.route(query_path(),
                      {"[update]\nver=999.0.0\nfsize=" + std::to_string(installer_.size()) +
                       "\nfname=" + fname + "\nloc=" + loc + "\nsig=" + sig + "\n"});
    }
    // Runs the check until `count` messages were shown and the item is on.
    std::vector<std::string> check(std::size_t count) {
        // The item must turn disabled at once. The loop waits for both enough messages and the
        // item being enabled again, or gives up after 15 s.
        form_->MenuItem("mnuCheckForUpdates")->trigger();
        EXPECT_FALSE(form_->MenuItem("mnuCheckForUpdates")->isEnabled());
        const auto end = std::chrono::steady_clock::now() + 15s;
        while ((recording_->messages.size() < count ||
                !form_->MenuItem("mnuCheckForUpdates")->isEnabled()) &&
               std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(2ms);
        }
        // Nothing more arrives afterwards.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_TRUE(form_->MenuItem("mnuCheckForUpdates")->isEnabled());
        return ui_test::texts(*recording_);
    }
    std::string offer() const { return "Version 999.0.0 is available. Download and update?"; }

    tolvex_d_test::ProgramTree tree_;
    ui_test::ScopedRecording recording_;
    TestKey key_;
    Http_Test_Server server_;
    std::unique_ptr<TfrmMain> form_;
    std::string installer_;
    fs::path tmp_;
    bool hadTmp_ = false;
    std::string oldTmp_;
};

// Answering yes to the offer downloads the whole installer. The progress form's Tag and Position
// both end at the installer size and the form is hidden. The file in TMPDIR matches byte for byte.
TEST_F(UpdateFlow, GoodInstallerIsOfferedDownloadedWithProgressVerifiedAndKept) {
    server_.route("/setup.bin", {installer_});
    answer("setup.exe", key_.sign(installer_), server_.host() + "/setup.bin");
    recording_->answers.push_back(ui::mrYes);
    EXPECT_EQ(check(2), (std::vector<std::string>{
                            offer(), "Update downloaded. Close Tolvex-D to start the update process."}));
    const std::string target = (tmp_ / "setup.exe").string();
    EXPECT_EQ(form_->installer_path, target);
    EXPECT_EQ(form_->HttpGetProgressForm()->Tag, std::int64_t(installer_.size()));
    EXPECT_EQ(form_->HttpGetProgressForm()->Position(), std::int64_t(installer_.size()));
    EXPECT_FALSE(form_->HttpGetProgressForm()->isVisible());
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), installer_);
    const auto seen = server_.requests();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "GET " + query_path() + " HTTP/1.1"), seen.end());

    // At close it is checked again and started only while it verifies.
    form_->start_installer();
    EXPECT_EQ(recording_->opened, std::vector<std::string>{target});
    std::ofstream(target, std::ios::binary | std::ios::app) << "x";
    form_->start_installer();
    EXPECT_EQ(recording_->opened.size(), 1u);
}

// Each failure shows exactly one message after the offer, or instead of it, and leaves the earlier
// installer_path untouched.
TEST_F(UpdateFlow, EveryFailureEndsInItsOneMessage) {
    std::string tampered = installer_;
    // Flips one bit at offset 1234. The download then fails verification, and the file named t.exe
    // must not remain in tmp_.
    tampered[1234] ^= 1;
    server_.route("/tampered.bin", {tampered});
    server_.route("/cut.bin", {installer_, Http_Test_Server::Mode::Cut});
    const std::string sig = key_.sign(installer_);
    form_->installer_path = "earlier";

    answer("t.exe", sig, server_.host() + "/tampered.bin");
    recording_->answers.push_back(ui::mrYes);
    EXPECT_EQ(check(2), (std::vector<std::string>{offer(), "Sig check failed"}));
    EXPECT_EQ(form_->installer_path, "earlier");
    EXPECT_FALSE(fs::exists(tmp_ / "t.exe"));

    recording_->messages.clear();
    answer("c.exe", sig, server_.host() + "/cut.bin");
    recording_->answers.push_back(ui::mrYes);
    EXPECT_EQ(check(2), (std::vector<std::string>{
                            offer(), "Downloading update failed. Please try again later."}));

    recording_->messages.clear();
    // Declining the offer ends the check with the offer as the only message.
    recording_->answers.push_back(ui::mrNo);
    EXPECT_EQ(check(1), std::vector<std::string>{offer()});

    // Names with a separator, a parent reference or nothing at all are rejected while the answer
    // is read. No offer appears, and no x.exe shows up at the tree root.
    for (const char* unsafe : {"../x.exe", "a/b.exe", "a\\b.exe", "", ".."}) {
        recording_->messages.clear();
        answer(unsafe, sig, server_.host() + "/cut.bin");
        EXPECT_EQ(check(1), std::vector<std::string>{"Error parsing remote update info"})
            << unsafe;
    }
    EXPECT_FALSE(fs::exists(tree_.root + "/x.exe"));

    recording_->messages.clear();
    // The check route now gets a silent answer. With the short timeouts set in SetUp, the offline
    // message must come in under 10 s.
    server_.route(query_path(), {"", Http_Test_Server::Mode::Silent});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check(1), std::vector<std::string>{kOffline});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // held refuses connections for the rest of the test, so pointing update_host at it must also
    // give the offline message.
    const tvx_test::Refusing_Port held;
    form_->update_host = held.host();
    recording_->messages.clear();
    EXPECT_EQ(check(1), std::vector<std::string>{kOffline});
}

TEST_F(UpdateFlow, ClosingDuringASlowTransferRunsNoHandler) {
    // Only the first 400 bytes are served in trickle mode, so the transfer is still running when
    // the form is destroyed.
    server_.route("/slow.bin", {installer_.substr(0, 400), Http_Test_Server::Mode::Trickle});
    answer("slow.exe", key_.sign(installer_), server_.host() + "/slow.bin");
    recording_->answers.push_back(ui::mrYes);
    form_->MenuItem("mnuCheckForUpdates")->trigger();
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Waits until the progress form's Tag reaches 3 so the transfer is under way before the form
    // is reset.
    while (form_->HttpGetProgressForm()->Tag < 3 && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_GE(form_->HttpGetProgressForm()->Tag, 3);
    form_.reset();
    // After the form is gone, pumped events must add no message: no completion or failure handler
    // ran.
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(ui_test::texts(*recording_), std::vector<std::string>{offer()});
}

} // namespace

namespace {

// Connecting to a refusing port makes the fetch fail. OnTerminate reads the getter's own log queue
// and done flag before the test inspects them.
TEST(HttpGetter, ItsLogRecordsStayInItsOwnQueue) {
    // The fetch fails and logs its error.
    const tvx_test::Refusing_Port held;
    auto* getter = new TVXD_Http_Getter("http://" + held.host() + "/", "", "tolvex_d", nullptr, 0);
    bool ended = false;
    std::size_t queued = 0;
    // done starts true, so the test can only pass if the terminate handler really stored false.
    bool done = true;
    getter->OnTerminate = [&](ui::TThread* sender) {
        auto* g = static_cast<TVXD_Http_Getter*>(sender);
        queued = g->log_callback.queue().message_count();
        done = g->done;
        ended = true;
    };
    getter->Start();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!ended && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(ended);
    EXPECT_FALSE(done);
    EXPECT_EQ(queued, 1u);
}

} // namespace

}  // namespace tolvex_d_update_flow_test
