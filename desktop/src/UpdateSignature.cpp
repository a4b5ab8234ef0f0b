/*
 * Reads the installed Ed25519 key and a signature envelope, and checks the one against the other.
 * ParseEnvelope takes the lines off the front of the text in their fixed order and keeps the bytes
 * before the ed25519 line as signed_text; UpdateKey::Verify later checks the signature over
 * exactly those bytes. UpdateKey::Load gets the key's text through ReadProtectedFile and hands it
 * to FromPem, which also works out the key's id. A failure comes back as false or nothing, with
 * its reason in the caller's string.
 */
#include "UpdateSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>

#include "platform/os/safe_file.h"

namespace vantra::update {

namespace {

constexpr std::string_view kVersionLine = "vantra-update-signature 2\n";
constexpr std::string_view kPackageVersionLabel = "version ";
// Tested before kVersionLine, so an envelope with another number is reported as an unknown version
// and not as no envelope.
constexpr std::string_view kMagic = "vantra-update-signature ";

// Upper-case digits give -1 like any other character, so a byte has one spelling only.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes "<label> <2*N lower-case hex digits>\n" from the front of text into out.
template <size_t N>
bool TakeHexLine(std::string_view* text, std::string_view label, std::array<uint8_t, N>* out) {
  // Label, blank, two digits a byte and the newline: "key-id" with 8 bytes takes 6 + 1 + 16 + 1 =
  // 24 characters.
  const size_t length = label.size() + 1 + 2 * N + 1;
  if (text->size() < length || text->substr(0, label.size()) != label || (*text)[label.size()] != ' ' ||
      (*text)[length - 1] != '\n') {
    return false;
  }
  const std::string_view hex = text->substr(label.size() + 1, 2 * N);
  for (size_t i = 0; i < N; ++i) {
    const int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*out)[i] = static_cast<uint8_t>(high << 4 | low);
  }
  text->remove_prefix(length);
  return true;
}

bool IsVersionChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-';
}

// Takes "version <text>\n" from the front of text into out.
bool TakeVersionLine(std::string_view* text, std::string* out) {
  if (text->substr(0, kPackageVersionLabel.size()) != kPackageVersionLabel) return false;
  const std::string_view rest = text->substr(kPackageVersionLabel.size());
  // Counts to one past the limit at most: a 32-character version stops at n = 32 and is refused,
  // while 31 characters pass if "\n" follows.
  size_t n = 0;
  while (n < rest.size() && n <= kMaxVersionChars && IsVersionChar(rest[n])) ++n;
  if (n == 0 || n > kMaxVersionChars || n >= rest.size() || rest[n] != '\n') return false;
  out->assign(rest.substr(0, n));
  text->remove_prefix(kPackageVersionLabel.size() + n + 1);
  return true;
}

bool Fail(std::string* reason, const char* text) {
  if (reason != nullptr) *reason = text;
  return false;
}

std::nullopt_t Refuse(std::string* reason, const char* text) {
  Fail(reason, text);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadProtectedFile(const std::string& path, bool root_only, int64_t max_bytes,
                                             std::string* reason) {
  os::SafeFile file = os::OpenRegularFile(path, O_RDONLY, root_only ? os::FileOwner::kRoot : os::FileOwner::kSelfOrRoot,
                                          0, max_bytes);
  if (!file) return Refuse(reason, file.error == ENOENT ? "missing" : file.reason.c_str());
  struct stat st {};
  std::optional<std::string> text;
  // The mode is taken from the open descriptor, so it belongs to the file that is read even if the
  // path names another one by now.
  if (fstat(file.fd, &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    Fail(reason, "others may write it");
  } else {
    text.emplace();
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(file.fd, buffer, sizeof buffer)) > 0 && text->size() <= static_cast<size_t>(max_bytes)) {
      text->append(buffer, static_cast<size_t>(n));
    }
    // n is 0 only at the end of the file; a read error leaves -1 and a stop by the size condition
    // a positive count, and both discard the text gathered so far.
    if (n != 0) text = Refuse(reason, "it cannot be read whole");
  }
  close(file.fd);
  return text;
}

