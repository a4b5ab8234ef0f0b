/*
 * Checks which file name each IPC object name maps to, and which folders are accepted to hold
 * those files. The ObjectFileName tests run tables of names through a plain string mapping. The
 * RuntimeFolder tests build real folders under tmp_, vary mode, owner or environment, and read the
 * outcome from ok(), failure() and refusal(). The last two also follow an accepted and a refused
 * folder into ObjectPath, which joins the two halves.
 */
#include "ipc/runtime_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ipc_test_support.h"

namespace vantra::ipc {
namespace {

// The kind supplies the extension, "Global\" is dropped, and a local or unprefixed name gets "l@"
// in front. Pipe names are lower-cased, so both spellings of the pipe meet in one file. Bytes that
// could act as path syntax are written as % and two upper-case hex digits: "a b%" becomes
// "a%20b%25".
TEST(ObjectFileName, MapsNamesToFilesInsideTheFolder) {
  struct Case {
    const char* name;
    ObjectKind kind;
    const char* file;
  } cases[] = {
      {"Global\\SharedMemSection", ObjectKind::kMapping, "SharedMemSection.map"},
      {"Global\\HwSimStartEvent", ObjectKind::kEvent, "HwSimStartEvent.event"},
      {"Global\\{E31D50F2-5C0F-4FA3-BE72-860B38666145}", ObjectKind::kMutex,
       "{E31D50F2-5C0F-4FA3-BE72-860B38666145}.mutex"},
      {"Local\\Name", ObjectKind::kEvent, "l@Name.event"},
      {"Name", ObjectKind::kEvent, "l@Name.event"},
      {"\\\\.\\pipe\\vantrapipe", ObjectKind::kPipe, "vantrapipe.pipe"},
      {"\\\\.\\PIPE\\VantraPipe", ObjectKind::kPipe, "vantrapipe.pipe"},
      {"vantrapipe", ObjectKind::kPipe, "vantrapipe.pipe"},
      {"Global\\..", ObjectKind::kEvent, "%2E%2E.event"},
      {"Global\\../../etc/passwd", ObjectKind::kMapping, "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd.map"},
      {"Global\\a b%", ObjectKind::kEvent, "a%20b%25.event"},
      {"Global\\l@x", ObjectKind::kEvent, "l%40x.event"},  // never a local name's file
      {"Global\\\xE6\x97\xA0", ObjectKind::kEvent, "%E6%97%A0.event"},
  };
  for (const Case& c : cases) {
    Result<std::string> file = ObjectFileName(c.name, c.kind);
    ASSERT_TRUE(file.ok()) << c.name;
    EXPECT_EQ(*file, c.file);
  }
}

TEST(ObjectFileName, RefusesEmptyNestedAndOverlongNames) {
  // The explicit length 10 keeps the NUL inside the name: seven bytes of "Global\" plus "a", NUL
  // and "b". Without it the string would end after "a" and be a valid name. The 67 slashes grow to
  // 201 characters, as each becomes "%2F".
  const std::string cases[] = {
      "", "Global\\", "Local\\", "\\\\.\\pipe\\", "Global\\a\\b", "Global\\..\\x",
      std::string("Global\\a\0b", 10), "Global\\" + std::string(200, 'x'),
      "Global\\" + std::string(67, '/'),  // short, but too long once escaped
  };
  for (const std::string& name : cases) {
    Result<std::string> file = ObjectFileName(name, ObjectKind::kEvent);
    ASSERT_FALSE(file.ok()) << name;
    EXPECT_EQ(file.error(), Error::kInvalidName) << name;
  }
}

class RuntimeFolderTest : public IpcTest {};

TEST_F(RuntimeFolderTest, MakesAMissingFolderGroupUsableWhateverTheUmask) {
  // Under this umask a plain mkdir with 0770 would yield 0700, so the check below passes only if
  // the folder's mode does not depend on the umask.
  mode_t old = umask(077);
  RuntimeFolder made = RuntimeFolder::At(tmp_.File("made") + "/");
  // The umask belongs to the whole process, and a failing ASSERT leaves the test at once, so it is
  // restored before the first check.
  umask(old);
  ASSERT_TRUE(made.ok()) << ErrorText(made.failure().error);
  EXPECT_EQ(made.path(), tmp_.File("made"));
  struct stat st;
  ASSERT_EQ(stat(made.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0770u);

  // An existing folder is used as it is.
  EXPECT_TRUE(RuntimeFolder::At(made.path()).ok());
}

TEST_F(RuntimeFolderTest, RefusesRelativeMissingParentAndSymlinkedFolders) {
  EXPECT_EQ(RuntimeFolder::At("relative/rt").failure().error, Error::kNoRuntimeFolder);
  EXPECT_EQ(RuntimeFolder::At(tmp_.File("no/such/rt")).failure().error, Error::kNoRuntimeFolder);
  // The link points to a real folder, so the refusal is for the link itself and not for a missing
  // target.
  ASSERT_EQ(symlink(tmp_.path().c_str(), tmp_.File("link").c_str()), 0);
  EXPECT_EQ(RuntimeFolder::At(tmp_.File("link")).failure().error, Error::kUnsafeObject);
}

TEST_F(RuntimeFolderTest, RefusesAFolderOthersMayWriteOrEnter) {
  const std::string path = tmp_.File("loose");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  for (mode_t mode : {0777, 0772, 01777, 0702, 0775, 0755, 0701, 02774}) {
    // chmod ignores the umask, so the folder carries exactly the mode in the table.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_EQ(RuntimeFolder::At(path).failure().error, Error::kUnsafeObject) << std::oct << mode;
  }
  // What `mkdir -p` makes under umask 022: the refusal names the folder, its mode and owner,
  // and what it needs.
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  const std::string refusal = RuntimeFolder::At(path).refusal();
  for (const std::string& part : {path, std::string("mode 0755"), "owner uid " + std::to_string(geteuid()),
                                 std::string("others may neither write nor enter")}) {
    EXPECT_NE(refusal.find(part), std::string::npos) << refusal << " lacks " << part;
  }
  // The digit for others is 0 in each of these modes. Group access may vary, and the setgid and
  // sticky bits do not matter.
  for (mode_t mode : {0770, 0750, 0700, 02770, 01770}) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_TRUE(RuntimeFolder::At(path).ok()) << std::oct << mode;
    EXPECT_EQ(RuntimeFolder::At(path).refusal(), "");
  }
}

TEST_F(RuntimeFolderTest, RefusesAFolderOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  ASSERT_EQ(mkdir(tmp_.File("theirs").c_str(), 0770), 0);
  // Mode 0770 would pass on its own, so the foreign owner is what gets the folder refused.
  ASSERT_EQ(chown(tmp_.File("theirs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(RuntimeFolder::At(tmp_.File("theirs")).failure().error, Error::kUnsafeObject);
}

TEST_F(RuntimeFolderTest, DefaultUsesTheEnvironmentFolder) {
  const char* old = getenv("VANTRA_RUNTIME_DIR");
  // Copied because the setenv below may invalidate the pointer that getenv returned. From then on
  // old only tells whether the variable was set, which an empty saved string could not.
  std::string saved = old ? old : "";
  setenv("VANTRA_RUNTIME_DIR", tmp_.File("env").c_str(), 1);
  RuntimeFolder folder = RuntimeFolder::Default();
  if (old) setenv("VANTRA_RUNTIME_DIR", saved.c_str(), 1); else unsetenv("VANTRA_RUNTIME_DIR");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder.path(), tmp_.File("env"));
  Result<std::string> path = folder.ObjectPath("Global\\SharedMemSection", ObjectKind::kMapping);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, tmp_.File("env") + "/SharedMemSection.map");
}

// The object name is valid here, so the error must be the folder's own, carried through
// ObjectPath.
TEST_F(RuntimeFolderTest, AFailedFolderFailsEveryObjectPath) {
  RuntimeFolder bad = RuntimeFolder::At("relative");
  Result<std::string> path = bad.ObjectPath("Global\\x", ObjectKind::kEvent);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), Error::kNoRuntimeFolder);
}

}  // namespace
}  // namespace vantra::ipc
