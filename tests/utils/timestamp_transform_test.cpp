/*
 * Checks the 64-bit timestamp transform against the two-key triple-DES primitive underneath it.
 * The first two tests pin tdes2_ecb itself. One vector runs with equal key halves. The other
 * rebuilds EDE from three single-DES steps. The rest check that encrypt_timestamp packs seconds
 * and microseconds into one block and that decrypt_timestamp undoes it for any bit pattern. They
 * also check that the transform keeps no state between calls, even when eight threads call it at
 * once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>
#include <openssl/evp.h>

#include "utils/timestamp_transform.h"

namespace timestamp_transform_test {

namespace {

using Key = std::array<uint8_t, 16>;
using Block = std::array<uint8_t, 8>;

// FIPS 46 worked example: with K1 = K2 the EDE construction is single DES.
TEST(TripleDes, DegeneratesToThePublishedSingleDesVector)
{
    // Both 8-byte halves are the same, so the EDE result must match the single-DES vector.
    const Key key = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1,
                     0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const Block plain = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const Block cipher = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    EXPECT_EQ(tvx_detail::tdes2_ecb(key, plain, true), cipher);
    // Decrypting with the same key must give back the plaintext.
    EXPECT_EQ(tvx_detail::tdes2_ecb(key, cipher, false), plain);
}

// The two-key form must equal three single-DES steps: E(K1), D(K2), E(K1).
TEST(TripleDes, TwoKeyIsEncryptDecryptEncrypt)
{
    const Key key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                     0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01};
    const Block plain = {'T', 'h', 'e', ' ', 'q', 'u', 'f', 'c'};
    // Repeats the 8 key bytes at k into both halves of a 16-byte key, so tdes2_ecb acts as one
    // single-DES step under that key; enc picks the direction.
    const auto des = [](const uint8_t* k, const Block& in, int enc) {
        Key kk{};
        std::copy(k, k + 8, kk.begin());
        std::copy(k, k + 8, kk.begin() + 8);  // K1 = K2: single DES
        return tvx_detail::tdes2_ecb(kk, in, enc != 0);
    };
    // Innermost first: encrypt under the first 8 bytes, decrypt under bytes 8 to 15, then encrypt
    // under the first 8 again.
    const Block step = des(key.data(), des(key.data() + 8, des(key.data(), plain, 1), 0), 1);
    EXPECT_EQ(tvx_detail::tdes2_ecb(key, plain, true), step);
}

TEST(TimestampTransform, BlockIsSecondsThenMicrosecondsLittleEndian)
{
    // The same block run through the library directly, built byte by byte.
    const Timestamp t(0x01020304, 0x0A0B0C0D);
    const Key key = {0x3e, 0x8b, 0x07, 0xa1, 0xd2, 0xc9, 0x6f, 0x54,
                     0xb0, 0xe7, 0x18, 0x3c, 0x5a, 0x2d, 0x9f, 0x60};
    // Seconds 0x01020304 become bytes 04 03 02 01 and microseconds 0x0A0B0C0D become 0D 0C 0B 0A,
    // low byte first.
    const Block block = {0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A};
    const Block out = tvx_detail::tdes2_ecb(key, block, true);
    const Timestamp e = encrypt_timestamp(t);
    // The first four output bytes, read back little-endian, must be the encrypted seconds. The
    // last four must be the encrypted microseconds. This holds only if encrypt_timestamp uses the
    // key above.
    EXPECT_EQ(static_cast<uint32_t>(e.sec()),
              uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | uint32_t(out[3]) << 24);
    EXPECT_EQ(static_cast<uint32_t>(e.usec()),
              uint32_t(out[4]) | uint32_t(out[5]) << 8 | uint32_t(out[6]) << 16 | uint32_t(out[7]) << 24);
}

TEST(TimestampTransform, InverseForEveryBitPattern)
{
    // The cases include negative and out-of-range microseconds and the int extremes, so these
    // fields must be carried as raw bits and never normalised.
    const Timestamp cases[] = {Timestamp(0, 0), Timestamp(1274103907, 123000),
                               Timestamp(-5, -999999), Timestamp(7, 1000000),
                               Timestamp(INT_MIN, INT_MAX), Timestamp(-1, -1)};
    for (const Timestamp& t : cases) {
        const Timestamp e = encrypt_timestamp(t);
        EXPECT_NE(e, t);
        EXPECT_EQ(decrypt_timestamp(e), t);
        // The other order must also be the identity, so decrypt_timestamp is a full inverse and
        // not only a left inverse.
        EXPECT_EQ(encrypt_timestamp(decrypt_timestamp(t)), t);
        EXPECT_EQ(encrypt_timestamp(t), e);  // no state between calls
    }
}

// Each thread keeps its own keyed contexts: threads interleaving calls in
// both directions get exactly the single-block results.
TEST(TimestampTransform, ThreadsGetTheSameBitsAsTheSingleBlockCipher)
{
    const Key key = {0x3e, 0x8b, 0x07, 0xa1, 0xd2, 0xc9, 0x6f, 0x54,
                     0xb0, 0xe7, 0x18, 0x3c, 0x5a, 0x2d, 0x9f, 0x60};
    // Rebuilds the expected result without the timestamp API: it packs both fields little-endian,
    // runs one block through tdes2_ecb, and unpacks the two words as signed ints.
    const auto expected = [&key](const Timestamp& t, bool encrypt) {
        Block b;
        for (int i = 0; i < 4; ++i) {
            b[i] = static_cast<uint8_t>(static_cast<uint32_t>(t.sec()) >> (8 * i));
            b[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(t.usec()) >> (8 * i));
        }
        const Block o = tvx_detail::tdes2_ecb(key, b, encrypt);
        const auto word = [&o](int w) {
            return static_cast<int32_t>(uint32_t(o[4 * w]) | uint32_t(o[4 * w + 1]) << 8 |
                                        uint32_t(o[4 * w + 2]) << 16 | uint32_t(o[4 * w + 3]) << 24);
        };
        return Timestamp(word(0), word(1));
    };
    // Atomic because all eight threads may bump it at once. The one check runs after join.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < 300; ++i) {
                // Each thread gets its own seconds range, and the microseconds stay below 1000000.
                const Timestamp t(1274103907 + k * 1000 + i, (i * 7919) % 1000000);
                // Odd and even threads alternate in opposite phase, so at any step some threads
                // encrypt while others decrypt.
                const bool encrypt = (i + k) % 2 == 0;
                const Timestamp got = encrypt ? encrypt_timestamp(t) : decrypt_timestamp(t);
                if (got != expected(t, encrypt))
                    ++wrong;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

}  // namespace timestamp_transform_test
