#include "utils/timestamp_transform.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

constexpr std::array<uint8_t, 16> transform_key = {0x3e, 0x8b, 0x07, 0xa1, 0xd2, 0xc9, 0x6f, 0x54,
                                                   0xb0, 0xe7, 0x18, 0x3c, 0x5a, 0x2d, 0x9f, 0x60};

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }  // also cleanses it
};

std::array<uint8_t, 8> block_of(const Timestamp& t)
{
    std::array<uint8_t, 8> b;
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
    return Timestamp(static_cast<int32_t>(words[0]), static_cast<int32_t>(words[1]));
}

Timestamp transform(const Timestamp& t, bool encrypt)
{
    std::array<uint8_t, 16> key = transform_key;
    const auto out = tvx_detail::tdes2_ecb(key, block_of(t), encrypt);
    OPENSSL_cleanse(key.data(), key.size());
    return timestamp_of(out);
}

}  // namespace

namespace tvx_detail {

std::array<uint8_t, 8> tdes2_ecb(const std::array<uint8_t, 16>& key,
                                 const std::array<uint8_t, 8>& block, bool encrypt)
{
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    std::array<uint8_t, 16> out{};
    int len = 0;
    const bool ok = ctx &&
                    EVP_CipherInit_ex(ctx.get(), EVP_des_ede_ecb(), nullptr, key.data(), nullptr,
                                      encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                    EVP_CipherUpdate(ctx.get(), out.data(), &len, block.data(), 8) == 1 && len == 8;
    if (!ok)
        throw std::runtime_error("tdes2_ecb(): triple DES is not available");
    std::array<uint8_t, 8> result;
    std::memcpy(result.data(), out.data(), 8);
    OPENSSL_cleanse(out.data(), out.size());
    return result;
}

}  // namespace tvx_detail

Timestamp encrypt_timestamp(const Timestamp& t) { return transform(t, true); }

Timestamp decrypt_timestamp(const Timestamp& t) { return transform(t, false); }
