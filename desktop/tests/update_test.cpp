/*
 * Tests the updater from the server's answer to the running installer, against a local HTTPS
 * server. An answer in XML names a version, an address and a digest; the manager compares
 * versions, downloads the package and its signature, checks both, unpacks, starts the installer
 * and ends the program. The fixture replaces that end with a recorded exit code, and an installer
 * that ran leaves a marker file. Further tests cover the signature envelope alone, the download
 * dialog on a headless toolkit, and the real process exit in a forked child.
 */
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "InstallWnd.h"
#include "UpdateManager.h"
#include "UpdateSignature.h"
#include "common/app_dir.h"
#include "duilib/testing/harness.h"
#include "duilib/testing/zip_writer.h"
#include "log_folder.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_dir.h"
#include "platform/wininet/testing/https_server.h"

namespace fs = std::filesystem;
using DuiLib::testing::ZipFileSpec;
using DuiLib::testing::ZipWriter;
using vantra::wininet::testing::HttpsServer;
using vantra::wininet::testing::Reply;
using vantra::wininet::testing::SharedTestPki;
using vantra::wininet::testing::TestPki;

namespace {

// The longest a single wait may take, in milliseconds. Waits return as soon as their condition
// holds, so only a failing test uses it up.
constexpr int kBoundMs = 20000;
// The version the tests' answers offer, newer than the program's.
constexpr char kOfferedVersion[] = "QV-Vantra_S023020_240301_PRC";

// The source pumps all data within its constructor, so hex is complete on the next line. Each
// filter owns the one attached to it, which is why nothing is deleted here.
std::string Sha256Hex(const std::string& data, bool upper) {
  std::string hex;
  CryptoPP::SHA256 hash;
  CryptoPP::StringSource(
      data, true, new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), upper)));
  return hex;
}

std::string Hex(const void* data, size_t size) {
  std::string hex;
  CryptoPP::StringSource(static_cast<const CryptoPP::byte*>(data), size, true,
                         new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false));
  return hex;
}

// An Ed25519 key pair made for the test run; only its public half is ever written out.
struct TestKey {
  // The deleter is EVP_PKEY_free, so copies of a TestKey share one key and the last copy frees it.
  std::shared_ptr<EVP_PKEY> key;
  std::string public_pem;
  std::string id_hex;

  TestKey() : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key.get());
    char* data = nullptr;
    // data points into the BIO's own buffer, so the text must be copied before BIO_free.
    const long size = BIO_get_mem_data(bio, &data);
    public_pem.assign(data, static_cast<size_t>(size));
    BIO_free(bio);
    unsigned char raw[32];
    size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key.get(), raw, &length);
    unsigned char digest[32];
    EVP_Digest(raw, length, digest, nullptr, EVP_sha256(), nullptr);
    // The key id is the first 8 bytes of the SHA-256 of the raw 32-byte public key, written as 16
    // hexadecimal digits.
    id_hex = Hex(digest, 8);
  }

  // The signature envelope of package at version, in the form scripts/sign-update writes.
  std::string Envelope(const std::string& package, const std::string& version = kOfferedVersion) const {
    // The signature covers these four lines with their line breaks. Its own line is added
    // afterwards and is not covered, so a change to any byte up to there breaks the signature.
    const std::string signed_text = "vantra-update-signature 2\nkey-id " + id_hex + "\nversion " + version +
                                    "\nsha256 " + Sha256Hex(package, false) + "\n";
    unsigned char signature[64];
    size_t length = sizeof signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing. It also signs in one call only,
    // hence EVP_DigestSign and not the update and final steps.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(signed_text.data()),
                   signed_text.size());
    EVP_MD_CTX_free(context);
    return signed_text + "ed25519 " + Hex(signature, length) + "\n";
  }
};

// Made on first use and then shared, so the key file the fixture installs and the envelopes it
// serves belong together.
const TestKey& ReleaseKey() {
  static const TestKey key;
  return key;
}

// The values go in without XML escaping, so callers must not pass characters such as & or <. The
// element is called md5, but the download tests put a SHA-256 digest there.
std::string Answer(const std::string& name, int level, const std::string& url, const std::string& digest) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><firmwareupdate><firmware><name>" + name + "</name><level>" +
         std::to_string(level) + "</level><downloadurl>" + url + "</downloadurl><md5>" + digest +
         "</md5></firmware></firmwareupdate>";
}

// Waits (bounded) until a file exists.
bool WaitForFile(const fs::path& path) {
  return PollUntil([&] { return fs::exists(path); }, std::chrono::milliseconds(kBoundMs),
                   std::chrono::milliseconds(10));
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestLogFolder();
    // Without certificates no server can be started, so the set-up stops here before it makes one.
    ASSERT_TRUE(pki_.ok);
    server_ = std::make_unique<HttpsServer>(pki_.server_cert, pki_.server_key);
    ASSERT_TRUE(server_->ok());
    fs::create_directory(Work());
    TempDir::Write(KeyPath(), ReleaseKey().public_pem);
  }

  std::string KeyPath() const { return dir_.File("update_key.pem"); }

  fs::path Work() const { return dir_.path() / "work"; }
  // Lies outside Work(), so a marker cannot disturb the checks that the work folder is empty.
  fs::path Marker() const { return dir_.path() / "installer-ran"; }

  // Points the manager at the local server and its certificate authority and keeps its files in
  // the test's folder. The configuration file is named but not made. exit_process only records the
  // code, because a real exit would end the test program.
  UpdateOptions Options() {
    UpdateOptions options;
    options.host = "127.0.0.1:" + std::to_string(server_->port());
    options.ca_file = pki_.ca_file;
    options.work_root = Work().string();
    options.config_path = dir_.File("update.ini");
    options.key_path = KeyPath();
    options.exit_process = [this](int code) { exit_codes_.push_back(code); };
    return options;
  }

  std::unique_ptr<UpdateManager> Manager() { return std::make_unique<UpdateManager>(Options()); }

  // A package whose installer leaves the marker file behind.
  ZipWriter Package() const {
    // Mode 0100755 marks a regular file with its execute bits set, since the installer is started
    // as a program.
    ZipWriter zip;
    zip.File("readme.txt", "new version")
        .File(UpdateManager::kInstallerName, "#!/bin/sh\necho ran > '" + Marker().string() + "'\n", 0100755);
    return zip;
  }

  // Serves the package with the release key's signature and an answer naming it with its
  // digest; loads that answer.
  void Offer(UpdateManager* manager, const std::string& package, const std::string& digest) {
    server_->Route("/files/new-version.zip", {200, package});
    // The signature is fetched from the package's address with ".sig" added.
    server_->Route("/files/new-version.zip.sig", {200, ReleaseKey().Envelope(package)});
    const std::string answer =
        Answer("QV-Vantra_S023020_240301_PRC", 1, server_->Url("/files/new-version.zip"), digest);
    ASSERT_TRUE(manager->ParseUpdateXml(answer));
  }

  // Runs the download to its end; true when it ended within the bound.
  static bool Download(UpdateManager* manager) {
    // A thread that did not start gives false without waiting. True says only that the download
    // ended, not that it succeeded.
    return manager->StartDownloadThread() && manager->WaitDownloadEnd(kBoundMs);
  }

  const TestPki& pki_ = SharedTestPki();
  TempDir dir_;
  std::unique_ptr<HttpsServer> server_;
  std::vector<int> exit_codes_;
};

