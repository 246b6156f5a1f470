/*
 * Unit-tests the update pieces below the UI: version comparison, parsing of the server's update
 * answer, choice of temp dir from TMPDIR, hex decoding and file signature checks with a public key
 * blob. Key generates RSA keys with OpenSSL and exports public blobs and reversed signatures.
 * blob_by_hand rebuilds the same blob from the key's numbers, which pins down the layout byte by
 * byte and yields altered blobs to refuse. The UpdateFiles fixture gives each test a fresh
 * directory and unregisters the update key afterwards, so a key registered by one test never
 * reaches another.
 */
#include "src/tolvex_d_crypto.h"
#include "src/tolvex_d_main.h"
#include "src/tolvex_d_update.h"

#include "os/os_resources.h"

#include "support/thrown.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvex_d_update_test {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Owns pkey and frees it in the destructor; copying is deleted so the key is never freed twice.
struct Key {
    explicit Key(unsigned bits = 1024) : pkey(EVP_RSA_gen(bits)) {
        if (!pkey)
            throw std::runtime_error("key generation");
    }
    ~Key() { EVP_PKEY_free(pkey); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // The write result is checked only after the bytes are copied and the BIO is freed, so a
    // failed export still releases the BIO.
    Bytes blob() const {
        BIO* bio = BIO_new(BIO_s_mem());
        const int written = i2b_PublicKey_bio(bio, pkey);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        Bytes out(data, data + size);
        BIO_free(bio);
        if (written <= 0)
            throw std::runtime_error("blob export");
        return out;
    }

    // Signed over SHA-256, least significant byte first.
    Bytes sign(const std::string& content) const {
        // The first DigestSign call asks for the size and the second fills the buffer. Any result
        // other than 128 bytes throws, so a failure can never pass as a short or empty signature.
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t size = 0;
        Bytes out;
        if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
            EVP_DigestSign(ctx, nullptr, &size,
                           reinterpret_cast<const unsigned char*>(content.data()),
                           content.size()) == 1) {
            out.resize(size);
            if (EVP_DigestSign(ctx, out.data(), &size,
                               reinterpret_cast<const unsigned char*>(content.data()),
                               content.size()) != 1)
                out.clear();
        }
        EVP_MD_CTX_free(ctx);
        if (out.size() != 128)
            throw std::runtime_error("signing");
        return Bytes(out.rbegin(), out.rend());
    }

    EVP_PKEY* pkey;
};

// Same digit scheme as the flow test's hex, always in the given byte order.
std::string hex_of(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class UpdateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name in the directory name keep concurrent runs and separate
        // tests apart. remove_all first clears anything left by an earlier run.
        dir = fs::temp_directory_path() /
              ("tvx_update_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Unregistering unconditionally also covers tests that never registered a key.
        os_unregister_resource(tolvex_d::update_key_resource);
        fs::remove_all(dir);
    }
    std::string write(const std::string& name, const std::string& content) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    fs::path dir;
};

// One 1024-bit key is generated on first use and shared, so key generation is not repeated in each
// test.
const Key& shared_key() {
    static const Key key;
    return key;
}

// "2.10.0" beats "2.9.5", so parts compare as numbers, not text. '.' and '-' both separate parts,
// empty parts are skipped, and only the first three numbers count, so "2.9.5-7" equals "2.9.5".
// Fewer than three numbers, a non-digit, a '+' sign or a too-large part throws.
TEST(CompareVersions, TableOfCases) {
    struct Case {
        const char* remote;
        const char* local;
        int result;
    };
    for (const Case& c : {Case{"2.10.0", "2.9.5", 1}, Case{"2.9.5-7", "2.9.5", 0},
                          Case{"1.0.0", "1.0.1", -1}, Case{"3-0-1", "3.0.1", 0},
                          Case{"2.9.5", "2.10.0", -1}, Case{"4..1-.2", "4.1.2", 0}})
        EXPECT_EQ(TfrmMain::compare_versions(c.remote, c.local), c.result)
            << c.remote << " / " << c.local;
    for (const auto& [remote, local] :
         std::vector<std::pair<std::string, std::string>>{
             {"2.9", "2.9.5"}, {"2.9.x", "2.9.5"}, {"2.9.5", "2.9"}, {"", "1.0.0"},
             {"2.9.+1", "2.9.5"}, {"1.0.99999999999", "1.0.0"}})
        EXPECT_EQ(thrown_text<std::exception>([&] { TfrmMain::compare_versions(remote, local); }),
                  "Error parsing version")
            << remote << " / " << local;
}

