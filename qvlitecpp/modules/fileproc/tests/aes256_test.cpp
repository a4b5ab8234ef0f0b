// The model cipher: sizes, round trips, the failures of damaged or foreign files, the
// OpenSSL error queue, and where the key comes from.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "VisionUtils.h"
#include "aes256/aes256.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own folder, named after the test and the process so that parallel runs do
// not collide. The key file setting and the environment variable are process-wide, so they are
// undone afterwards; otherwise a later test would run with a foreign key.
class Aes256 : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("aes256_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    // A folder left by an aborted run with the same process id would otherwise bring old files
    // into the test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    qvlite::setModelKeyFile("");
    unsetenv("VANTRA_MODEL_KEY_FILE");
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string WriteKeyFile(const std::string& name, const std::string& text) const {
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // its path is returned.
    std::ofstream(Path(name)) << text;
    return Path(name);
  }

  fs::path dir_;
};

// Bytes run 7, 38, 69 and so on, wrapping at 256. As 31 is odd, no value repeats within 256 bytes,
// so shifted or swapped blocks are noticed.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
  return v;
}

// Runs fn, expecting an openssl_error whose text starts with "[0]: ".
template <class Fn>
void ExpectOpensslError(Fn fn) {
  try {
    fn();
    ADD_FAILURE() << "no exception";
  } catch (const qvlite::openssl_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("[0]: ", 0), 0u) << e.what();
    EXPECT_EQ(e.code(), 0u);
    // The prefix alone is 5 characters, so this demands some text after it.
    EXPECT_GT(std::string(e.what()).size(), 5u);
  }
}

// A valid key file that differs from the built-in pair: 64 digits on the first line, 32 on the
// second.
const std::string kOtherKey =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n0f0e0d0c0b0a09080706050403020100\n";

}  // namespace

// Padding adds between 1 and 16 bytes, so a length that is already a multiple of 16 grows by a
// whole block: 0 becomes 16 and 16 becomes 32. 1000 bytes need 8 more to reach 63 blocks.
TEST_F(Aes256, RoundTripsAndPadsToWholeBlocks) {
  const struct {
    size_t plain;
    size_t cipher;
  } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {1000, 1008}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    const auto plain = Pattern(c.plain);
    qvlite::encryptWriteFile(plain, Path("f.encrypt"));
    EXPECT_EQ(fs::file_size(Path("f.encrypt")), c.cipher);
    // Filled beforehand to show that the result replaces the old contents and is not appended to
    // them.
    std::vector<uint8_t> back{1, 2, 3};
    qvlite::readDecryptFile(Path("f.encrypt"), back);
    EXPECT_EQ(back, plain);
  }
}

// Covers a file too short for one block, one that ends inside a block and one written under
// another key. Even the empty file fails, because an encrypted empty buffer still takes 16 bytes.
TEST_F(Aes256, DamagedOrForeignCiphertextFails) {
  qvlite::encryptWriteFile(Pattern(40), Path("good"));
  std::vector<uint8_t> good;
  qvlite::readFile(Path("good"), good);
  ASSERT_EQ(good.size(), 48u);

  qvlite::setModelKeyFile(WriteKeyFile("other.key", kOtherKey));
  qvlite::encryptWriteFile(Pattern(40), Path("foreign"));
  // Dropped again before the cases run, so that the foreign bytes are read with a key other than
  // the one they were written with.
  qvlite::setModelKeyFile("");
  std::vector<uint8_t> foreign;
  qvlite::readFile(Path("foreign"), foreign);

  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"15 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 15)},
      {"last byte cut", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"other key", foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvlite::writeFile(c.bytes, Path("bad"));
    std::vector<uint8_t> out;
    ExpectOpensslError([&] { qvlite::readDecryptFile(Path("bad"), out); });
  }
}

