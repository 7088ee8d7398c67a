/*
 * Wraps OpenSSL's hashing, key derivation, authenticated encryption and X25519 in functions that
 * take and return raw bytes in strings. They share no state, so keys and nonces come from the
 * caller on each call. Failures of the library in hashing, derivation or sealing throw, while
 * input a peer may have sent (a sealed frame, a public key) gives an empty optional. Buffers
 * holding rejected plaintext or a half-made key go through Wipe before they are released.
 */
#include "tools/zelnet/link/LinkCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace zelnet::link {

namespace {

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Frees the context on every way out of SealAesGcm and OpenAesGcm, the throwing one included.
struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

}  // namespace

// The result is the 32 raw digest bytes, not hex, so it may contain NUL; the same goes for
// HmacSha256.
std::string Sha256(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string HmacSha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), Bytes(data), data.size(), out,
             &length) == nullptr) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string HkdfSha256(std::string_view secret, std::string_view salt, std::string_view info,
                       size_t length) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr) {
        throw std::runtime_error("HKDF is not available");
    }
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    // The context keeps its own reference to the algorithm, so ours can go at once, before the
    // null check below has a chance to return early.
    EVP_KDF_free(kdf);
    if (context == nullptr) {
        throw std::runtime_error("HKDF context failed");
    }
    // The size of 0 passed with this name below tells OpenSSL to measure it with strlen.
    char digest[] = "SHA256";
    // OpenSSL takes non-const pointers but only reads these.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(secret.data()),
                                          secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                          salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                          info.size()),
        OSSL_PARAM_construct_end(),
    };
    // The requested length is the size of this buffer. HKDF with SHA-256 yields at most 255 blocks
    // of 32 bytes, 8160 in all; a longer request makes the derive fail and the function throw.
    std::string out(length, '\0');
    const int ok =
        EVP_KDF_derive(context, reinterpret_cast<unsigned char*>(out.data()), out.size(), params);
    EVP_KDF_CTX_free(context);
    if (ok != 1) {
        throw std::runtime_error("HKDF failed");
    }
    return out;
}

bool EqualConstantTime(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must be compared
    // first. It goes through all of them instead of stopping at the first difference.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void Wipe(std::string& secret) {
    if (!secret.empty()) {
        // clear() alone would leave the bytes in the buffer, and a plain memset before it could be
        // optimised away; OPENSSL_cleanse is not.
        OPENSSL_cleanse(secret.data(), secret.size());
    }
    secret.clear();
}

std::string SealAesGcm(std::string_view key, std::string_view nonce, std::string_view aad,
                       std::string_view plaintext) {
    // Only the sizes are checked. The caller must never seal two frames with the same key and
    // nonce, as GCM loses both secrecy and authenticity then.
    if (key.size() != kKeyLength || nonce.size() != kNonceLength) {
        throw std::invalid_argument("AES-256-GCM needs a 32-byte key and a 12-byte nonce");
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    // One buffer takes both parts: 100 bytes of plaintext give 116, with the tag starting at
    // offset 100.
    std::string out(plaintext.size() + kTagLength, '\0');
    auto* cipher = reinterpret_cast<unsigned char*>(out.data());
    int length = 0;
    int total = 0;
    bool ok = context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, Bytes(key),
                                            Bytes(nonce)) == 1;
    // A null output pointer marks the data as additional: it goes into the tag and produces no
    // ciphertext.
    ok = ok && (aad.empty() || EVP_EncryptUpdate(context.get(), nullptr, &length, Bytes(aad),
                                                 static_cast<int>(aad.size())) == 1);
    ok = ok &&
         (plaintext.empty() || EVP_EncryptUpdate(context.get(), cipher, &length, Bytes(plaintext),
                                                 static_cast<int>(plaintext.size())) == 1);
    // With an empty plaintext `length` may still hold the size of `aad` from the call above, so it
    // can't serve as the ciphertext offset.
    total = plaintext.empty() ? 0 : length;
    ok = ok && EVP_EncryptFinal_ex(context.get(), cipher + total, &length) == 1;
    // The tag exists only once the final step has run, so this call must stay after it.
    ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagLength,
                                   cipher + plaintext.size()) == 1;
    if (!ok) {
        throw std::runtime_error("AES-256-GCM sealing failed");
    }
    return out;
}