// Blank lines in the answer are tolerated. An equal version is offered only when force_update is
// set. The signature must be exactly 256 characters and fsize all digits. A missing section or
// empty text is a version error, while missing or bad file fields are info errors.
TEST(UpdateAnswer, TableOfOutcomes) {
    const std::string sig(256, 'a');
    const auto answer = [&](const std::string& ver, const std::string& s,
                            const std::string& fsize = "1234") {
        return "[update]\nver=" + ver + "\n\n\nfsize=" + fsize + "\nfname=setup.exe\nloc=" +
               "host.invalid/setup.exe\nsig=" + s + "\n";
    };
    TVX_Conf plain;
    TVX_Conf forced;
    forced.set("global", "force_update", "true");

    struct Case {
        std::string text;
        const TVX_Conf* settings;
        std::string outcome; // the offer or information text, or the error
        bool offer;
    };
    const std::vector<Case> cases = {
        {answer("2.10.0", sig), &plain, "Version 2.10.0 is available. Download and update?", true},
        {answer("2.9.5", sig), &plain, "No update available.", false},
        {answer("2.9.5-7", sig), &forced, "Version 2.9.5-7 is available. Download and update?",
         true},
        {answer("2.9", sig), &plain, "Error parsing remote version", false},
        {"[other]\nver=3.0.0\n", &plain, "Error parsing remote version", false},
        {"", &plain, "Error parsing remote version", false},
        {answer("3.0.0", std::string(255, 'a')), &plain, "Error parsing remote update info", false},
        {answer("3.0.0", std::string(257, 'a')), &plain, "Error parsing remote update info", false},
        {answer("3.0.0", sig, "12a"), &plain, "Error parsing remote update info", false},
        {"[update]\nver=3.0.0\nfsize=1\n", &plain, "Error parsing remote update info", false},
    };
    // On success every case, including "No update available.", must also carry the parsed file
    // fields. On a thrown runtime_error, offer stays false.
    for (const Case& c : cases) {
        std::string outcome;
        bool offer = false;
        try {
            const auto read = tolvex_d::read_update_answer(c.text, "2.9.5", *c.settings);
            outcome = read.message;
            offer = read.offer;
            EXPECT_EQ(read.fsize, 1234u);
            EXPECT_EQ(read.fname, "setup.exe");
            EXPECT_EQ(read.loc, "host.invalid/setup.exe");
            EXPECT_EQ(read.sig, sig);
        } catch (const std::runtime_error& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.text;
        EXPECT_EQ(offer, c.offer) << c.text;
    }
}

// A force_update value that is not a boolean fails as a version error even though the file fields
// are valid.
TEST(UpdateAnswer, BadForceUpdateSettingIsAVersionError) {
    TVX_Conf settings;
    settings.set("global", "force_update", "maybe");
    const std::string text = "[update]\nver=3.0.0\nfsize=1\nfname=a\nloc=b\nsig=" +
                             std::string(256, '0');
    EXPECT_EQ(thrown_text<std::exception>([&] { tolvex_d::read_update_answer(text, "2.9.5", settings); }),
              "Error parsing remote version");
}

// A trailing slash on TMPDIR is dropped. A missing directory is neither created nor accepted, and
// TMPDIR is restored or unset at the end.
TEST(TempDir, HonoursTmpdirWithoutTrailingSlashAndRefusesBadOnes) {
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    const fs::path base = fs::temp_directory_path() / ("tvx_tmpdir_" + std::to_string(::getpid()));
    fs::create_directories(base);

    ::setenv("TMPDIR", (base.string() + "/").c_str(), 1);
    EXPECT_EQ(TfrmMain::temp_dir(), base.string());

    ::setenv("TMPDIR", (base / "missing").c_str(), 1);
    EXPECT_EQ(thrown_text<std::exception>([] { TfrmMain::temp_dir(); }), "Cannot create temp dir");
    EXPECT_FALSE(fs::exists(base / "missing"));

    // A path of 1024 characters and more does not fit the buffer.
    fs::path deep = base;
    // Appends 100-character components until the path reaches at least 1030 characters.
    while (deep.string().size() < 1030)
        deep /= std::string(100, 'd');
    fs::create_directories(deep);
    ::setenv("TMPDIR", deep.c_str(), 1);
    EXPECT_EQ(thrown_text<std::exception>([] { TfrmMain::temp_dir(); }), "Cannot create temp dir");

    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    fs::remove_all(base);
}

// Odd length and non-hex digits throw, and uppercase digits are accepted. Decoding "" leaves the
// vector empty even though it held {0xA0} before.
TEST(HexToBytes, Cases) {
    Bytes bytes;
    EXPECT_EQ(thrown_text<std::exception>([&] { tolvex_d::hex_to_bytes("abc", bytes); }), "Invalid string length");
    EXPECT_EQ(thrown_text<std::exception>([&] { tolvex_d::hex_to_bytes("zz", bytes); }), "Invalid hex character");
    EXPECT_EQ(thrown_text<std::exception>([&] { tolvex_d::hex_to_bytes("0g", bytes); }), "Invalid hex character");
    tolvex_d::hex_to_bytes("00ff", bytes);
    EXPECT_EQ(bytes, (Bytes{0x00, 0xFF}));
    tolvex_d::hex_to_bytes("A0", bytes);
    EXPECT_EQ(bytes, (Bytes{0xA0}));
    tolvex_d::hex_to_bytes("", bytes);
    EXPECT_TRUE(bytes.empty());
}

// Each alteration must make verification return false rather than throw. The alterations are a
// changed byte, a truncated file, one flipped signature bit, reversed byte order, a signature one
// byte short and another key. Only a missing file or a directory throws.
TEST_F(UpdateFiles, SignedFileVerifiesAndEveryAlterationIsRefused) {
    const Key& key = shared_key();
    const std::string content = "installer bytes\n" + std::string(40000, 'x');
    const std::string file = write("setup.bin", content);
    const Bytes sig = key.sign(content);
    const Bytes blob = key.blob();
    EXPECT_TRUE(tolvex_d::verify_signature(file, sig, blob));

    std::string changed = content;
    changed[20000] ^= 1;
    EXPECT_FALSE(tolvex_d::verify_signature(write("changed.bin", changed), sig, blob));
    EXPECT_FALSE(tolvex_d::verify_signature(write("cut.bin", content.substr(0, 16384)), sig, blob));

    Bytes flipped = sig;
    flipped[77] ^= 0x10;
    EXPECT_FALSE(tolvex_d::verify_signature(file, flipped, blob));
    EXPECT_FALSE(tolvex_d::verify_signature(file, Bytes(sig.rbegin(), sig.rend()), blob));
    EXPECT_FALSE(tolvex_d::verify_signature(file, Bytes(sig.begin(), sig.end() - 1), blob));

    const Key other;
    EXPECT_FALSE(tolvex_d::verify_signature(file, sig, other.blob()));

    EXPECT_EQ(thrown_text<std::exception>([&] { tolvex_d::verify_signature((dir / "none").string(), sig, blob); }),
              "Invalid file");
    EXPECT_EQ(thrown_text<std::exception>([&] { tolvex_d::verify_signature(dir.string(), sig, blob); }),
              "ReadFile failed");
}

// The layout written out byte by byte from a key's numbers: header, "RSA1",
// bit length and exponent little-endian, the modulus least significant byte
// first.
Bytes blob_by_hand(const Key& key, uint8_t alg_high = 0xA4) {
    // 20 header bytes plus a 128-byte modulus, so a 1024-bit key gives the 148 bytes the next test
    // asserts.
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key.pkey, OSSL_PKEY_PARAM_RSA_N, &n);
    Bytes modulus(128);
    BN_bn2lebinpad(n, modulus.data(), 128);
    BN_free(n);
    Bytes blob = {0x06, 0x02, 0x00, 0x00, 0x00, alg_high, 0x00, 0x00, // PUBLICKEYBLOB, RSA
                  0x52, 0x53, 0x41, 0x31,                             // "RSA1"
                  0x00, 0x04, 0x00, 0x00,                             // 1024 bits
                  0x01, 0x00, 0x01, 0x00};                            // exponent 65537
    blob.insert(blob.end(), modulus.begin(), modulus.end());
    return blob;
}