// The field starts n characters before the end of the text, or before its tenth character if it is
// longer, and is read as a number from there. "S023019" with 3 reads "019", which is 19;
// "S023019123456" with 3 starts at the eighth character and reads on to 123456. Reading stops at
// the first character that is no digit, so "01x" gives 1. Null, too short a text or n of 0 gives
// 0.
TEST(UpdateVersionTest, VersionFieldsAreTheLastDigitsOfTheFirstTenCharacters) {
  const struct {
    const char* text;
    int n;
    int value;
  } cases[] = {
      {nullptr, 3, 0},       {"", 3, 0},        {"S2", 3, 0},  {"S023019", 3, 19},
      {"240116", 6, 240116}, {"S02301x", 3, 1}, {"abc", 3, 0}, {"S023019123456", 3, 123456},
      {"24011", 6, 0},       {"240116", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpdateManager::VersionFieldToInt(c.text, c.n), c.value) << (c.text ? c.text : "null") << " " << c.n;
  }
}

TEST(UpdateVersionTest, AnOfferIsNewerByBuildThenByDate) {
  TestLogFolder();
  // The cases treat build 023019 of 240116 as the program's own version. The build decides first,
  // so 023020 wins despite an older date, and 023018 loses despite a newer one; the date counts
  // only when the builds are equal. State 0 is no update, 1 an offer and 2 a mandatory one, which
  // level 5 gives only to a version that is newer.
  const struct {
    const char* offered;
    int level;
    bool newer;
    int state;
  } cases[] = {
      {"QV-Vantra_S023019_240116_PRC", 1, false, 0},         // the same version
      {"QV-Vantra_S023020_230101_PRC", 1, true, 1},          // higher build, older date
      {"QV-Vantra_S023018_240117_PRC", 1, false, 0},         // lower build, newer date
      {"QV-Vantra_S023019_240117_PRC", 1, true, 1},          // the same build, newer date
      {"QV-Vantra_S023018_240115_PRC", 5, false, 0},         // older in both
      {"QV-Vantra_S023020_240116_PRC", 5, true, 2},          // mandatory
      {"Other_S023020_240116", 1, true, 1},                  // product and region are not compared
      {"QV-Vantra__S023020__240116", 1, true, 1},            // separators in a row make no field
      {"QV-Vantra_S023020", 1, false, 0},                    // two fields
      {"QV-Vantra_S023020_240116_PRC_LONGER", 1, false, 0},  // over 31 characters
      {"", 1, false, 0},
  };
  for (const auto& c : cases) {
    UpdateManager manager;
    // Parsing accepts even a name that cannot be compared; such a name is turned down in
    // CompareVersion. Address and digest are not used here, as nothing is downloaded.
    ASSERT_TRUE(manager.ParseUpdateXml(Answer(c.offered, c.level, "https://h/p.zip", "00")));
    EXPECT_EQ(manager.CompareVersion(), c.newer) << c.offered;
    EXPECT_EQ(manager.GetUpdateState(), c.state) << c.offered;
  }
  const std::string log = ReadTestLog();
  EXPECT_NE(log.find("Invalid version number information.\n"), std::string::npos);
  EXPECT_NE(log.find("No version number information.\n"), std::string::npos);
}

TEST(UpdateAnswerTest, TheLastFirmwareElementWinsAndFieldsKeepTheirLengths) {
  TestLogFolder();
  UpdateManager manager;
  // 210 characters long, so the 127 that are kept are the 10 of the prefix and 117 of the filler.
  const std::string long_url = "https://h/" + std::string(200, 'u');
  ASSERT_TRUE(
      manager.ParseUpdateXml("<firmwareupdate><other><name>ignored</name></other>"
                             "<firmware><name>first</name><level>5</level><md5>aa</md5></firmware>"
                             "<firmware><name>" +
                             std::string(100, 'n') + "</name><level>7x</level><downloadurl>" + long_url +
                             "</downloadurl><md5>abcdef</md5><NAME>case matters</NAME></firmware></firmwareupdate>"));
  // The name inside other and the upper-case NAME are both passed over: only firmware elements
  // count, and tag names are case-sensitive. Of 100 characters 63 are kept, and the level "7x" is
  // read as 7.
  EXPECT_EQ(manager.firmware_name(), std::string(63, 'n'));
  EXPECT_EQ(manager.download_url(), long_url.substr(0, 127));
  EXPECT_EQ(manager.level(), 7);
  EXPECT_EQ(manager.expected_digest(), "abcdef");

  EXPECT_FALSE(manager.ParseUpdateXml("<firmwareupdate><firmware>"));
  // A document type that defines an entity is refused as a whole, so the version hidden in the
  // entity never becomes an offer.
  EXPECT_FALSE(
      manager.ParseUpdateXml("<!DOCTYPE firmwareupdate [<!ENTITY n \"QV-Vantra_S999999_999999_PRC\">]>"
                             "<firmwareupdate><firmware><name>&n;</name></firmware></firmwareupdate>"));
  EXPECT_NE(ReadTestLog().find("无法正确读取xml文件"), std::string::npos);
}

