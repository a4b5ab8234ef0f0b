// The signature envelope served beside an update package: any body, as the download hands it
// on. An envelope is read only in its one canonical form, so a read envelope written out again
// is the input itself; verifying it against a key never crashes and, without the key's
// private half, never succeeds.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <string>

#include "UpdateSignature.h"
#include "fuzz_support.h"

namespace {

std::string Hex(const uint8_t* data, size_t size) {
  std::string hex;
  char pair[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", data[i]);
    hex += pair;
  }
  return hex;
}

// A key made for this process; its private half is dropped at once.
const vantra::update::UpdateKey& Key() {
  static const vantra::update::UpdateKey key = [] {
    EVP_PKEY* pair = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, pair);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string reason;
    auto loaded = vantra::update::UpdateKey::FromPem(std::string(data, static_cast<size_t>(size)), &reason);
    BIO_free(bio);
    EVP_PKEY_free(pair);
    if (!loaded) std::abort();
    return *loaded;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string reason;
  const auto envelope = vantra::update::ParseEnvelope(text, &reason);
  FUZZ_CHECK(envelope.has_value() == reason.empty());
  if (!envelope) return 0;
  FUZZ_CHECK(size <= vantra::update::kMaxEnvelopeBytes);
  const std::string written = "vantra-update-signature 2\nkey-id " + Hex(envelope->key_id.data(), 8) + "\nversion " +
                              envelope->package_version + "\nsha256 " + Hex(envelope->digest.data(), 32) + "\n";
  FUZZ_CHECK(envelope->signed_text == written);
  FUZZ_CHECK(text == written + "ed25519 " + Hex(envelope->signature.data(), 64) + "\n");
  // With the key's own id the check reaches the signature itself.
  vantra::update::SignatureEnvelope ours = *envelope;
  ours.key_id = Key().id();
  FUZZ_CHECK(!Key().Verify(ours, ours.digest, &reason));
  return 0;
}
