/*
 * Makes and reads Fernet tokens with OpenSSL. encrypt draws a random IV and the current time and
 * hands them to encrypt_at. encrypt_at splits the key into Keys, encrypts with AES-128-CBC, puts
 * the header before the ciphertext, appends an HMAC over both and Base64-encodes the result.
 * decrypt decodes the key and the token, checks the size and the version, and verifies the MAC
 * before it decrypts anything. Key halves live only in Keys objects, which wipe themselves on
 * leaving scope; no state is shared between calls.
 */
#include "store/fernet.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace kestrova::fernet {

namespace {

constexpr unsigned char VERSION = 0x80;
constexpr int KEY_BYTES = 32;
constexpr int HALF_KEY = 16;
constexpr int BLOCK = 16;
// 1 + 8 + 16 = 25 bytes come before the ciphertext, so the IV starts at offset 9 and the
// ciphertext at offset 25.
constexpr int HEADER = 1 + 8 + BLOCK; // version, time, IV
constexpr int MAC_BYTES = 32;

// The two halves of a decoded key, wiped when they go out of scope.
struct Keys
{
    unsigned char signing[HALF_KEY];
    unsigned char encryption[HALF_KEY];
    ~Keys() { OPENSSL_cleanse(this, sizeof *this); }
};

// Fills `out` only when the key decodes to exactly 32 bytes (31 or 33 give false). The first 16
// bytes become the signing key and the last 16 the encryption key.
bool decode_key(const QByteArray& key, Keys& out)
{
    std::optional<QByteArray> raw = urlsafe_b64decode(key);
    if (!raw || raw->size() != KEY_BYTES)
        return false;
    std::memcpy(out.signing, raw->constData(), HALF_KEY);
    std::memcpy(out.encryption, raw->constData() + HALF_KEY, HALF_KEY);
    // The decoded copy still holds the whole key, so it is wiped before its buffer is freed.
    OPENSSL_cleanse(raw->data(), std::size_t(raw->size()));
    return true;
}

QByteArray urlsafe_b64encode(const QByteArray& raw)
{
    // Qt keeps the "=" padding here, so 32 key bytes become 44 characters.
    return raw.toBase64(QByteArray::Base64UrlEncoding);
}

// Both alphabets map onto the same values: '-' and '+' are 62, '_' and '/' are 63. A result of -1
// makes the caller skip the character.
int b64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-' || c == '+')
        return 62;
    if (c == '_' || c == '/')
        return 63;
    return -1;
}

struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MacFree
{
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree
{
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Writes exactly 32 bytes to `out`. It fails when HMAC cannot be fetched, when any step fails, or
// when a length other than 32 is written.
bool hmac_sha256(const unsigned char* key, const unsigned char* data, std::size_t size, unsigned char* out)
{
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac)
        return false;
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx)
        return false;
    // OSSL_PARAM_construct_utf8_string takes a writable char*, hence an array rather than a
    // literal; size 0 lets the library measure it.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    std::size_t written = 0;
    return EVP_MAC_init(ctx.get(), key, HALF_KEY, params) == 1 && EVP_MAC_update(ctx.get(), data, size) == 1 &&
           EVP_MAC_final(ctx.get(), out, &written, MAC_BYTES) == 1 && written == MAC_BYTES;
}

} // namespace

std::optional<QByteArray> urlsafe_b64decode(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    int quad = 0; // position in the current group of four characters
    int pads = 0; // "=" seen since the last character of the alphabet
    unsigned left = 0;
    for (const char ch : text) {
        // "QQ==" traced: Q is 16, so the second Q emits 16<<2 | 16>>4 = 65 and sets quad to 2. The
        // two "=" then make pads 2, and 2 + 2 reaches 4, so "A" is returned. Padding met at quad 0
        // or 1 is skipped without being counted.
        if (ch == '=') {
            // Padding that completes a group ends the text; anything after it is not read.
            if (quad >= 2 && quad + ++pads >= 4)
                return out;
            continue;
        }
        const int v = b64_value(ch);
        if (v < 0)
            continue; // outside the alphabet: skipped, as the reference does
        pads = 0;
        // Each character carries 6 bits. Cases 1 to 3 each emit a byte from the leftover bits plus
        // the new ones, so four characters make three bytes.
        switch (quad) {
        case 0:
            left = unsigned(v);
            break;
        case 1:
            out += char(left << 2 | unsigned(v) >> 4);
            left = unsigned(v) & 0x0F;
            break;
        case 2:
            out += char(left << 4 | unsigned(v) >> 2);
            left = unsigned(v) & 0x03;
            break;
        case 3:
            out += char(left << 6 | unsigned(v));
            break;
        }
        quad = (quad + 1) % 4;
    }
    // A group cut short without its padding: the text was truncated.
    if (quad != 0)
        return std::nullopt;
    // Empty input, or input with no alphabet characters, gives an empty array, not nothing.
    return out;
}