TEST_F(UpdateTest, TheQueryNamesThisMachineOnlyWhenGivenItsIdentifier) {
  // The route is given without a query string, while Requests() records the whole address. The
  // junk after the root element must not spoil the answer.
  server_->Route("/ota-server/firmware/query/for-text-desc",
                 {200, Answer("QV-Vantra_S023020_240301_PRC", 5, "https://h/x.zip", "AB") + "\ntrailing junk <a"});
  auto manager = Manager();
  // The identifier holds a blank, & and =. Escaped as %20, %26 and %3D they stay inside deviceid;
  // left as they are, they would add a parameter x to the query.
  ASSERT_TRUE(manager->LoadUpdateConfig("ID 4C4C&x=1"));
  EXPECT_TRUE(manager->CompareVersion());
  EXPECT_EQ(manager->GetUpdateState(), 2);
  // Without an identifier the query is still sent, with an empty deviceid.
  ASSERT_TRUE(manager->LoadUpdateConfig(""));

  const std::string common =
      "/ota-server/firmware/query/for-text-desc?ChecksumType=sha256&pid=&nationcode=cn"
      "&devicemodel=NorvaneQuorvia-Vantra_PRC&deviceid=";
  const std::string end = "&curfirmwarever=QV-Vantra_S023001_230425_PRC&action=querynewfirmware&locale=en";
  EXPECT_EQ(server_->Requests(), (std::vector<std::string>{common + "ID%204C4C%26x%3D1" + end, common + end}));
}

TEST_F(UpdateTest, AnswersThatCannotOfferAnUpdateAreRefused) {
  const std::string good = Answer("QV-Vantra_S023020_240301_PRC", 1, "https://h/x.zip", "AB");
  // Each answer would offer a newer version but for the one defect named beside it. A last reply
  // field of -1 leaves out the Content-Length header.
  const struct {
    const char* what;
    Reply reply;
  } cases[] = {
      {"no closing root tag", {200, good.substr(0, good.size() - 3)}},
      {"over 64 KiB", {200, good + std::string(70 * 1024, ' ')}},
      {"no Content-Length", {200, good, "", -1}},
      {"not UTF-8", {200, good + "\xff\xfe"}},
      {"server error", {500, good}},
      {"redirect without Location", {302, good}},
  };
  for (const auto& c : cases) {
    server_->Route("/ota-server/firmware/query/for-text-desc", c.reply);
    auto manager = Manager();
    // Loading or comparing may be the step that refuses; in either case the state must stay 0.
    EXPECT_FALSE(manager->LoadUpdateConfig("id") && manager->CompareVersion()) << c.what;
    EXPECT_EQ(manager->GetUpdateState(), 0) << c.what;
  }
}

TEST_F(UpdateTest, NoQueryWithoutAValidHostOrToAnUntrustedServer) {
  server_->Route("/ota-server/firmware/query/for-text-desc",
                 {200, Answer("QV-Vantra_S023020_240301_PRC", 1, "https://h/x.zip", "AB")});
  UpdateOptions options = Options();
  // An empty host makes the manager look into the configuration file, which does not exist yet.
  options.host.clear();  // from the configuration file, which is missing
  EXPECT_FALSE(UpdateManager(options).IsCheckConfigured());
  EXPECT_FALSE(UpdateManager(options).LoadUpdateConfig("id"));
  TempDir::Write(options.config_path, "[server]\nupdatehost=127.0.0.1:" + std::to_string(server_->port()) + "\n");
  // Sets the mode outright, so the result does not depend on the umask: a file that others may
  // write would be ignored.
  chmod(options.config_path.c_str(), 0644);
  EXPECT_TRUE(UpdateManager(options).LoadUpdateConfig("id")) << "the host comes from the configuration";

  // A path, a user name, a fragment or a blank in the host would change what the finished address
  // means, so such a host is refused before any query.
  for (const char* host : {"evil.invalid/x?", "a@b", "h#", "h h"}) {
    options.host = host;
    EXPECT_FALSE(UpdateManager(options).LoadUpdateConfig("id")) << host;
  }
  HttpsServer untrusted(pki_.untrusted_cert, pki_.untrusted_key);
  options.host = "127.0.0.1:" + std::to_string(untrusted.port());
  EXPECT_FALSE(UpdateManager(options).LoadUpdateConfig("id"));
  // The connection ends at the certificate check, before the request with the identifier is sent.
  EXPECT_TRUE(untrusted.Requests().empty());

  UpdateManager cancelled(Options());
  // Cancelling before the query must already prevent it, even though these options are good.
  cancelled.Cancel();
  EXPECT_FALSE(cancelled.LoadUpdateConfig("id"));
  // Of all the attempts in this test, only the one with the host from the configuration file
  // reached the server.
  EXPECT_EQ(server_->Requests().size(), 1u);
}

