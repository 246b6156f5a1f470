/*
 * Checks an installer file's RSA signature with OpenSSL. verify_signature checks and imports the
 * public-key blob, starts a SHA-256 verify context, and streams the file into it through hash_file
 * in 16 KiB reads. It then verifies the byte-reversed 128-byte signature. A malformed key, an
 * unreadable file or a library failure throws runtime_error. A signature of the wrong length, or
 * one that does not match, returns false.
 */
#include "src/tolvex_d_crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace tolvex_d {

namespace {

constexpr std::size_t key_blob_size = 148;
// A 1024-bit RSA signature is 128 bytes long.
constexpr std::size_t signature_size = 128;
constexpr std::size_t chunk_size = 16384;

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    throw std::runtime_error("Invalid hex character");
}

// Reads four bytes least significant first, so 00 04 00 00 gives 1024.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Pkey_free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct Md_ctx_free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class File {
public:
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Only the exact public-key blob of a 1024-bit RSA key is taken: the
// importer would accept other sizes and forms the server never signs for.
std::unique_ptr<EVP_PKEY, Pkey_free> import_key(const std::vector<uint8_t>& blob)
{
    const auto fail = [] { return std::runtime_error("CryptImportKey"); };
    if (blob.size() != key_blob_size)
        throw fail();
    const uint8_t* b = blob.data();
    const uint32_t algorithm = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 |
                               uint32_t(b[7]) << 24;
    // Every header field is checked before OpenSSL sees the blob, and any mismatch throws the same
    // error as a failed import.
    if (b[0] != 0x06 || b[1] != 0x02 || b[2] != 0 || b[3] != 0 ||
        (algorithm != 0xA400 && algorithm != 0x2400) || le32(b + 8) != 0x31415352 ||
        le32(b + 12) != 1024)
        throw fail();
    const unsigned char* in = blob.data();
    std::unique_ptr<EVP_PKEY, Pkey_free> key(b2i_PublicKey(&in, long(blob.size())));
    // The failed decode leaves entries in OpenSSL's error queue, and they are cleared here before
    // the throw.
    if (!key)
        ERR_clear_error();
    // A blob that decodes is still refused unless it yields an RSA key of exactly 1024 bits.
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA") || EVP_PKEY_get_bits(key.get()) != 1024)
        throw fail();
    return key;
}

} // namespace

void hex_to_bytes(const std::string& hex, std::vector<uint8_t>& bytes)
{
    // An odd length throws before bytes is touched. A bad digit throws partway through, after
    // bytes has been cleared and partly refilled. "0aFf" gives 0x0A, 0xFF.
    if (hex.size() % 2 != 0)
        throw std::runtime_error("Invalid string length");
    bytes.clear();
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(uint8_t(hex_digit(hex[i]) << 4 | hex_digit(hex[i + 1])));
}

void hash_file(const std::string& path, EVP_MD_CTX* digest)
{
    const File file(path);
    if (file.fd() < 0)
        throw std::runtime_error("Invalid file");
    ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[chunk_size]);
    for (;;) {
        const ssize_t got = ::read(file.fd(), buffer.get(), chunk_size);
        // A read interrupted by a signal is retried, and any other read error throws.
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("ReadFile failed");
        }
        // End of file ends the loop, so an empty file adds nothing to the digest.
        if (got == 0)
            return;
        if (EVP_DigestVerifyUpdate(digest, buffer.get(), std::size_t(got)) != 1)
            throw std::runtime_error("CryptHashData failed");
    }
}

bool verify_signature(const std::string& path, const std::vector<uint8_t>& signature,
                      const std::vector<uint8_t>& key_blob)
{
    const EVP_MD* sha256 = EVP_sha256();
    std::unique_ptr<EVP_MD_CTX, Md_ctx_free> context(EVP_MD_CTX_new());
    if (!sha256 || !context)
        throw std::runtime_error("CryptAcquireContext");
    const auto key = import_key(key_blob);
    // The key is imported and checked first, so a bad key throws without reading the file.
    if (EVP_DigestVerifyInit(context.get(), nullptr, sha256, nullptr, key.get()) != 1)
        throw std::runtime_error("CryptCreateHash");
    hash_file(path, context.get());
    // A signature of the wrong length gives false rather than an exception, but only after the
    // whole file has been hashed.
    if (signature.size() != signature_size)
        return false;
    // Stored least significant byte first; the verifier wants it the other way.
    std::vector<uint8_t> big_endian(signature.rbegin(), signature.rend());
    const bool valid =
        EVP_DigestVerifyFinal(context.get(), big_endian.data(), big_endian.size()) == 1;
    // A refused signature leaves reasons queued that no later call should see.
    ERR_clear_error();
    return valid;
}

} // namespace tolvex_d