std::optional<SignatureEnvelope> ParseEnvelope(std::string_view text, std::string* reason) {
  if (text.size() > kMaxEnvelopeBytes) return Refuse(reason, "the signature is over its size limit");
  if (text.substr(0, kMagic.size()) != kMagic) return Refuse(reason, "no signature envelope");
  if (text.substr(0, kVersionLine.size()) != kVersionLine) return Refuse(reason, "an unknown signature envelope version");
  SignatureEnvelope envelope;
  envelope.version = 2;
  std::string_view rest = text.substr(kVersionLine.size());
  if (!TakeHexLine(&rest, "key-id", &envelope.key_id) || !TakeVersionLine(&rest, &envelope.package_version) ||
      !TakeHexLine(&rest, "sha256", &envelope.digest)) {
    return Refuse(reason, "a malformed signature envelope");
  }
  // rest now starts at the ed25519 line. With a 5-character version the whole text has 273 bytes
  // and rest 137, so the first 136 are what was signed.
  envelope.signed_text = std::string(text.substr(0, text.size() - rest.size()));
  if (!TakeHexLine(&rest, "ed25519", &envelope.signature) || !rest.empty()) {
    return Refuse(reason, "a malformed signature envelope");
  }
  return envelope;
}

std::optional<UpdateKey> UpdateKey::Load(const std::string& path, std::string* reason) {
  const std::optional<std::string> pem = ReadProtectedFile(path, /*root_only=*/false, kMaxKeyFileBytes, reason);
  if (!pem) {
    if (reason != nullptr) *reason = "the key " + path + ": " + *reason;
    return std::nullopt;
  }
  return FromPem(*pem, reason);
}

std::optional<UpdateKey> UpdateKey::FromPem(std::string_view pem, std::string* reason) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return Refuse(reason, "out of memory");
  EVP_PKEY* raw = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (raw == nullptr) return Refuse(reason, "no public key in PEM form");
  UpdateKey key;
  // From here the shared pointer owns the key, so the returns below free it, and copies of an
  // UpdateKey share it.
  key.key_.reset(raw, EVP_PKEY_free);
  uint8_t public_key[32];
  size_t length = sizeof public_key;
  if (!EVP_PKEY_is_a(raw, "ED25519") || EVP_PKEY_get_raw_public_key(raw, public_key, &length) != 1 ||
      length != sizeof public_key) {
    return Refuse(reason, "the public key is no Ed25519 key");
  }
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_Digest(public_key, length, digest, &digest_length, EVP_sha256(), nullptr) != 1) {
    return Refuse(reason, "the key's digest failed");
  }
  std::copy_n(digest, key.id_.size(), key.id_.begin());
  return key;
}

bool UpdateKey::Verify(const SignatureEnvelope& envelope, const Sha256Digest& digest, std::string* reason) const {
  if (envelope.key_id != id_) return Fail(reason, "the signature is made with another key");
  // The signature covers only the envelope's text; this comparison is what ties it to the package
  // that was hashed.
  if (envelope.digest != digest) return Fail(reason, "the signature is over another package");
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return Fail(reason, "out of memory");
  // Ed25519 does its own hashing, so no digest is named and the text is passed in one call. Only a
  // result of 1 counts, as OpenSSL reports errors with other values.
  const bool verified =
      EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key_.get()) == 1 &&
      EVP_DigestVerify(context, envelope.signature.data(), envelope.signature.size(),
                       reinterpret_cast<const unsigned char*>(envelope.signed_text.data()),
                       envelope.signed_text.size()) == 1;
  EVP_MD_CTX_free(context);
  return verified || Fail(reason, "the signature does not verify");
}

}  // namespace vantra::update