TEST_F(Aes256, StaleErrorInTheQueueDoesNotFailAGoodFile) {
  qvlite::encryptWriteFile(Pattern(33), Path("good"));
  // Without clearing the queue first, the cipher run would find this entry after its first step
  // and report a good file as damaged.
  ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);  // left behind by unrelated code
  std::vector<uint8_t> out;
  EXPECT_NO_THROW(qvlite::readDecryptFile(Path("good"), out));
  EXPECT_EQ(out, Pattern(33));
  // The entry is gone afterwards, so the run discarded it instead of merely skipping it.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(Aes256, BufferOperationsCheckKeySizes) {
  std::vector<uint8_t> out;
  // The vector comes first and is right; the key has 16 bytes where 32 are needed.
  ExpectOpensslError([&] { qvlite::aes256Encrypt(std::vector<uint8_t>(16), std::vector<uint8_t>(16), {1}, out); });
  const std::vector<uint8_t> iv(16, 1);
  const std::vector<uint8_t> key(32, 2);
  qvlite::aes256Encrypt(iv, key, Pattern(5), out);
  std::vector<uint8_t> back;
  qvlite::aes256Decrypt(iv, key, out, back);
  EXPECT_EQ(back, Pattern(5));
}

// Proves the order of the three key sources by making a lower one wrong or unusable and seeing the
// higher one succeed.
TEST_F(Aes256, KeyComesFromTheSettingThenTheEnvironmentThenTheLibrary) {
  const std::string other = WriteKeyFile("other.key", kOtherKey);
  qvlite::encryptWriteFile(Pattern(20), Path("builtin"));

  setenv("VANTRA_MODEL_KEY_FILE", other.c_str(), 1);
  qvlite::encryptWriteFile(Pattern(20), Path("env"));
  std::vector<uint8_t> out;
  qvlite::readDecryptFile(Path("env"), out);
  EXPECT_EQ(out, Pattern(20));
  unsetenv("VANTRA_MODEL_KEY_FILE");
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
  qvlite::readFile(Path("builtin"), a);
  qvlite::readFile(Path("env"), b);
  // Same plain text, different cipher text: the variable really changed the key. Reading "env"
  // back alone would also succeed if the variable were ignored both times.
  EXPECT_NE(a, b);

  // The setting wins over the environment.
  setenv("VANTRA_MODEL_KEY_FILE", (dir_ / "missing.key").c_str(), 1);
  qvlite::setModelKeyFile(other);
  // The variable names a file that does not exist, so this read would throw if the variable were
  // consulted.
  qvlite::readDecryptFile(Path("env"), out);
  EXPECT_EQ(out, Pattern(20));

  // One case per rule of the key file: length, digits, both words present, nothing after them. The
  // last text ends in a line break before "ff", so that is a third word and not a longer second
  // one.
  const struct {
    const char* name;
    std::string text;
  } bad[] = {
      {"short key", "0011\n0f0e0d0c0b0a09080706050403020100\n"},
      {"not hex", std::string(64, 'g') + " " + std::string(32, '0')},
      {"no vector", std::string(64, '0')},
      {"extra word", kOtherKey + "ff"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    qvlite::setModelKeyFile(WriteKeyFile("bad.key", c.text));
    try {
      // This file opens with the built-in pair, so a silent fallback to that pair would succeed
      // and be caught by the line below.
      qvlite::readDecryptFile(Path("builtin"), out);
      ADD_FAILURE() << "read with a bad key file";
    } catch (const qvlite::error& e) {
      // The message has to name the offending file, so that the user can find it.
      EXPECT_NE(std::string(e.what()).find("bad.key"), std::string::npos) << e.what();
    }
  }
  qvlite::setModelKeyFile((dir_ / "missing.key").string());
  EXPECT_THROW(qvlite::readDecryptFile(Path("builtin"), out), qvlite::error);
}

// Problems with the data file come through as std::runtime_error with the texts of the plain file
// functions, unlike the key file and cipher errors above.
TEST_F(Aes256, FileErrorsKeepTheirTexts) {
  std::vector<uint8_t> out;
  try {
    qvlite::readDecryptFile(Path("absent"), out);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to open file.");
  }
  try {
    // The parent folders do not exist, and the write is expected to fail rather than create them.
    qvlite::encryptWriteFile(Pattern(3), Path("no/such/folder/x.encrypt"));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to open file for writing.");
  }
}

// A plain TEST under its own suite name, since GoogleTest does not allow mixing it with fixture
// tests in one suite. The paths are relative, so the test depends on the working directory, and
// the stored file must match the key in force, which ties the built-in pair to files already
// written.
TEST(Aes256Models, GeneratedEncryptedModelDecryptsToItsSource) {
  std::vector<uint8_t> plain;
  std::vector<uint8_t> decrypted;
  qvlite::readFile("models/nn/tiny.onnx", plain);
  qvlite::readDecryptFile("models/nn/tiny.onnx.encrypt", decrypted);
  EXPECT_EQ(decrypted, plain);
}
