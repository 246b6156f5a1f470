#ifndef TVX_UTILS_TIMESTAMP_TRANSFORM_H
#define TVX_UTILS_TIMESTAMP_TRANSFORM_H

#include <array>
#include <cstdint>

#include "utils/timestamp.h"

// The fixed transform under which vehicle records carry an event timestamp:
// two-key triple DES (EDE) in ECB mode over (seconds, microseconds), each a
// 32-bit little-endian value.  The result is not a time; it is only ever
// transformed back.
Timestamp encrypt_timestamp(const Timestamp& t);
Timestamp decrypt_timestamp(const Timestamp& t);

namespace tvx_detail {
// One 8-byte block through two-key triple DES: E(K1) D(K2) E(K1) when
// `encrypt`, else D(K1) E(K2) D(K1).  Byte 0 is the block's most
// significant byte, as DES reads it.
std::array<uint8_t, 8> tdes2_ecb(const std::array<uint8_t, 16>& key,
                                 const std::array<uint8_t, 8>& block, bool encrypt);
}  // namespace tvx_detail

#endif
