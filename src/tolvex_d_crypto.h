#pragma once
// Signature check of downloaded installers: RSA-1024 over SHA-256, with the
// key as a 148-byte public-key blob and the signature least significant byte
// first, the forms the update server signs for.

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/types.h>

namespace tolvex_d {

// Pairs of hex digits, high nibble first.
void hex_to_bytes(const std::string& hex, std::vector<uint8_t>& bytes);
// Adds the whole file to `digest`, an initialised digest context.
void hash_file(const std::string& path, EVP_MD_CTX* digest);
// True only when `signature` is a valid signature of the file under `key_blob`.
bool verify_signature(const std::string& path, const std::vector<uint8_t>& signature,
                      const std::vector<uint8_t>& key_blob);

} // namespace tolvex_d