// A member of group vantra writes the shared settings file and may make files of their own
// wherever they can write: neither may choose the host another member's desktop asks.
TEST_F(UpdateTest, TheHostComesOnlyFromAConfigurationFileNoOtherUserMayWrite) {
  server_->Route("/ota-server/firmware/query/for-text-desc",
                 {200, Answer("QV-Vantra_S023020_240301_PRC", 1, "https://h/x.zip", "AB")});
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  UpdateOptions options = Options();
  options.host.clear();

  const fs::path state = dir_.path() / "state";
  fs::create_directory(state);
  // The host in this file would work, so a manager that read it would reach the server and fail
  // the checks below.
  TempDir::Write((state / "vantra.ini").string(), "[server]\nupdatehost=" + host + "\n");
  setenv("VANTRA_STATE_DIR", state.c_str(), 1);
  EXPECT_FALSE(UpdateManager(options).IsCheckConfigured()) << "the shared settings file names no host";
  EXPECT_FALSE(UpdateManager(options).LoadUpdateConfig("id"));
  // The variable belongs to the whole process and would otherwise carry over into later tests.
  unsetenv("VANTRA_STATE_DIR");
  EXPECT_TRUE(server_->Requests().empty());

  const std::string config = options.config_path;
  // The host under [other] must be passed over. The right one is found despite blanks in the
  // section name, other upper and lower case, and quotation marks around the value.
  const std::string text = "; no host here\n[other]\nupdatehost=evil.invalid\n[ Server ]\nUpdateHost = \"" + host + "\"\n";
  const std::string real = dir_.File("real.ini");
  const struct {
    const char* what;
    std::function<void()> make;
    bool read;
  } cases[] = {
      {"a regular file only its owner writes", [&] { TempDir::Write(config, text), chmod(config.c_str(), 0644); }, true},
      {"a link",
       [&] {
         // The file behind the link would pass on its own, so the link alone is the reason for the
         // refusal.
         TempDir::Write(real, text), chmod(real.c_str(), 0644);
         ASSERT_EQ(symlink(real.c_str(), config.c_str()), 0);
       },
       false},
      {"a FIFO", [&] { mkfifo(config.c_str(), 0644); }, false},
      {"group-writable", [&] { TempDir::Write(config, text), chmod(config.c_str(), 0664); }, false},
      {"world-writable", [&] { TempDir::Write(config, text), chmod(config.c_str(), 0646); }, false},
  };
  for (const auto& c : cases) {
    // Clears the previous case first, because symlink and mkfifo fail on a name that is taken. For
    // the link this removes the link and not its target.
    fs::remove(config);
    c.make();
    UpdateManager manager(options);
    EXPECT_EQ(manager.IsCheckConfigured(), c.read) << c.what;
    EXPECT_EQ(manager.LoadUpdateConfig("id"), c.read) << c.what;
  }
  // Only the first case may have asked the server; each refused file left the manager without a
  // host.
  EXPECT_EQ(server_->Requests().size(), 1u);
  EXPECT_NE(ReadTestLog().find("others may write it"), std::string::npos);
}

// The package's signature envelope, read strictly.
TEST(UpdateSignatureTest, OnlyAWellFormedEnvelopeIsRead) {
  const std::string good = ReleaseKey().Envelope("package");
  // Changes the first place where from occurs. It must occur: with no match the replace call
  // throws, so a case cannot pass silently on an unchanged envelope.
  const auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  std::string upper = good;
  // Skips the 8 characters of "ed25519 " to find a letter within the signature's digits. One
  // upper-case digit is enough to make the envelope invalid.
  const size_t letter = upper.find_first_of("abcdef", upper.find("ed25519 ") + 8);
  upper[letter] = static_cast<char>(upper[letter] - 'a' + 'A');
  // Apart from the first case and the 31-character version, each text breaks one rule of the form.
  // The offered version has 28 characters, so three more reach the limit of 31 and four exceed it.
  // The short signature loses its line break and two digits, then gets the line break back, which
  // leaves 63 bytes instead of 64.
  const struct {
    const char* what;
    std::string text;
    bool read;
  } cases[] = {
      {"as signed", good, true},
      {"empty", "", false},
      {"envelope 1, which names no version", replaced("signature 2", "signature 1"), false},
      {"no version line", replaced(std::string("version ") + kOfferedVersion + "\n", ""), false},
      {"an empty version", replaced(kOfferedVersion, ""), false},
      {"a blank in the version", replaced("Vantra_S", "Vantra S"), false},
      {"a slash in the version", replaced("Vantra_S", "Vantra/S"), false},
      {"31 characters", replaced(kOfferedVersion, "QV-Vantra_S023020_240301_PRC123"), true},
      {"32 characters", replaced(kOfferedVersion, "QV-Vantra_S023020_240301_PRC1234"), false},
      {"CR LF lines", replaced("\nkey-id", "\r\nkey-id"), false},
      {"two blanks", replaced("sha256 ", "sha256  "), false},
      {"upper-case hexadecimal", upper, false},
      {"a short signature", good.substr(0, good.size() - 3) + "\n", false},
      {"no last line break", good.substr(0, good.size() - 1), false},
      {"a trailing byte", good + "\n", false},
      {"lines swapped", replaced("key-id ", "sha256 "), false},
      {"a line missing", good.substr(0, good.find("ed25519")), false},
      {"over the size limit", good + std::string(vantra::update::kMaxEnvelopeBytes, 'x'), false},
  };
  for (const auto& c : cases) {
    std::string reason;
    const auto envelope = vantra::update::ParseEnvelope(c.text, &reason);
    EXPECT_EQ(envelope.has_value(), c.read) << c.what;
    // A reason is given exactly when the envelope is refused.
    EXPECT_EQ(reason.empty(), c.read) << c.what;
    if (envelope) {
      // The text to verify is everything before the signature line, including the last line break;
      // leaving that out would make good signatures fail.
      EXPECT_EQ(envelope->signed_text, c.text.substr(0, c.text.find("ed25519"))) << c.what;
      // 9 is the length of "\nversion " with its line break, so the position is the version's
      // first character.
      const size_t version = c.text.find("\nversion ") + 9;
      EXPECT_EQ(envelope->package_version, c.text.substr(version, c.text.find('\n', version) - version)) << c.what;
    }
  }
}

// scripts/sign-update signs as the desktop verifies.
TEST(UpdateSignatureTest, TheReleaseScriptsEnvelopeVerifiesWithItsKey) {
  TempDir dir;
  const std::string script = std::string(VANTRA_SOURCE_DIR) + "/scripts/sign-update";
  const std::string key = dir.File("release.key"), pem = dir.File("update_key.pem"), package = dir.File("p.zip");
  TempDir::Write(package, "the package");
  // With --new-key the script writes the private key to the named file and prints the public one,
  // which is redirected into the key file the desktop loads.
  ASSERT_EQ(std::system((script + " --new-key '" + key + "' > '" + pem + "'").c_str()), 0);
  // The script must turn down a version with a blank, which the parser would refuse as well, so
  // that no such envelope is made at all.
  ASSERT_NE(std::system((script + " '" + key + "' '" + package + "' 'QV Vantra' 2> /dev/null").c_str()), 0);
  ASSERT_EQ(std::system((script + " '" + key + "' '" + package + "' " + kOfferedVersion + " > /dev/null").c_str()), 0);
  std::string reason;
  const auto installed = vantra::update::UpdateKey::Load(pem, &reason);
  ASSERT_TRUE(installed) << reason;
  const auto envelope = vantra::update::ParseEnvelope(TempDir::Read(package + ".sig"), &reason);
  ASSERT_TRUE(envelope) << reason;
  EXPECT_EQ(envelope->package_version, kOfferedVersion);
  vantra::update::Sha256Digest digest{};
  // 11 is the length of "the package", the same bytes that were written to the file and signed.
  CryptoPP::SHA256().CalculateDigest(digest.data(), reinterpret_cast<const CryptoPP::byte*>("the package"), 11);
  EXPECT_TRUE(installed->Verify(*envelope, digest, &reason)) << reason;
  // A single changed bit in the digest must be enough for the same envelope to fail.
  digest[0] ^= 1;
  EXPECT_FALSE(installed->Verify(*envelope, digest, &reason));
}

