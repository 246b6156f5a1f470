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

// A vehicle without an event carries the event time 0 enciphered, which
// vehicle files hold deciphered (no_event_time): a time whose microseconds
// lie beyond a second, so that its text reads back as another time.
// is_no_event_time tells, to the millisecond, whether a deciphered time read
// from a vehicle text stands for it: the time itself (its microseconds carried
// into the seconds), or what its text gives when read (as files written from
// such a reading hold it).  has_event_time decides it for an enciphered time.
// deciphered_event_time deciphers a record's event time, taking any time of
// 0 seconds (whatever its microseconds, which a serialised vehicle can carry)
// for the event time 0: writers that decipher it ask what has_event_time asks.
Timestamp no_event_time();
bool is_no_event_time(const Timestamp& deciphered);
Timestamp deciphered_event_time(const Timestamp& enciphered);
bool has_event_time(const Timestamp& enciphered);

namespace tvx_detail {
// One 8-byte block through two-key triple DES: E(K1) D(K2) E(K1) when
// `encrypt`, else D(K1) E(K2) D(K1).  Byte 0 is the block's most
// significant byte, as DES reads it.
std::array<uint8_t, 8> tdes2_ecb(const std::array<uint8_t, 16>& key,
                                 const std::array<uint8_t, 8>& block, bool encrypt);
}  // namespace tvx_detail

#endif
