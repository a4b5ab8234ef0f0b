// The signature of an update package: a small text envelope served beside the package (its
// address with ".sig" appended), checked against the public key the installed system carries
// ("update_key.pem" beside the executable, an Ed25519 key in PEM form).
//
// The envelope is exactly five lines, each ended by a single "\n", lower-case hexadecimal:
//   vantra-update-signature 2
//   key-id <16 hex digits: the first 8 bytes of the SHA-256 of the raw 32-byte public key>
//   version <the package's version as the update answer names it: 1 to kMaxVersionChars of
//           A-Z a-z 0-9 . _ ->
//   sha256 <64 hex digits: the SHA-256 of the package>
//   ed25519 <128 hex digits: the Ed25519 signature over the first four lines, "\n"s included>
// Anything else (envelope 1, which named no version, a blank, "\r", a trailing byte, more than
// kMaxEnvelopeBytes) is refused. scripts/sign-update makes it from the release's private key, which never
// enters the repository.
//
// Thread safety: the functions and a loaded UpdateKey may be used from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace vantra::update {

inline constexpr size_t kMaxEnvelopeBytes = 1024;
// As long as a version the update answer offers may be.
inline constexpr size_t kMaxVersionChars = 31;
inline constexpr char kKeyFileName[] = "update_key.pem";
// A key file is a few lines; anything larger is no key of ours.
inline constexpr int64_t kMaxKeyFileBytes = 4096;

// The whole text of a file only root (or, unless root_only, this user) may change: a regular
// file, not a link, of that owner, at most max_bytes long, that neither its group nor others
// may write. Nothing, with the reason, when it is missing (reason "missing") or refused.
std::optional<std::string> ReadProtectedFile(const std::string& path, bool root_only, int64_t max_bytes,
                                             std::string* reason);

using KeyId = std::array<uint8_t, 8>;
using Sha256Digest = std::array<uint8_t, 32>;

struct SignatureEnvelope {
  int version = 0;  // of the envelope's form
  KeyId key_id{};
  std::string package_version;
  Sha256Digest digest{};
  std::array<uint8_t, 64> signature{};
  std::string signed_text;  // the first four lines, as the signature covers them
};

// Parses an envelope strictly; nothing, with the reason for the log, when text is not one.
std::optional<SignatureEnvelope> ParseEnvelope(std::string_view text, std::string* reason);

// An installed Ed25519 public key.
class UpdateKey {
 public:
  // Reads the PEM key at path (ReadProtectedFile, root or this user, at most
  // kMaxKeyFileBytes). Nothing, with the reason, when it cannot be read or is no Ed25519 key.
  static std::optional<UpdateKey> Load(const std::string& path, std::string* reason);
  // The same from PEM text.
  static std::optional<UpdateKey> FromPem(std::string_view pem, std::string* reason);

  const KeyId& id() const { return id_; }

  // True when envelope names this key, carries digest and its signature verifies; else false
  // with the reason.
  bool Verify(const SignatureEnvelope& envelope, const Sha256Digest& digest, std::string* reason) const;

 private:
  std::shared_ptr<evp_pkey_st> key_;
  KeyId id_{};
};

}  // namespace vantra::update