// A package runs only when its signature verifies with the installed key and names the
// offered version, newer than the program's; the answer's digest alone, which whoever serves
// the answer chooses, is not enough. Only a package that fails these checks is refused; a
// signature that cannot be fetched, or no installed key, is a failure worth another try.
TEST_F(UpdateTest, OnlyAPackageSignedWithTheInstalledKeyForTheOfferedVersionIsUnpackedAndRun) {
  const std::string package = Package().Build();
  // The same package with one more file. It is still a good archive, but its digest is no longer
  // the one that was signed.
  const std::string tampered = Package().File("extra", "x").Build();
  const std::string signature = ReleaseKey().Envelope(package);
  std::string flipped = signature;
  // The last character is the line break, so this swaps the signature's final digit for a
  // different one. The envelope stays well formed and only the verification can fail.
  flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == '0' ? '1' : '0';
  const TestKey other;
  const std::string shared_key = dir_.File("shared_key.pem");
  TempDir::Write(shared_key, ReleaseKey().public_pem);
  // The key itself is right; the group's write permission is what makes the file unusable.
  chmod(shared_key.c_str(), 0664);
  constexpr int kRefused = UpdateManager::kPackageRefused, kFailed = UpdateManager::kUpdateFailed;
  const std::string older = "QV-Vantra_S023001_230425_PRC";
  const struct {
    const char* what;
    // A reference, so the strings it is bound to must outlive the table; package and tampered are
    // locals declared before it.
    const std::string& served;
    Reply signature;
    std::string key_path;
    int last_report;
    std::string offered = kOfferedVersion;
  } cases[] = {
      {"signed", package, {200, signature}, KeyPath(), 100},
      {"another key", package, {200, other.Envelope(package)}, KeyPath(), kRefused},
      {"tampered package", tampered, {200, signature}, KeyPath(), kRefused},
      {"malformed envelope", package, {200, "vantra-update-signature 2\n"}, KeyPath(), kRefused},
      {"signature altered", package, {200, flipped}, KeyPath(), kRefused},
      // An older package offered again under a newer name, or under its own.
      {"signed for an older version", package, {200, ReleaseKey().Envelope(package, older)}, KeyPath(), kRefused},
      {"an older version offered", package, {200, ReleaseKey().Envelope(package, older)}, KeyPath(), kRefused, older},
      {"no signature served", package, {404, ""}, KeyPath(), kFailed},
      {"no installed key", package, {200, signature}, dir_.File("missing.pem"), kFailed},
      {"a key file its group may write", package, {200, signature}, shared_key, kFailed},
  };
  for (const auto& c : cases) {
    exit_codes_.clear();
    fs::remove(Marker());
    // Each case starts with an empty work folder, so what is found in it afterwards comes from
    // this case alone.
    fs::remove_all(Work());
    fs::create_directory(Work());
    UpdateOptions options = Options();
    options.key_path = c.key_path;
    UpdateManager manager(options);
    server_->Route("/files/new-version.zip", {200, c.served});
    server_->Route("/files/new-version.zip.sig", c.signature);
    // The digest is taken from the bytes actually served, so it matches even for the tampered
    // package and leaves the decision to the signature.
    ASSERT_TRUE(manager.ParseUpdateXml(
        Answer(c.offered, 1, server_->Url("/files/new-version.zip"), Sha256Hex(c.served, true))));
    // Keeps the latest report, which is the result once the download has ended: 100,
    // kPackageRefused or kUpdateFailed. It is atomic because the download runs on its own thread.
    std::atomic<int> last{0};
    manager.SetProgressCallback([&last](int percent) { last = percent; });
    ASSERT_TRUE(Download(&manager)) << c.what;
    // The program may end only after a successful update; a refused or failed one leaves it
    // running.
    EXPECT_EQ(exit_codes_.size(), c.last_report == 100 ? 1u : 0u) << c.what;
    EXPECT_EQ(last, c.last_report) << c.what;
    if (c.last_report == 100) {
      EXPECT_TRUE(WaitForFile(Marker())) << c.what;
    } else {
      EXPECT_TRUE(fs::is_empty(Work())) << c.what << ": nothing unpacked";
      EXPECT_FALSE(fs::exists(Marker())) << c.what;
    }
  }
  const std::string log = ReadTestLog();
  // The log must give the exact reason: a foreign key and a wrong version both end in
  // kPackageRefused, and only these lines tell them apart.
  EXPECT_NE(log.find("The package's signature is refused (the signature is made with another key)"), std::string::npos);
  EXPECT_NE(log.find("The package's signature is refused (it signs version " + older + ", not the offered " +
                     kOfferedVersion + ")"),
            std::string::npos);
}

TEST_F(UpdateTest, AGoodPackageRunsItsInstallerAndEndsTheProgram) {
  auto manager = Manager();
  const std::string package = Package().Build();
  Offer(manager.get(), package, Sha256Hex(package, false));  // lower case in the answer
  std::mutex mutex;
  std::vector<int> percents;
  // Reports may come from the download thread, hence the lock around the list; it is read only
  // after the download has ended.
  manager->SetProgressCallback([&](int percent) {
    std::lock_guard<std::mutex> lock(mutex);
    percents.push_back(percent);
  });
  ASSERT_TRUE(Download(manager.get()));
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
  ASSERT_TRUE(WaitForFile(Marker()));
  EXPECT_EQ(TempDir::Read(Marker().string()), "ran\n");
  ASSERT_FALSE(percents.empty());
  // Progress may repeat a value but never go back, and it ends at 100.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
  // Only the unpacked installer's folder is left, for the running installer.
  for (const auto& entry : fs::recursive_directory_iterator(Work())) {
    // The downloaded archive must be gone although the folder stays, since the installer started
    // from that folder may still be running.
    EXPECT_NE(entry.path().filename(), "installer.zip");
  }
}

