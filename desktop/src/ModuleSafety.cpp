/*
 * Decides whether the process may go on from what the dynamic loader brought in. CheckModuleSafety
 * looks at the preload list first, then settles the program's folder, gathers the library names
 * that belong there and walks the loaded modules until the first misplaced one. The module list
 * comes from the caller or from dl_iterate_phdr, and folders are compared as normalised text. True
 * means stop, also when the folder is unknown.
 */
#include "ModuleSafety.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <link.h>

#include <algorithm>

#include "common/logger.h"
#include "platform/os/os.h"

namespace fs = std::filesystem;

namespace {

// Only this many modules are examined, as many as the module table holds.
constexpr size_t kMaxModules = 1024;

// Libraries the program loads from its folder even when the folder has lost them.
constexpr const char* kAlwaysOwn[] = {"libduilib.so", "libBrowsel.so"};

// Callback of dl_iterate_phdr: a non-zero result ends the walk, so the list stops at kMaxModules
// with the executable's entry counted in.
int AddModule(dl_phdr_info* info, size_t, void* data) {
  auto* modules = static_cast<std::vector<std::string>*>(data);
  if (modules->size() >= kMaxModules) return 1;
  // The executable itself and the kernel's vDSO carry no file name here.
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  modules->push_back(info->dlpi_name);
  return 0;
}

// What follows ".so" must be the end or a dot: "libx.so" and "libx.so.2" pass, "libx.sort" does
// not.
bool IsSharedObjectName(const std::string& name) {
  const size_t so = name.find(".so");
  return so != std::string::npos && (so + 3 == name.size() || name[so + 3] == '.');
}

// The folder as a comparable text: normalised, without a trailing separator.
std::string NormalFolder(const fs::path& folder) {
  std::string text = folder.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// folder must already have gone through NormalFolder. The path as named is tried first; a path
// that realpath cannot resolve then counts as outside.
bool LiesIn(const std::string& module, const std::string& folder) {
  if (NormalFolder(fs::path(module).parent_path()) == folder) return true;
  char resolved[PATH_MAX];
  return ::realpath(module.c_str(), resolved) != nullptr && NormalFolder(fs::path(resolved).parent_path()) == folder;
}

// The first entry of a preload list.
std::string FirstPreloaded(const std::string& list) {
  const size_t start = list.find_first_not_of(" :\t");
  if (start == std::string::npos) return {};
  // " :a.so b.so" starts at 2 and ends at 6, giving "a.so"; without a later separator the count is
  // huge and substr takes the rest.
  return list.substr(start, list.find_first_of(" :\t", start) - start);
}

std::string ProgramFolder() {
  const std::string exe = vantra::os::ExecutablePath();
  if (exe.empty()) return {};
  char resolved[PATH_MAX];
  return NormalFolder(fs::path(::realpath(exe.c_str(), resolved) != nullptr ? resolved : exe).parent_path());
}

}  // namespace

std::vector<std::string> OwnLibraryNames(const std::string& program_folder) {
  std::vector<std::string> names(std::begin(kAlwaysOwn), std::end(kAlwaysOwn));
  std::error_code error;
  // A folder that cannot be read ends the loop through error, without an exception, and leaves the
  // names found so far, at least those of kAlwaysOwn.
  for (fs::directory_iterator it(program_folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (IsSharedObjectName(name) && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
}

std::vector<std::string> ListLoadedModules() {
  std::vector<std::string> modules;
  const std::string exe = vantra::os::ExecutablePath();
  if (!exe.empty()) modules.push_back(exe);
  dl_iterate_phdr(&AddModule, &modules);
  return modules;
}

bool CheckModuleSafety(const ModuleSafetyOptions& options) {
  // getenv gives null for an unset variable, which a std::string must not be built from. A preload
  // option that is set but empty hides the environment.
  const char* environment = std::getenv("LD_PRELOAD");
  const std::string preloaded =
      FirstPreloaded(options.preload.value_or(environment != nullptr ? environment : ""));
  if (!preloaded.empty()) {
    Logger::GetInstance()->Write("%s is not safe.", preloaded.c_str());
    return true;
  }
  const std::string folder = options.program_folder.empty() ? ProgramFolder() : NormalFolder(options.program_folder);
  if (folder.empty()) return true;  // the program cannot tell where its own libraries belong
  const std::vector<std::string> own = OwnLibraryNames(folder);
  std::vector<std::string> modules = options.list_modules ? options.list_modules() : ListLoadedModules();
  if (modules.size() > kMaxModules) modules.resize(kMaxModules);
  for (const std::string& module : modules) {
    const std::string name = fs::path(module).filename().string();
    // With the folder "/opt/app", "/tmp/libduilib.so" is caught, while a library whose name is not
    // in own passes wherever it lies.
    if (std::find(own.begin(), own.end(), name) == own.end() || LiesIn(module, folder)) continue;
    Logger::GetInstance()->Write("%s is not safe.", module.c_str());
    return true;
  }
  return false;
}