// The hand-built blob must equal OpenSSL's own export and verify, and 0x24 in the high algorithm
// byte is accepted as well as 0xA4. Every other change is refused with the import error text.
TEST_F(UpdateFiles, KeyBlobLayoutAndRefusedBlobs) {
    const Key& key = shared_key();
    const std::string content = "payload";
    const std::string file = write("p.bin", content);
    const Bytes sig = key.sign(content);

    const Bytes hand = blob_by_hand(key);
    ASSERT_EQ(hand.size(), 148u);
    EXPECT_EQ(hand, key.blob());
    EXPECT_TRUE(tolvex_d::verify_signature(file, sig, hand));
    EXPECT_TRUE(tolvex_d::verify_signature(file, sig, blob_by_hand(key, 0x24)));

    const auto refused = [&](Bytes blob, const char* what) {
        EXPECT_EQ(thrown_text<std::exception>([&] { tolvex_d::verify_signature(file, sig, blob); }), "CryptImportKey")
            << what;
    };
    Bytes b = hand;
    b[8] = 'X';
    refused(b, "magic");
    b = hand;
    // The bit length field reads 0x00,0x04, little-endian 1024. Setting byte 13 to 0x08 makes it
    // 0x0800, which is 2048.
    b[13] = 0x08;
    refused(b, "bit length 2048");
    b = hand;
    b[0] = 0x07;
    refused(b, "private blob type");
    b = hand;
    b[5] = 0x22;
    refused(b, "algorithm");
    refused(Bytes(hand.begin(), hand.end() - 1), "short");
    b = hand;
    b.push_back(0);
    refused(b, "long");
    refused({}, "empty");

    const Key big(2048);
    refused(big.blob(), "2048-bit key");
}