TEST_F(UpdateTest, APackageWithAnotherDigestIsDeletedAndNothingRuns) {
  auto manager = Manager();
  const std::string package = Package().Build();
  // The signature is valid for this package. Only the answer's digest, taken over one byte more,
  // is wrong, so that check must stop the update by itself.
  Offer(manager.get(), package, Sha256Hex(package + "x", true));
  ASSERT_TRUE(Download(manager.get()));
  EXPECT_TRUE(exit_codes_.empty());
  EXPECT_TRUE(fs::is_empty(Work())) << "package and folder deleted";
  EXPECT_FALSE(fs::exists(Marker()));
}

TEST_F(UpdateTest, ACancelledDownloadDeletesThePartialPackage) {
  auto manager = Manager();
  // The padding makes the package longer than the 50000 bytes the server sends before it stalls,
  // so the download is surely unfinished when it is stopped.
  const std::string package = Package().Add({"padding.bin", std::string(200000, 'p'), false}).Build();
  Reply stalling{200, package};
  stalling.stall_after = 50000;
  server_->Route("/files/new-version.zip", stalling);
  ASSERT_TRUE(manager->ParseUpdateXml(
      Answer("QV-Vantra_S023020_240301_PRC", 1, server_->Url("/files/new-version.zip"), Sha256Hex(package, true))));
  std::atomic<int> reports_after_stop{0};
  std::atomic<bool> stopped{false};
  manager->SetProgressCallback([&](int) {
    if (stopped) ++reports_after_stop;
  });
  ASSERT_TRUE(manager->StartDownloadThread());
  // Waiting for the stall makes sure that a partial file exists before the folder is searched and
  // the download is stopped.
  ASSERT_TRUE(server_->WaitStalled(kBoundMs));
  // The partial package is there while the download waits, under the fixed name in the
  // private folder, never under the name the address ends with.
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(Work())) {
    if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"installer.zip"});
  // The order matters here. The flag is set only after StopDownload has returned, so earlier
  // reports are not counted, and the server is released last, so the rest of the package cannot
  // arrive before the stop.
  manager->StopDownload();
  stopped = true;
  server_->Release();
  ASSERT_TRUE(manager->WaitDownloadEnd(kBoundMs));
  EXPECT_EQ(reports_after_stop, 0);
  EXPECT_TRUE(exit_codes_.empty());
  EXPECT_TRUE(fs::is_empty(Work()));
  EXPECT_FALSE(fs::exists(Marker()));
  EXPECT_NE(ReadTestLog().find("Stop download file.\n"), std::string::npos);
}

TEST_F(UpdateTest, HostilePackagesAndAddressesInstallNothing) {
  const std::string installer = "#!/bin/sh\necho ran > '" + Marker().string() + "'\n";
  // Each package is served with a matching digest and a valid signature, so it gets as far as
  // unpacking and must fail there. Mode 0120777 marks a symbolic link. The name with a NUL is
  // built with its length of 10, because a plain literal would end at the NUL.
  const struct {
    const char* what;
    ZipWriter zip;
  } packages[] = {
      {"parent folder", Package().File("../escaped", "x")},
      {"absolute name", Package().File("/tmp/absolute", "x")},
      {"backslash", Package().File("..\\escaped", "x")},
      {"drive letter", Package().File("C:escaped", "x")},
      {"link entry", Package().File("link", "/etc", 0120777)},
      {"installer as a link", ZipWriter().File(UpdateManager::kInstallerName, "/bin/sh", 0120777)},
      {"no installer", ZipWriter().File("other", installer, 0100755)},
      {"installer in a folder",
       ZipWriter().File(std::string("sub/") + UpdateManager::kInstallerName, installer, 0100755)},
      {"bad CRC", Package().Add({"bad", "data", true, 0100644, -1, 7})},
      {"duplicate installer", Package().File(UpdateManager::kInstallerName, "#!/bin/sh\n", 0100755)},
      {"installer name cut at a NUL", ZipWriter().File(std::string("setup\0.txt", 10), installer, 0100755)},
  };
  for (const auto& c : packages) {
    auto manager = Manager();
    const std::string package = c.zip.Build();
    Offer(manager.get(), package, Sha256Hex(package, true));
    std::atomic<int> last{0};
    manager->SetProgressCallback([&last](int percent) { last = percent; });
    ASSERT_TRUE(Download(manager.get())) << c.what;
    // The signature verified: what stops it is no refused check.
    EXPECT_EQ(last, UpdateManager::kUpdateFailed) << c.what;
    EXPECT_TRUE(exit_codes_.empty()) << c.what;
    // Files unpacked before the bad entry was met must be gone too, so a failure halfway leaves
    // nothing behind.
    EXPECT_TRUE(fs::is_empty(Work())) << c.what;
    EXPECT_FALSE(fs::exists(Marker())) << c.what;
  }
  // These look outside the work folder, where the entries with a parent folder or an absolute name
  // could have written.
  EXPECT_FALSE(fs::exists(dir_.path() / "escaped"));
  EXPECT_FALSE(fs::exists("/tmp/absolute"));

  // Addresses: plain http, a redirect to it, an untrusted server, a package over the cap.
  const std::string package = Package().Build();
  server_->Route("/pkg.zip", {200, package});
  // The first request goes over HTTPS and only the redirect leads to plain http, so checking the
  // address from the answer alone would miss it.
  server_->Route("/redirect.zip",
                 {302, "", "Location: http://127.0.0.1:" + std::to_string(server_->port()) + "/pkg.zip\r\n"});
  HttpsServer untrusted(pki_.untrusted_cert, pki_.untrusted_key);
  untrusted.Route("/pkg.zip", {200, package});
  const std::string digest = Sha256Hex(package, true);
  const std::string urls[] = {"http://127.0.0.1:" + std::to_string(server_->port()) + "/pkg.zip",
                              server_->Url("/redirect.zip"), untrusted.Url("/pkg.zip"), "installer"};
  for (const std::string& url : urls) {
    auto manager = Manager();
    ASSERT_TRUE(manager->ParseUpdateXml(Answer("QV-Vantra_S023020_240301_PRC", 1, url, digest)));
    ASSERT_TRUE(Download(manager.get())) << url;
    EXPECT_TRUE(exit_codes_.empty()) << url;
    EXPECT_TRUE(fs::is_empty(Work())) << url;
  }
  UpdateOptions small = Options();
  // One byte below the package's size, so the limit itself must trigger the failure.
  small.max_package_bytes = package.size() - 1;
  UpdateManager capped(small);
  ASSERT_TRUE(capped.ParseUpdateXml(Answer("QV-Vantra_S023020_240301_PRC", 1, server_->Url("/pkg.zip"), digest)));
  ASSERT_TRUE(Download(&capped));
  EXPECT_TRUE(exit_codes_.empty());
  EXPECT_TRUE(fs::is_empty(Work()));
  EXPECT_FALSE(fs::exists(Marker()));
}

