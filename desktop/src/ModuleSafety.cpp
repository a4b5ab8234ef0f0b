#include "ModuleSafety.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <link.h>
#include <strings.h>

#include "common/logger.h"
#include "platform/os/os.h"

namespace {

// Only this many modules are examined, as many as the module table holds.
constexpr size_t kMaxModules = 1024;

std::string RealPathOf(const char* path) {
  char resolved[PATH_MAX];
  if (::realpath(path, resolved) != nullptr) return resolved;
  return path;
}

int AddModule(dl_phdr_info* info, size_t, void* data) {
  auto* modules = static_cast<std::vector<std::string>*>(data);
  if (modules->size() >= kMaxModules) return 1;
  // The executable itself and the kernel's vDSO carry no file name here.
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  modules->push_back(RealPathOf(info->dlpi_name));
  return 0;
}

bool IsBelow(const std::filesystem::path& path, const std::string& folder) {
  const std::filesystem::path root = std::filesystem::path(folder).lexically_normal();
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

bool InSystemFolder(const std::string& module, const std::vector<std::string>& folders) {
  const std::filesystem::path path = std::filesystem::path(module).lexically_normal();
  for (const std::string& folder : folders) {
    if (IsBelow(path, folder)) return true;
  }
  return false;
}

}  // namespace

const std::vector<std::string>& PlantedLibraryNames() {
  static const std::vector<std::string> names = {
      "CRYPTBASE.dll", "CRYPTSP.dll",     "DPAPI.dll",   "iertutil.dll",    "MSASN1.dll", "msimg32.dll",
      "ncrypt.dll",    "profapi.dll",     "SspiCli.dll", "TextShaping.dll", "urlmon.dll", "WindowsCodecs.dll"};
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
  static const std::vector<std::string> kSystemFolders = {"/lib", "/lib32", "/lib64", "/usr/lib", "/usr/lib32",
                                                          "/usr/lib64"};
  const std::vector<std::string>& folders = options.system_folders.empty() ? kSystemFolders : options.system_folders;
  std::vector<std::string> modules = options.list_modules ? options.list_modules() : ListLoadedModules();
  if (modules.size() > kMaxModules) modules.resize(kMaxModules);
  for (const std::string& module : modules) {
    const std::string file_name = std::filesystem::path(module).filename().string();
    for (const std::string& name : PlantedLibraryNames()) {
      if (::strcasecmp(file_name.c_str(), name.c_str()) != 0) continue;
      if (InSystemFolder(module, folders)) continue;
      Logger::GetInstance()->Write("%s is not safe.", module.c_str());
      return true;
    }
  }
  return false;
}
