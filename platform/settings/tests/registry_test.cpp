/*
 * Exercises registry keys and values in a temporary root that the fixture sets through an
 * environment variable. The tests create a key first, since opening does not, then use handles to
 * store and query values. Some look at or replace the JSON file directly to check damaged content
 * and entries of unknown shape. The last one has several threads write to one key.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/settings/registry.h"
#include "platform/testing/temp_dir.h"

namespace vantra::settings {
namespace {

constexpr char kKey[] = "SYSTEM\\CurrentControlSet\\Services\\Demo";

class Registry : public testing::Test {
 protected:
  // The variable belongs to the whole process, so TearDown removes it before another test can pick
  // up a folder that is gone.
  void SetUp() override { setenv("VANTRA_REGISTRY_ROOT", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("VANTRA_REGISTRY_ROOT"); }
  // Key folders are lower case whatever spelling created them; the hive's name keeps its capitals.
  std::string ValuesFile() const { return dir_.File("HKEY_LOCAL_MACHINE/system/currentcontrolset/services/demo/values.json"); }
  TempDir dir_;
};

TEST_F(Registry, KeysExistOnlyOnceCreatedAndMatchWithoutCase) {
  EXPECT_FALSE(RegistryKey::Open(RegHive::kLocalMachine, kKey, RegAccess::kQueryValue));
  EXPECT_FALSE(RegistryKey::Open(RegHive::kLocalMachine, kKey, RegAccess::kSetValue));
  ASSERT_TRUE(RegistryKey::Create(RegHive::kLocalMachine, kKey));
  EXPECT_TRUE(RegistryKey::Open(RegHive::kLocalMachine, "system\\CURRENTCONTROLSET\\services\\demo", RegAccess::kQueryValue));
  EXPECT_EQ(RegistryKey::RootFolder(), dir_.path().string());
}

TEST_F(Registry, PathsThatLeaveTheRootAreRefused) {
  // In order: a parent step, an empty part between two backslashes, a dot, a slash inside a name,
  // and a leading backslash.
  const char* refused[] = {"SYSTEM\\..\\..\\etc", "SYSTEM\\\\Demo", "SYSTEM\\.", "a/b", "\\SYSTEM"};
  for (const char* path : refused) {
    EXPECT_FALSE(RegistryKey::Create(RegHive::kLocalMachine, path)) << path;
    EXPECT_FALSE(RegistryKey::Open(RegHive::kLocalMachine, path, RegAccess::kQueryValue)) << path;
  }
}

TEST_F(Registry, ValuesKeepTheirTypeAndAreReplacedWhole) {
  ASSERT_TRUE(RegistryKey::Create(RegHive::kLocalMachine, kKey));
  auto key = RegistryKey::Open(RegHive::kLocalMachine, kKey, RegAccess::kSetValue);
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->Query("user_exp"));
  // The largest 32-bit value, to show that it is not stored as a negative number.
  ASSERT_TRUE(key->SetDword("user_exp", 0xFFFFFFFFu));
  ASSERT_TRUE(key->SetString("Name", "\xE6\x97\xA0"));
  std::optional<RegValue> dword = key->Query("USER_EXP");
  ASSERT_TRUE(dword);
  EXPECT_EQ(dword->type, RegType::kDword);
  EXPECT_EQ(dword->dword, 0xFFFFFFFFu);
  ASSERT_TRUE(key->SetString("User_Exp", "1"));  // another type under the same name
  // The new type under another spelling has to replace the old entry; if both were kept, this
  // query could still find the number.
  std::optional<RegValue> text = key->Query("user_exp");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->type, RegType::kString);
  EXPECT_EQ(text->text, "1");
  EXPECT_EQ(key->Query("name")->text, "\xE6\x97\xA0");
  EXPECT_FALSE(key->SetString("bad", "\xFF"));  // not UTF-8
}

TEST_F(Registry, ReadOnlyHandlesAndFoldersCannotWrite) {
  ASSERT_TRUE(RegistryKey::Create(RegHive::kLocalMachine, kKey));
  auto reader = RegistryKey::Open(RegHive::kLocalMachine, kKey, RegAccess::kQueryValue);
  ASSERT_TRUE(reader);
  // The handle's own access refuses this before the file is touched, so it holds for root as well.
  EXPECT_FALSE(reader->SetDword("user_exp", 1));
  if (geteuid() != 0) {  // root may write anywhere
    chmod(dir_.File("HKEY_LOCAL_MACHINE/system/currentcontrolset/services/demo").c_str(), 0555);
    EXPECT_FALSE(RegistryKey::Open(RegHive::kLocalMachine, kKey, RegAccess::kSetValue));
    EXPECT_TRUE(RegistryKey::Open(RegHive::kLocalMachine, kKey, RegAccess::kQueryValue));
    chmod(dir_.File("HKEY_LOCAL_MACHINE/system/currentcontrolset/services/demo").c_str(), 0755);
  }
}

TEST_F(Registry, DamagedValuesFileReadsAsEmptyAndIsNotOverwritten) {
  ASSERT_TRUE(RegistryKey::Create(RegHive::kLocalMachine, kKey));
  // JSON cut off in the middle, as a broken write might leave it.
  TempDir::Write(ValuesFile(), "{\"user_exp\": {\"type\": \"REG_DWORD\", \"da");
  auto key = RegistryKey::Open(RegHive::kLocalMachine, kKey, RegAccess::kSetValue);
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->Query("user_exp"));
  // Text that does not parse makes the update give up, so the bytes compared next are unchanged.
  EXPECT_FALSE(key->SetDword("user_exp", 1));
  EXPECT_EQ(TempDir::Read(ValuesFile()), "{\"user_exp\": {\"type\": \"REG_DWORD\", \"da");
  // Entries of a shape we do not know read as missing.
  TempDir::Write(ValuesFile(), R"({"a": {"type": "REG_DWORD", "data": -1}, "b": {"type": "REG_BINARY", "data": "00"},
                                   "c": 5, "d": {"type": "REG_DWORD", "data": 4294967296}})");
  // -1 is not unsigned, REG_BINARY is not a type Query knows, 5 is not an object, and 4294967296
  // is one more than 32 bits hold.
  for (const char* name : {"a", "b", "c", "d"}) EXPECT_FALSE(key->Query(name)) << name;
}

TEST_F(Registry, ConcurrentWritersKeepEveryValue) {
  ASSERT_TRUE(RegistryKey::Create(RegHive::kLocalMachine, kKey));
  std::vector<std::thread> writers;
  for (uint32_t t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      auto key = RegistryKey::Open(RegHive::kLocalMachine, kKey, RegAccess::kSetValue);
      // With i below 15, t * 100 + i never repeats across threads, so the 60 names are distinct.
      for (uint32_t i = 0; i < 15; ++i) key->SetDword("v" + std::to_string(t * 100 + i), t * 100 + i);
    });
  }
  for (auto& w : writers) w.join();
  auto key = RegistryKey::Open(RegHive::kLocalMachine, kKey, RegAccess::kQueryValue);
  for (uint32_t t = 0; t < 4; ++t) {
    for (uint32_t i = 0; i < 15; ++i) {
      std::optional<RegValue> v = key->Query("v" + std::to_string(t * 100 + i));
      // Each write rewrites the whole file, so an update lost between threads would show up as a
      // missing value.
      ASSERT_TRUE(v);
      EXPECT_EQ(v->dword, t * 100 + i);
    }
  }
}

}  // namespace
}  // namespace vantra::settings
