/*
 * Enciphers and deciphers a Timestamp as one 8-byte block of two-key triple DES in ECB mode
 * through OpenSSL, packing seconds and microseconds as little-endian 32-bit words. The cipher is
 * fetched once per process, and keyed contexts for the fixed key are built once per thread, so
 * each transform runs a single block without re-keying. The no-event helpers build on
 * decrypt_timestamp: the time that 0 deciphers to is cached and compared at millisecond
 * resolution.
 */
#include "utils/timestamp_transform.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

// 16 bytes: in two-key EDE the first eight and the last eight serve as the two DES keys.
constexpr std::array<uint8_t, 16> transform_key = {0x3e, 0x8b, 0x07, 0xa1, 0xd2, 0xc9, 0x6f, 0x54,
                                                   0xb0, 0xe7, 0x18, 0x3c, 0x5a, 0x2d, 0x9f, 0x60};

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }  // also cleanses it
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Looking the cipher up by name takes a process-wide lock in the library, so
// it is fetched once; contexts are per thread so no call waits for another.
const EVP_CIPHER* tdes2_cipher()
{
    static const EVP_CIPHER* const cipher = [] {
        // Falls back to the built-in cipher object when the fetch by name returns nothing.
        EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "DES-EDE-ECB", nullptr);
        return c ? static_cast<const EVP_CIPHER*>(c) : EVP_des_ede_ecb();
    }();
    return cipher;
}

// One whole block needs none of the buffering of EVP_CipherUpdate; the plain
// call goes straight to the cipher.
bool run_block(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out)
{
    // A result of zero or less counts as failure.
    return EVP_Cipher(ctx, out, in, 8) > 0;
}

CipherCtx keyed_context(const uint8_t* key, bool encrypt)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Padding is switched off so exactly one 8-byte block goes in and one comes out; a failure to
    // create or key the context throws.
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), tdes2_cipher(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        throw std::runtime_error("tdes2_ecb(): triple DES is not available");
    return ctx;
}

std::array<uint8_t, 8> block_of(const Timestamp& t)
{
    std::array<uint8_t, 8> b;
    // Each field is cast to uint32 so a negative value keeps its bit pattern; a seconds field of
    // 0x01020304 becomes bytes 04 03 02 01.
    const uint32_t words[2] = {static_cast<uint32_t>(t.sec()), static_cast<uint32_t>(t.usec())};
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i)
            b[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
    return b;
}

Timestamp timestamp_of(const std::array<uint8_t, 8>& b)
{
    uint32_t words[2] = {0, 0};
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i)
            words[w] |= static_cast<uint32_t>(b[4 * w + i]) << (8 * i);
    // The inverse of block_of: the words are reassembled little-endian and read back as signed.
    return Timestamp(static_cast<int32_t>(words[0]), static_cast<int32_t>(words[1]));
}

Timestamp transform(const Timestamp& t, bool encrypt)
{
    // The key schedules of the fixed key are built once per thread; ECB keeps
    // no state between blocks, so the contexts are reused as they stand.
    struct Contexts {
        CipherCtx enc, dec;
        Contexts()
        {
            // A local copy is keyed, then cleansed once both contexts hold their schedules.
            std::array<uint8_t, 16> key = transform_key;
            enc = keyed_context(key.data(), true);
            dec = keyed_context(key.data(), false);
            OPENSSL_cleanse(key.data(), key.size());
        }
    };
    thread_local const Contexts contexts;
    const std::array<uint8_t, 8> in = block_of(t);
    // Only the first 8 bytes of this buffer are taken as the result.
    std::array<uint8_t, 16> out{};
    if (!run_block(encrypt ? contexts.enc.get() : contexts.dec.get(), in.data(), out.data()))
        throw std::runtime_error("tdes2_ecb(): triple DES is not available");
    std::array<uint8_t, 8> result;
    std::memcpy(result.data(), out.data(), 8);
    return timestamp_of(result);
}

}  // namespace

namespace tvx_detail {

std::array<uint8_t, 8> tdes2_ecb(const std::array<uint8_t, 16>& key,
                                 const std::array<uint8_t, 8>& block, bool encrypt)
{
    // A fresh context for each call, keyed with the caller's key and freed on return.
    const CipherCtx ctx = keyed_context(key.data(), encrypt);
    std::array<uint8_t, 16> out{};
    if (!run_block(ctx.get(), block.data(), out.data()))
        throw std::runtime_error("tdes2_ecb(): triple DES is not available");
    std::array<uint8_t, 8> result;
    std::memcpy(result.data(), out.data(), 8);
    // The output buffer is cleansed after its block is copied out.
    OPENSSL_cleanse(out.data(), out.size());
    return result;
}

}  // namespace tvx_detail

Timestamp encrypt_timestamp(const Timestamp& t) { return transform(t, true); }

Timestamp decrypt_timestamp(const Timestamp& t) { return transform(t, false); }

Timestamp no_event_time()
{
    // Computed once, on first use.
    static const Timestamp none = decrypt_timestamp(Timestamp(0, 0));
    return none;
}

bool is_no_event_time(const Timestamp& deciphered)
{
    static const int64_t exact = no_event_time().msec_key();
    // The second form the header describes: the time given by parsing, with the same separator,
    // the seven-field "-" text that no_event_time prints with milliseconds.
    static const int64_t read_back = Timestamp(no_event_time().to_string("-", true), "-").msec_key();
    const int64_t key = deciphered.msec_key();
    return key == exact || key == read_back;
}

Timestamp deciphered_event_time(const Timestamp& enciphered)
{
    // Any zero second count, whatever its microseconds, is the event time 0, so it maps straight
    // to no_event_time without deciphering.
    return enciphered.sec() == 0 ? no_event_time() : decrypt_timestamp(enciphered);
}

bool has_event_time(const Timestamp& enciphered)
{
    return !is_no_event_time(deciphered_event_time(enciphered));
}
