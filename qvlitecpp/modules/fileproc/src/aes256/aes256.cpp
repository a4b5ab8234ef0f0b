/*
 * Encrypts and decrypts whole buffers and files with AES-256-CBC through OpenSSL's EVP calls. The
 * file functions obtain a key pair for the single call, run one cipher pass and let the pair wipe
 * itself. Both directions share one routine that differs in a flag, and each OpenSSL step goes
 * through one check that turns queued errors into an exception. The only state shared between
 * calls is the key file path, guarded by a mutex.
 */
#include "aes256/aes256.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "VisionUtils.h"

namespace qvlite {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kIvBytes = 16;
// Also the room reserved beyond the input for the padding block.
constexpr size_t kBlockBytes = 16;

// The built-in key (32 bytes) and vector (16 bytes), kept as two masks so that neither
// appears whole in the library's data.
constexpr uint8_t kMasked[kKeyBytes + kIvBytes] = {
    0x46, 0xe8, 0x9c, 0xd4, 0x2b, 0xa6, 0x40, 0xba, 0x29, 0xea, 0x3e, 0xd2, 0xad, 0x34, 0x6d, 0xb0,
    0xd3, 0x59, 0x38, 0x52, 0xa8, 0x93, 0xd4, 0x34, 0xe3, 0x7e, 0x62, 0xec, 0xd8, 0x9b, 0x91, 0xb7,
    0x06, 0xf6, 0x3c, 0x49, 0x09, 0xdd, 0x3a, 0x7b, 0xf3, 0x17, 0x1c, 0x47, 0xb8, 0x68, 0x7d, 0xb3};
// Laid out like the masked table, key first and vector after it. The two tables work only as a
// pair: changing a byte in one changes the key, and files written with the built-in pair no longer
// decrypt.
constexpr uint8_t kMask[kKeyBytes + kIvBytes] = {
    0x88, 0x96, 0xb9, 0x25, 0x8e, 0x47, 0x6e, 0x0f, 0xa3, 0xbe, 0x67, 0xc8, 0xbc, 0xbf, 0x63, 0x7e,
    0x7b, 0xea, 0x91, 0xaf, 0xaf, 0xab, 0x04, 0xf0, 0xc5, 0xa9, 0xd3, 0x4d, 0x66, 0xab, 0x7f, 0x00,
    0x0f, 0xa9, 0x13, 0x1a, 0x91, 0x39, 0xe7, 0x45, 0x7b, 0x68, 0x6e, 0x78, 0xec, 0x80, 0x0e, 0xea};

// Guards the path string alone; key files are read outside the lock.
std::mutex g_key_file_mutex;
std::string g_key_file;

// Key material that is wiped when it goes out of scope, on every path.
struct KeyPair {
  std::vector<uint8_t> key;
  std::vector<uint8_t> iv;
  KeyPair() = default;
  // Copies would leave key bytes in further buffers. Deleting the copy operations also removes the
  // implicit moves, so functions fill a pair through a reference instead of returning one.
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;
  ~KeyPair() {
    // A plain memset just before the memory is freed may be optimised away; OPENSSL_cleanse is
    // not.
    if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
    if (!iv.empty()) OPENSSL_cleanse(iv.data(), iv.size());
  }
};

// Accepts exactly two digits per byte, in either case. On a bad digit out is left partly filled,
// so callers must look at the result.
bool parse_hex(const std::string& word, size_t bytes, std::vector<uint8_t>& out) {
  if (word.size() != bytes * 2) return false;
  out.assign(bytes, 0);
  for (size_t i = 0; i < word.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 0x7f can be.
    const int c = std::tolower(static_cast<unsigned char>(word[i]));
    int v = 0;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      return false;
    }
    // Two digits share one output byte, the high one first: "4f" gives 4, then 4 * 16 + 15 = 79.
    out[i / 2] = static_cast<uint8_t>(out[i / 2] * 16 + v);
  }
  return true;
}

// Reads two words and then tries for a third, which makes the file invalid. A missing word stays
// empty and fails the length test in parse_hex.
void load_key_file(const std::string& path, KeyPair& pair) {
  std::ifstream in(path);
  if (!in.is_open()) throw error("model key file \"" + path + "\" cannot be opened");
  std::string key_word;
  std::string iv_word;
  std::string extra;
  in >> key_word >> iv_word;
  const bool trailing = static_cast<bool>(in >> extra);
  // The verdict is stored rather than thrown at once, so that both words are wiped before the
  // exception leaves.
  const bool ok = parse_hex(key_word, kKeyBytes, pair.key) && parse_hex(iv_word, kIvBytes, pair.iv) && !trailing;
  OPENSSL_cleanse(key_word.data(), key_word.size());
  OPENSSL_cleanse(iv_word.data(), iv_word.size());
  if (!ok) {
    throw error("model key file \"" + path + "\" must hold a 64-digit hexadecimal key and a 32-digit vector");
  }
}

