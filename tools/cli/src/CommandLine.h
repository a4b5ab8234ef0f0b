// The command lines of the developer programs: "--name value" options and bare "--flag"s
// read into the fields of an options record, and the main that every program shares.
// Single-threaded: a parser is built and used on the thread that runs main.
#pragma once

#include <opencv2/core/types.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantra::cli {

class OptionParser {
 public:
  // Takes the value of an option; false refuses the command line.
  using Taker = std::function<bool(const std::string& value)>;

  // "--name value" into a field. Numbers read as atof, atoi and strtoul read them: text that
  // is no number reads as 0, and the program checks the range.
  OptionParser& Add(std::string name, std::string& target);
  OptionParser& Add(std::string name, double& target);
  OptionParser& Add(std::string name, int& target);
  OptionParser& Add(std::string name, std::optional<int>& target);
  OptionParser& Add(std::string name, uint32_t& target);
  // "--name value" handed to take.
  OptionParser& Add(std::string name, Taker take);
  // "--name" alone sets target.
  OptionParser& Flag(std::string name, bool& target);

  // Reads argv[1..] in order, a later option over an earlier one. False on an unknown option,
  // an option without its value or a value a taker refuses; the fields read up to there keep
  // their new values.
  bool Parse(int argc, char** argv) const;

 private:
  struct Option {
    std::string name;
    bool flag = false;
    Taker take;
  };
  OptionParser& Keep(std::string name, bool flag, Taker take);

  std::vector<Option> options_;
};

// Takes "WxH" into target: both sides positive and, with even, even.
OptionParser::Taker SizeOption(cv::Size& target, bool even);

// A program's main: the usage and 2 when the command line was refused; otherwise what run
// returns, or 1 with "<program>: <what>" on standard error when it throws.
int RunMain(const char* program, bool parsed, void (*usage)(), const std::function<int()>& run);

}  // namespace vantra::cli