std::optional<std::string> OpenAesGcm(std::string_view key, std::string_view nonce,
                                      std::string_view aad, std::string_view sealed) {
    // The minimum size also keeps the subtraction below from wrapping around.
    if (key.size() != kKeyLength || nonce.size() != kNonceLength || sealed.size() < kTagLength) {
        return std::nullopt;
    }
    // 116 sealed bytes hold 100 of text. Exactly 16 are a valid frame with no text, which opens to
    // an empty string rather than an empty optional.
    const size_t textLength = sealed.size() - kTagLength;
    CipherContext context(EVP_CIPHER_CTX_new());
    std::string out(textLength, '\0');
    auto* plain = reinterpret_cast<unsigned char*>(out.data());
    int length = 0;
    // A copy, because the control call that sets the tag takes a non-const pointer.
    std::string tag(sealed.substr(textLength));
    bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, Bytes(key),
                                            Bytes(nonce)) == 1;
    ok = ok && (aad.empty() || EVP_DecryptUpdate(context.get(), nullptr, &length, Bytes(aad),
                                                 static_cast<int>(aad.size())) == 1);
    ok = ok && (textLength == 0 || EVP_DecryptUpdate(context.get(), plain, &length, Bytes(sealed),
                                                     static_cast<int>(textLength)) == 1);
    // The expected tag has to be in place before the final step, which compares it with the
    // computed one.
    ok =
        ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag.data()) == 1;
    // The tag is checked here; nothing decrypted is handed out before it matched.
    ok = ok &&
         EVP_DecryptFinal_ex(context.get(), plain + (textLength == 0 ? 0 : length), &length) == 1;
    if (!ok) {
        // By now `out` may hold decrypted bytes that failed authentication.
        Wipe(out);
        return std::nullopt;
    }
    return out;
}

bool X25519KeyPair(std::string& privateKey, std::string& publicKey) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    if (key == nullptr) {
        return false;
    }
    privateKey.assign(kX25519Bytes, '\0');
    publicKey.assign(kX25519Bytes, '\0');
    // Both lengths go in as the room available and come back as the bytes written, hence the
    // second comparison after the export.
    size_t privateLength = kX25519Bytes;
    size_t publicLength = kX25519Bytes;
    const bool ok =
        EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char*>(privateKey.data()),
                                     &privateLength) == 1 &&
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(publicKey.data()),
                                    &publicLength) == 1 &&
        privateLength == kX25519Bytes && publicLength == kX25519Bytes;
    EVP_PKEY_free(key);
    // On failure neither output keeps a partial key: the private one is overwritten, and both end
    // up empty.
    if (!ok) {
        Wipe(privateKey);
        privateKey.clear();
        publicKey.clear();
    }
    return ok;
}

std::optional<std::string> X25519Shared(std::string_view privateKey, std::string_view peerPublic) {
    if (privateKey.size() != kX25519Bytes || peerPublic.size() != kX25519Bytes) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> own(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                     reinterpret_cast<const unsigned char*>(privateKey.data()),
                                     privateKey.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(peerPublic.data()),
                                    peerPublic.size()),
        &EVP_PKEY_free);
    // A null on either side means OpenSSL did not accept the raw bytes; the context below needs
    // `own` to be set.
    if (!own || !peer) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(own.get(), nullptr), &EVP_PKEY_CTX_free);
    std::string shared(kX25519Bytes, '\0');
    size_t length = shared.size();
    // OpenSSL refuses a low-order peer key (an all-zero result) in the derive itself.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(shared.data()), &length) !=
            1 ||
        length != kX25519Bytes) {
        Wipe(shared);
        return std::nullopt;
    }
    // Checked again here, so no OpenSSL build that skips it can hand out a key everyone knows.
    if (std::all_of(shared.begin(), shared.end(), [](char byte) { return byte == 0; })) {
        return std::nullopt;
    }
    // This is the bare X25519 output; no hashing or key derivation is applied to it here.
    return shared;
}

}  // namespace zelnet::link