TEST_F(UpdateFiles, RandomBlobsAndSignaturesNeverVerify) {
    const std::string file = write("r.bin", "random target");
    const Bytes good = blob_by_hand(shared_key());
    // A fixed seed keeps the 300 rounds the same on each run.
    std::mt19937 random(12345);
    for (int i = 0; i < 300; ++i) {
        Bytes blob = good;
        Bytes sig(128);
        for (auto& b : sig)
            b = uint8_t(random());
        // Mostly well-formed headers, so the importer and the verifier are
        // both exercised; some fully random blobs.
        const std::size_t from = i % 3 == 0 ? 0 : 20;
        for (std::size_t j = from; j < blob.size(); ++j)
            blob[j] = uint8_t(random());
        if (i % 5 == 0)
            blob.resize(random() % 200);
        bool verified = false;
        const std::string error =
            thrown_text<std::exception>([&] { verified = tolvex_d::verify_signature(file, sig, blob); });
        EXPECT_FALSE(verified);
        // A random blob or signature may be rejected by the importer or simply not verify, but it
        // must never verify.
        EXPECT_TRUE(error == "no exception" || error == "CryptImportKey") << error;
    }
}

TEST_F(UpdateFiles, VerifyUpdateFileUsesTheRegisteredKey) {
    const Key& key = shared_key();
    const std::string content = "the update";
    const std::string file = write("u.bin", content);
    const std::string sig = hex_of(key.sign(content));
    ASSERT_EQ(sig.size(), 256u);

    // No key is registered yet, because every fixture's TearDown unregisters it, so verification
    // returns false instead of throwing.
    EXPECT_FALSE(TfrmMain::verify_update_file(file, sig));

    const std::string blob_hex = hex_of(key.blob());
    // 296 hex characters are the 148 blob bytes.
    ASSERT_EQ(blob_hex.size(), 296u);
    os_register_resource(tolvex_d::update_key_resource, blob_hex);
    EXPECT_TRUE(TfrmMain::verify_update_file(file, sig));
    std::string wrong = sig;
    // Changes the first hex digit to another valid digit, so decoding succeeds and only the
    // signature check fails.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_FALSE(TfrmMain::verify_update_file(file, wrong));
    // Dropping one character gives odd length, so the hex decoder throws before any verification.
    EXPECT_EQ(thrown_text<std::exception>([&] { TfrmMain::verify_update_file(file, sig.substr(1)); }),
              "Invalid string length");
}

TEST(UpdateKey, TheProgramsKeyIsAValidBlob) {
    tolvex_d::register_update_key();
    const auto key = os_find_resource(tolvex_d::update_key_resource);
    // Unregistering before the assertions leaves no key behind even when an assertion stops the
    // test.
    os_unregister_resource(tolvex_d::update_key_resource);
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(key->size(), 296u);
    Bytes blob;
    tolvex_d::hex_to_bytes(*key, blob);
    const unsigned char* in = blob.data();
    EVP_PKEY* pkey = b2i_PublicKey(&in, long(blob.size()));
    ASSERT_NE(pkey, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(pkey), 1024);
    EVP_PKEY_free(pkey);
}

} // namespace

}  // namespace tolvex_d_update_test
