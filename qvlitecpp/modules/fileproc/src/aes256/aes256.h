// The one cipher of model files and compiled-model caches: AES-256-CBC with PKCS#7 padding
// over the whole file, no header (OpenSSL 3 EVP). A file is known to be encrypted only by
// its name ending in "encrypt".
//
// Key and initialisation vector: one pair serves every file, reading and writing. It is
// taken, in this order, from the key file given to setModelKeyFile, the key file named by
// the environment variable VANTRA_MODEL_KEY_FILE, or the library's built-in pair. A key
// file holds two hexadecimal words separated by white space: the 32-byte key (64 digits),
// then the 16-byte vector (32 digits). A key file that cannot be used fails the operation
// with `error`; it never falls back to the built-in pair.
//
// Thread safety: every call has its own cipher context and key buffers; OpenSSL's error
// queue is per thread. setModelKeyFile may be called from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace qvlite {

class error : public std::exception {
 public:
  explicit error(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// An OpenSSL failure; what() reads "[<code>]: <message>", the message holding one line per
// queued OpenSSL error, "<source file>:<line> <error text>".
class openssl_error : public virtual error {
 public:
  openssl_error(uint32_t code, const std::string& message)
      : error(message), code_(code), text_("[" + std::to_string(code) + "]: " + message) {}
  uint32_t code() const { return code_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  uint32_t code_;
  std::string text_;
};

// Whole-buffer operations; out is replaced by the result. Throw openssl_error.
void aes256Decrypt(const std::vector<uint8_t>& iv, const std::vector<uint8_t>& key,
                   const std::vector<uint8_t>& input, std::vector<uint8_t>& out);
void aes256Encrypt(const std::vector<uint8_t>& iv, const std::vector<uint8_t>& key,
                   const std::vector<uint8_t>& input, std::vector<uint8_t>& out);

// Reads the whole file and decrypts it with the model key. File errors are the runtime
// errors of readFile; cipher errors are openssl_error.
void readDecryptFile(const std::string& path, std::vector<uint8_t>& out);
// Encrypts data with the model key and writes it whole (created or truncated).
void encryptWriteFile(const std::vector<uint8_t>& data, const std::string& path);

// Names the key file to use from now on; an empty path returns to the environment
// variable or the built-in pair.
void setModelKeyFile(const std::string& path);

}  // namespace qvlite
