// Encryption of the chip UID before it is stored in the factory record.
//
// When a library named UIDEncrypt that exports `uint32_t EncryptUID(uint32_t)` (C calling
// convention) lies beside the executable, it is loaded once at first use and does the
// work. Otherwise the built-in mapping is used, a fixed bijection of 32-bit values (so
// distinct chips never share an encrypted UID):
//     x ^= x >> 16;  x *= 0x7FEB352D;  x ^= x >> 15;  x *= 0x846CA68B;  x ^= x >> 16;
// (xor-shifts and multiplications by odd constants are each invertible modulo 2^32).
#pragma once

#include <cstdint>

// Safe to call from several download threads at once.
uint32_t EncryptUID(uint32_t uid);

// The built-in mapping, also when the library is present.
uint32_t builtInEncryptUid(uint32_t uid);
