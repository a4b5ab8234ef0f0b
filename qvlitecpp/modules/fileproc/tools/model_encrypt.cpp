// Encrypts (or, with --decrypt, decrypts) one model file with the model key:
//   vantra_model_encrypt [--decrypt] <input> <output>
// The key comes from VANTRA_MODEL_KEY_FILE, else the built-in pair (see aes256.h).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "VisionUtils.h"
#include "aes256/aes256.h"

int main(int argc, char** argv) {
  const bool decrypt = argc == 4 && std::strcmp(argv[1], "--decrypt") == 0;
  if (argc != 3 && !decrypt) {
    std::fprintf(stderr, "usage: %s [--decrypt] <input> <output>\n", argv[0]);
    return 2;
  }
  const std::string input = argv[argc - 2];
  const std::string output = argv[argc - 1];
  try {
    std::vector<uint8_t> bytes;
    if (decrypt) {
      qvlite::readDecryptFile(input, bytes);
      qvlite::writeFile(bytes, output);
    } else {
      qvlite::readFile(input, bytes);
      qvlite::encryptWriteFile(bytes, output);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], input.c_str(), e.what());
    return 1;
  }
  return 0;
}