bool is_valid_key(const QByteArray& key)
{
    Keys keys;
    return decode_key(key, keys);
}

QByteArray generate_key()
{
    unsigned char raw[KEY_BYTES];
    if (RAND_bytes(raw, KEY_BYTES) != 1)
        throw std::runtime_error("no random bytes for a key");
    QByteArray key = urlsafe_b64encode(QByteArray(reinterpret_cast<const char*>(raw), KEY_BYTES));
    OPENSSL_cleanse(raw, sizeof raw);
    return key;
}

QByteArray encrypt(const QByteArray& key, const QByteArray& plaintext)
{
    unsigned char iv[BLOCK];
    if (RAND_bytes(iv, BLOCK) != 1)
        throw std::runtime_error("no random bytes for an IV");
    return encrypt_at(key, plaintext, std::uint64_t(std::time(nullptr)),
                      QByteArray(reinterpret_cast<const char*>(iv), BLOCK));
}

QByteArray encrypt_at(const QByteArray& key, const QByteArray& plaintext, std::uint64_t timestamp, const QByteArray& iv)
{
    Keys keys;
    if (!decode_key(key, keys))
        throw std::runtime_error("malformed Fernet key");
    if (iv.size() != BLOCK)
        throw std::runtime_error("a Fernet IV has 16 bytes");

    // The library may write up to one block more than it is given.
    QByteArray cipher(plaintext.size() + BLOCK, '\0');
    auto* c = reinterpret_cast<unsigned char*>(cipher.data());
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len1 = 0;
    int len2 = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keys.encryption,
                           reinterpret_cast<const unsigned char*>(iv.constData())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), c, &len1, reinterpret_cast<const unsigned char*>(plaintext.constData()),
                          plaintext.size()) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), c + len1, &len2) != 1)
        throw std::runtime_error("encryption failed");

    QByteArray data;
    data.reserve(HEADER + len1 + len2 + MAC_BYTES);
    data += char(VERSION);
    // i = 0 shifts by 56, so the most significant byte of the time comes first.
    for (int i = 0; i < 8; ++i)
        data += char(static_cast<unsigned char>(timestamp >> (56 - 8 * i)));
    data += iv;
    data.append(cipher.constData(), len1 + len2);

    unsigned char mac[MAC_BYTES];
    // The MAC covers the 25-byte header as well as the ciphertext.
    if (!hmac_sha256(keys.signing, reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size()),
                     mac))
        throw std::runtime_error("signing failed");
    data.append(reinterpret_cast<const char*>(mac), MAC_BYTES);
    return urlsafe_b64encode(data);
}

std::optional<QByteArray> decrypt(const QByteArray& key, const QByteArray& token)
{
    Keys keys;
    if (!decode_key(key, keys))
        return std::nullopt;
    const std::optional<QByteArray> decoded = urlsafe_b64decode(token);
    if (!decoded)
        return std::nullopt;
    const QByteArray& data = *decoded;
    // A 73-byte decoded token gives 73 - 25 - 32 = 16, one block. Shorter tokens give less than 16
    // or a negative size and are refused, so p[0] and the offsets below stay inside the data.
    const int cipher_size = data.size() - HEADER - MAC_BYTES;
    if (cipher_size < BLOCK || cipher_size % BLOCK != 0)
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    if (p[0] != VERSION)
        return std::nullopt;

    unsigned char mac[MAC_BYTES];
    const std::size_t signed_size = std::size_t(HEADER + cipher_size);
    // The MAC is checked before decryption. CRYPTO_memcmp takes the same time wherever the bytes
    // differ.
    if (!hmac_sha256(keys.signing, p, signed_size, mac) || CRYPTO_memcmp(mac, p + signed_size, MAC_BYTES) != 0)
        return std::nullopt;

    QByteArray plain(cipher_size + BLOCK, '\0'); // room for what the library may write
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len1 = 0;
    int len2 = 0;
    // p + 9 is the IV, after the version byte and the 8 time bytes. The time itself is never read.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keys.encryption, p + 9) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &len1, p + HEADER, cipher_size) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + len1, &len2) != 1) // checks the PKCS7 padding
        return std::nullopt;
    // Drops the padding bytes and the spare block.
    plain.truncate(len1 + len2);
    return plain;
}

} // namespace kestrova::fernet
