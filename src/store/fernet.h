#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

// Fernet symmetric tokens (version 0x80): a 32-byte key, written as 44
// characters of URL-safe Base64, splits into a 16-byte HMAC-SHA256 signing key
// and a 16-byte AES-128-CBC encryption key. A token is the URL-safe Base64 of
//   0x80 | 8-byte big-endian time | 16-byte IV | ciphertext (PKCS7) | HMAC
// with the HMAC taken over everything before it. Any conforming
// implementation reads our tokens and we read theirs.
namespace kestrova::fernet {

// A fresh random key, as text. Throws std::runtime_error if the system's
// random source fails.
QByteArray generate_key();

// Whether `key` reads as a key: 32 bytes once decoded.
bool is_valid_key(const QByteArray& key);

// The token for `plaintext` under `key` (the text form), stamped with the
// current time and a random IV. Throws std::runtime_error for a malformed key
// or a failure of the crypto library.
QByteArray encrypt(const QByteArray& key, const QByteArray& plaintext);

// Same with the time and the 16-byte IV given, for reproducible tokens.
QByteArray encrypt_at(const QByteArray& key, const QByteArray& plaintext, std::uint64_t timestamp,
                      const QByteArray& iv);

// The plaintext of `token`, or nothing when the key is malformed or the token
// is not one this key made: bad Base64, too short, wrong version, wrong MAC,
// bad padding. The token's age is not checked. Never throws.
std::optional<QByteArray> decrypt(const QByteArray& key, const QByteArray& token);

// Base64 read the way the reference implementation reads keys and tokens
// (Python's base64.urlsafe_b64decode on bytes): the URL-safe and the standard
// alphabet alike; characters outside both, such as a trailing line feed, are
// skipped; the padding that completes a group ends the text, and low bits
// beyond the last byte are ignored. Nothing when a group is left incomplete.
std::optional<QByteArray> urlsafe_b64decode(const QByteArray& text);

} // namespace kestrova::fernet
