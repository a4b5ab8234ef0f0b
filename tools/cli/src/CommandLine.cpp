/*
 * Each option is stored as a name, a flag mark and a callback that writes the parsed text to its
 * destination. The typed overloads differ just in the callback they build, and parsing looks up
 * each argument and runs the matching one. Targets are captured by reference, so they must outlive
 * the parser's use. The parse result is then handed to the shared main wrapper, which picks the
 * exit code.
 */
#include "CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace vantra::cli {

OptionParser& OptionParser::Keep(std::string name, bool flag, Taker take) {
  options_.push_back({std::move(name), flag, std::move(take)});
  return *this;
}

OptionParser& OptionParser::Add(std::string name, std::string& target) {
  return Keep(std::move(name), false, [&target](const std::string& v) {
    target = v;
    return true;
  });
}

OptionParser& OptionParser::Add(std::string name, double& target) {
  return Keep(std::move(name), false, [&target](const std::string& v) {
    target = std::atof(v.c_str());
    return true;
  });
}

OptionParser& OptionParser::Add(std::string name, int& target) {
  return Keep(std::move(name), false, [&target](const std::string& v) {
    target = std::atoi(v.c_str());
    return true;
  });
}

// The target stays empty unless the option is given, so an absent option can be told from an
// explicit 0.
OptionParser& OptionParser::Add(std::string name, std::optional<int>& target) {
  return Keep(std::move(name), false, [&target](const std::string& v) {
    target = std::atoi(v.c_str());
    return true;
  });
}

OptionParser& OptionParser::Add(std::string name, uint32_t& target) {
  return Keep(std::move(name), false, [&target](const std::string& v) {
    // strtoul accepts a minus sign and wraps, so "-1" is stored as 4294967295.
    target = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    return true;
  });
}

OptionParser& OptionParser::Add(std::string name, Taker take) { return Keep(std::move(name), false, std::move(take)); }

OptionParser& OptionParser::Flag(std::string name, bool& target) {
  return Keep(std::move(name), true, [&target](const std::string&) {
    target = true;
    return true;
  });
}

bool OptionParser::Parse(int argc, char** argv) const {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const Option* option = nullptr;
    // The scan doesn't stop at a match, so the last of several options registered under one name
    // wins.
    for (const Option& o : options_)
      if (o.name == name) option = &o;
    if (option != nullptr && option->flag) {
      option->take(std::string());
      continue;
    }
    // The order of the tests matters: i advances only once a value is known to exist. That value
    // is taken as it stands, even if it begins with "--".
    if (option == nullptr || i + 1 >= argc || !option->take(argv[++i])) return false;
  }
  return true;
}

OptionParser::Taker SizeOption(cv::Size& target, bool even) {
  return [&target, even](const std::string& v) {
    int w = 0, h = 0;
    // A refused size returns before the assignment, leaving target as it was; with even set,
    // 641x360 is refused.
    if (std::sscanf(v.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
    if (even && (w % 2 || h % 2)) return false;
    target = {w, h};
    return true;
  };
}

int RunMain(const char* program, bool parsed, void (*usage)(), const std::function<int()>& run) {
  if (!parsed) {
    usage();
    return 2;
  }
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
}

}  // namespace vantra::cli