// The key pair every model and cache file uses, built fresh for one call.
void model_key(KeyPair& pair) {
  // Works on a copy of the path, so a concurrent setModelKeyFile affects the next call and not
  // this one.
  std::string path;
  {
    std::lock_guard lock(g_key_file_mutex);
    path = g_key_file;
  }
  if (path.empty()) {
    const char* env = std::getenv("VANTRA_MODEL_KEY_FILE");
    if (env != nullptr) path = env;
  }
  if (!path.empty()) {
    // Throws on a bad file, so the code below is reached only when no path was given.
    load_key_file(path, pair);
    return;
  }
  pair.key.resize(kKeyBytes);
  pair.iv.resize(kIvBytes);
  for (size_t i = 0; i < kKeyBytes; ++i) pair.key[i] = kMasked[i] ^ kMask[i];
  // The vector's bytes follow the 32 key bytes in both tables.
  for (size_t i = 0; i < kIvBytes; ++i) pair.iv[i] = kMasked[kKeyBytes + i] ^ kMask[kKeyBytes + i];
}

// Fails a step when it returned failure or left errors in the queue. Every queued error
// becomes one line "<file>:<line> <text>"; a failure without queued errors names the step.
void check(bool ok, const char* step, const char* file, int line) {
  std::string message;
  // ERR_get_error removes what it returns, so the loop also empties this thread's queue for the
  // next step.
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    message += std::string(file) + ":" + std::to_string(line) + " " + text + "\n";
  }
  // Success with errors in the queue still counts as failure, which is why a cipher run has to
  // start with an empty queue.
  if (ok && message.empty()) return;
  if (message.empty()) message = std::string(file) + ":" + std::to_string(line) + " " + step + " failed\n";
  throw openssl_error(0, message);
}

// The expression is evaluated before check is entered, so its errors are already queued. The macro
// also supplies the expression's text and the line of the step.
#define QV_CHECK(expr) check((expr), #expr, __FILE__, __LINE__)

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// OpenSSL gets bare pointers without lengths and would read past the end of a shorter vector.
void check_sizes(const std::vector<uint8_t>& iv, const std::vector<uint8_t>& key) {
  if (iv.size() != kIvBytes || key.size() != kKeyBytes) {
    throw openssl_error(0, "AES-256-CBC needs a 32-byte key and a 16-byte initialisation vector\n");
  }
}

}  // namespace

namespace {

// One AES-256-CBC pass in either direction; PKCS#7 padding is OpenSSL's default.
void aes256Run(const std::vector<uint8_t>& iv, const std::vector<uint8_t>& key, const std::vector<uint8_t>& input,
               std::vector<uint8_t>& out, int encrypt) {
  check_sizes(iv, key);
  // Errors queued by earlier, unrelated code are not this operation's failure.
  ERR_clear_error();
  // Owned by a smart pointer, so a throw from any later step still frees the context.
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  QV_CHECK(ctx != nullptr);
  // OpenSSL counts in int. Leaving out one block keeps the output size, input plus padding, within
  // that range too.
  if (input.size() > static_cast<size_t>(INT32_MAX) - kBlockBytes) {
    throw openssl_error(0, "input too large for one cipher call\n");
  }
  // OpenSSL may write up to one block more than the input before the final step.
  std::vector<uint8_t> buffer(input.size() + kBlockBytes);
  int produced = 0;
  int final_bytes = 0;
  QV_CHECK(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt) == 1);
  QV_CHECK(EVP_CipherUpdate(ctx.get(), buffer.data(), &produced, input.data(), static_cast<int>(input.size())) ==
           1);
  // Writes behind what the update produced. Encrypting adds the padding block here; decrypting
  // checks and strips it, so a wrong key or a cut file usually surfaces at this step.
  QV_CHECK(EVP_CipherFinal_ex(ctx.get(), buffer.data() + produced, &final_bytes) == 1);
  // The buffer was sized for the worst case. Encrypting 40 bytes gives 32 from the update and 16
  // from the final step, 48 of the 56 reserved.
  buffer.resize(static_cast<size_t>(produced) + static_cast<size_t>(final_bytes));
  // Swapped in last: a failed run leaves out unchanged, and out may be the same vector as the
  // input.
  out.swap(buffer);
}

}  // namespace

void aes256Decrypt(const std::vector<uint8_t>& iv, const std::vector<uint8_t>& key,
                   const std::vector<uint8_t>& input, std::vector<uint8_t>& out) {
  aes256Run(iv, key, input, out, 0);
}

void aes256Encrypt(const std::vector<uint8_t>& iv, const std::vector<uint8_t>& key,
                   const std::vector<uint8_t>& input, std::vector<uint8_t>& out) {
  aes256Run(iv, key, input, out, 1);
}

void readDecryptFile(const std::string& path, std::vector<uint8_t>& out) {
  std::vector<uint8_t> cipher;
  // Read before the key is fetched, so a missing model is reported as a file error even if the key
  // file is bad too.
  readFile(path, cipher);
  KeyPair pair;
  model_key(pair);
  aes256Decrypt(pair.iv, pair.key, cipher, out);
}

void encryptWriteFile(const std::vector<uint8_t>& data, const std::string& path) {
  std::vector<uint8_t> cipher;
  {
    // The inner scope wipes the key before the file is written. Since encryption comes first, a
    // cipher or key failure leaves an existing file untouched.
    KeyPair pair;
    model_key(pair);
    aes256Encrypt(pair.iv, pair.key, data, cipher);
  }
  writeFile(cipher, path);
}

void setModelKeyFile(const std::string& path) {
  std::lock_guard lock(g_key_file_mutex);
  // The path is stored without being opened; a bad file shows up at the next read or write.
  g_key_file = path;
}

}  // namespace qvlite
