#pragma once

// The primitives a link between two helpers is built from: HKDF-SHA256 and HMAC-SHA256 to derive
// and prove keys from the group's secret, AES-256-GCM to seal every frame after the handshake,
// and a comparison whose time does not depend on where two proofs differ. All of it is OpenSSL's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelnet::link {

inline constexpr size_t kKeyLength = 32;
inline constexpr size_t kTagLength = 16;
inline constexpr size_t kNonceLength = 12;

std::string Sha256(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);
// Extract-and-expand with `salt`, `info` naming what the key is for.
std::string HkdfSha256(std::string_view secret, std::string_view salt, std::string_view info,
                       size_t length);
// Equal length and content; the time depends only on the lengths, which are public.
bool EqualConstantTime(std::string_view a, std::string_view b);
// Overwrites a key or a secret before its memory goes back.
void Wipe(std::string& secret);

// An ephemeral X25519 key pair (32-byte raw keys) for one link; false when OpenSSL fails.
inline constexpr size_t kX25519Bytes = 32;
bool X25519KeyPair(std::string& privateKey, std::string& publicKey);
// The shared secret of our private key and the peer's public key; empty for a key that gives
// none (the wrong size, or a low-order point whose result is all zero).
std::optional<std::string> X25519Shared(std::string_view privateKey, std::string_view peerPublic);

// The ciphertext followed by its 16-byte tag; `aad` is authenticated, not encrypted.
std::string SealAesGcm(std::string_view key, std::string_view nonce, std::string_view aad,
                       std::string_view plaintext);
// Empty when the tag does not match (an altered frame, a wrong key or nonce).
std::optional<std::string> OpenAesGcm(std::string_view key, std::string_view nonce,
                                      std::string_view aad, std::string_view sealed);

}  // namespace zelnet::link