TEST_F(UpdateTest, EachFailedDownloadStepLogsItsOwnLine) {
  Reply trickle{200, Package().Add({"padding.bin", std::string(200000, 'p'), false}).Build()};
  // The server stops after 1000 bytes and is not released before the end of the test, so only the
  // client's own time limit can end this download.
  trickle.stall_after = 1000;
  server_->Route("/trickle.zip", trickle);
  server_->Route("/no-length.zip", {200, "PK", "", -1});
  server_->Route("/moved.zip", {302, ""});
  const std::string port = std::to_string(server_->port());
  // Each address fails at a different step, and the line beside it is the text expected in the log
  // for that step.
  const struct {
    std::string url;
    const char* line;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/pkg.zip", "InternetCrackUrl error: 2ld\n"},
      {"https://127.0.0.1:1/pkg.zip", "InternetConnect failed, error 3"},
      {server_->Url("/missing.zip"), "HttpSendRequestEx failed, error 6"},
      {server_->Url("/moved.zip"), "HttpSendRequestEx failed, error 6"},
      {server_->Url("/no-length.zip"), "HttpQueryInfo error: 7ld\n"},
      // The whole download has a time limit: a server that stops sending cannot hold it.
      {server_->Url("/trickle.zip"), "InternetReadFileEx failed, error 5"},
  };
  UpdateOptions options = Options();
  // Far below the 20 seconds that Download waits, so the stalled case ends through this limit and
  // not through the test's bound.
  options.download_timeout_ms = 1500;
  for (const auto& c : cases) {
    // The log keeps growing from case to case. Remembering its length lets each case look only at
    // the lines it added.
    const size_t logged = ReadTestLog().size();
    UpdateManager manager(options);
    ASSERT_TRUE(manager.ParseUpdateXml(Answer("QV-Vantra_S023020_240301_PRC", 1, c.url, "AB")));
    ASSERT_TRUE(Download(&manager)) << c.url;
    const std::string log = ReadTestLog().substr(logged);
    EXPECT_NE(log.find(c.line), std::string::npos) << c.url << "\n" << log;
    // 18 is the length of "InternetReadFileEx". That name may appear in the log only when the
    // expected failure is the read itself, so an earlier failure must not go on to log a read
    // error.
    const bool read_failed = std::string_view(c.line).substr(0, 18) == "InternetReadFileEx";
    EXPECT_EQ(log.find("InternetReadFileEx") != std::string::npos, read_failed) << "one line per failure\n" << log;
    EXPECT_TRUE(fs::is_empty(Work())) << c.url;
  }
  // Lets the stalled reply finish before the fixture takes the server down.
  server_->Release();
}

TEST_F(UpdateTest, AnAddressWithoutSlashFailsAndLeavesNothing) {
  auto manager = Manager();
  // "installer" has neither a scheme nor a slash, so no server and no file name can be taken from
  // it. The download still starts and then ends without a package.
  ASSERT_TRUE(manager->ParseUpdateXml(Answer("QV-Vantra_S023020_240301_PRC", 1, "installer", "AB")));
  ASSERT_TRUE(Download(manager.get()));
  EXPECT_TRUE(exit_codes_.empty());
  EXPECT_TRUE(fs::is_empty(Work()));
  EXPECT_FALSE(fs::exists(Marker()));
}

// The download dialog on the headless toolkit, driven by the real manager.
class InstallDialogTest : public UpdateTest {
 protected:
  // Both paths must be set before a dialog is created, as its skin is loaded from them.
  // GetAppDirectory() ends with a separator, so the folder name is simply appended.
  InstallDialogTest() {
    DuiLib::CPaintManagerUI::SetInstancePath(GetAppDirectory());
    DuiLib::CPaintManagerUI::SetResourcePath(GetAppDirectory() + "skin/res");
  }
  // The watchdog uses the mutex and the condition below, so it must end before they go; destroying
  // a thread that was not joined would also end the process.
  ~InstallDialogTest() override {
    if (watchdog_.joinable()) watchdog_.join();
  }

  // Runs the dialog; a dialog still open after the bound is cancelled, so the test ends.
  DuiLib::UINT Run(const std::shared_ptr<UpdateManager>& manager) {
    // May be started once per test: assigning a new thread over one that was not joined ends the
    // process, and the join comes only in the destructor.
    watchdog_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      // False means the time ran out with done_ still unset. The click is then posted as a task,
      // because the controls belong to the UI thread.
      if (!closed_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [this] { return done_; })) {
        DuiLib::PostTask([] { DuiLib::testing::ClickAnywhere("cancelbtn"); });
      }
    });
    const DuiLib::UINT result = RunInstallDialog(manager, nullptr, 96);
    {
      // done_ changes under the lock, so the change cannot fall between the watchdog's check and
      // its wait, where the wake-up would be lost.
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    closed_.notify_all();
    return result;
  }

  // Runs the dialog until it shows text, which the person then closes; true when it did.
  bool ShownUntilClosed(const std::shared_ptr<UpdateManager>& manager, const std::string& shown) {
    // The check runs on the UI thread.
    auto seen = std::make_shared<std::atomic<bool>>(false);
    // Plays the user while Run below blocks this thread. It captures copies, and seen is shared,
    // because a posted task may still be waiting when this function has returned.
    std::thread person([seen, shown] {
      PollUntil(
          [seen, shown] {
            DuiLib::PostTask([seen, shown] {
              auto* text = DuiLib::testing::FindControlAnywhere("progresstext");
              // Several of these tasks can be queued before the first one runs; testing seen again
              // keeps the later ones from clicking a second time.
              if (!*seen && text != nullptr && text->GetText() == shown) {
                *seen = true;
                DuiLib::testing::ClickAnywhere("cancelbtn");
              }
            });
            return seen->load();
          },
          std::chrono::milliseconds(kBoundMs), std::chrono::milliseconds(20));
    });
    // Closing the dialog after a refusal or a failure gives the same result as cancelling. If the
    // text never appears, the watchdog's click ends Run and the function returns false.
    EXPECT_EQ(Run(manager), CInstallWnd::kCancelled);
    person.join();
    EXPECT_TRUE(exit_codes_.empty());
    EXPECT_FALSE(fs::exists(Marker()));
    return *seen;
  }

  // The first member, so the headless toolkit is up before the constructor's body runs and
  // outlives the members declared after it.
  DuiLib::testing::HeadlessScope scope_;
  std::mutex mutex_;
  std::condition_variable closed_;
  bool done_ = false;
  std::thread watchdog_;
};

TEST_F(InstallDialogTest, TheDialogFollowsTheDownloadAndClosesAtTheEnd) {
  auto manager = std::make_shared<UpdateManager>(Options());
  const std::string package = Package().Add({"padding.bin", std::string(300000, 'p'), false}).Build();
  Offer(manager.get(), package, Sha256Hex(package, true));
  EXPECT_EQ(Run(manager), CInstallWnd::kDownloaded);
  // The dialog may close before the download thread has finished its work, so the exit code is
  // read only after this wait.
  ASSERT_TRUE(manager->WaitDownloadEnd(kBoundMs));
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
  EXPECT_TRUE(WaitForFile(Marker()));
}

TEST_F(InstallDialogTest, CancelStopsTheDownloadAndDeletesThePartialPackage) {
  auto manager = std::make_shared<UpdateManager>(Options());
  const std::string package = Package().Add({"padding.bin", std::string(300000, 'p'), false}).Build();
  Reply stalling{200, package};
  stalling.stall_after = 100000;
  server_->Route("/files/new-version.zip", stalling);
  ASSERT_TRUE(manager->ParseUpdateXml(
      Answer("QV-Vantra_S023020_240301_PRC", 1, server_->Url("/files/new-version.zip"), Sha256Hex(package, true))));
  std::thread person([this] {
    // Clicks only once the server has stalled at 100000 bytes, so the cancel meets a download that
    // is really under way.
    if (server_->WaitStalled(kBoundMs)) DuiLib::PostTask([] { DuiLib::testing::ClickAnywhere("cancelbtn"); });
  });
  EXPECT_EQ(Run(manager), CInstallWnd::kCancelled);
  person.join();
  // Released only after the dialog has closed; sooner, the download could have run to its end and
  // started the installer.
  server_->Release();
  ASSERT_TRUE(manager->WaitDownloadEnd(kBoundMs));
  EXPECT_TRUE(exit_codes_.empty());
  EXPECT_TRUE(fs::is_empty(Work()));
  EXPECT_FALSE(fs::exists(Marker()));
}

TEST_F(InstallDialogTest, ARefusedPackageIsShownUntilTheUserClosesTheDialog) {
  auto manager = std::make_shared<UpdateManager>(Options());
  const std::string package = Package().Build();
  Offer(manager.get(), package, Sha256Hex(package, true));
  // Replaces the signature that Offer had set with one from a fresh key. The envelope is well
  // formed, but the installed key does not match it.
  server_->Route("/files/new-version.zip.sig", {200, TestKey().Envelope(package)});
  EXPECT_TRUE(ShownUntilClosed(manager, CInstallWnd::kRefusedText)) << "the dialog showed the refusal";
}

TEST_F(InstallDialogTest, ASignatureThatCannotBeFetchedIsShownAsAFailure) {
  auto manager = std::make_shared<UpdateManager>(Options());
  const std::string package = Package().Build();
  Offer(manager.get(), package, Sha256Hex(package, true));
  // A missing signature proves nothing against the package, so the dialog must show the failure
  // text and not the refusal.
  server_->Route("/files/new-version.zip.sig", {404, ""});
  EXPECT_TRUE(ShownUntilClosed(manager, CInstallWnd::kFailedText)) << "the dialog showed the failure";
}

// The real end: the installer starts and the process exits with 0.
TEST(UpdateExitTest, TheProgramEndsWithExitCodeZeroAfterStartingTheInstaller) {
  TestLogFolder();
  TempDir dir;
  const std::string marker = dir.File("installer-ran");
  // Made here, so that the forked child uses these and the folder goes with this process.
  const TestPki& pki = SharedTestPki();
  ASSERT_TRUE(pki.ok);
  // Runs in the forked child. The server is started there because threads do not survive a fork.
  // exit_process is left unset, so the manager's own way of ending the program is what gets
  // tested.
  const auto run = [&dir, &marker, &pki] {
    HttpsServer server(pki.server_cert, pki.server_key);
    const std::string package =
        ZipWriter().File(UpdateManager::kInstallerName, "#!/bin/sh\necho ran > '" + marker + "'\n", 0100755).Build();
    server.Route("/p.zip", {200, package});
    server.Route("/p.zip.sig", {200, ReleaseKey().Envelope(package)});
    TempDir::Write(dir.File("update_key.pem"), ReleaseKey().public_pem);
    UpdateOptions options;
    options.key_path = dir.File("update_key.pem");
    options.ca_file = pki.ca_file;
    options.work_root = dir.path().string();
    UpdateManager manager(options);
    manager.ParseUpdateXml(Answer("QV-Vantra_S023020_240301_PRC", 1, server.Url("/p.zip"), Sha256Hex(package, true)));
    manager.StartDownloadThread();
    manager.WaitDownloadEnd(kBoundMs);
    // Any code other than 0 fails the test, and _exit leaves without running the destructors, so
    // the folder shared with the parent stays in place.
    _exit(3);  // reached only when the update did not end the program
  };
  // The fast style forks and goes on from here. The other style would run the test program again
  // from the start, with another temporary folder, and the marker awaited below would never
  // appear.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  // The installer is a process of its own and may finish after the child has exited, hence the
  // wait.
  EXPECT_TRUE(WaitForFile(marker));
}

}  // namespace
