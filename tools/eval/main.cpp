// vantra_eval: runs clips of people through the vision library in live mode and reports how
// well it tracks and frames them (see Evaluation.h for what is measured and how).
#include "CommandLine.h"
#include "Evaluation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <string>
#include <vector>

namespace {

void Usage() {
  std::string names;
  for (const auto& n : vantra::eval::ClipNames()) names += " " + n;
  std::fprintf(stderr,
               "usage: vantra_eval [--clip NAME[:SECONDS]]... [--seconds S] [--config FILE] [--detect-fps N]\n"
               "                   [--head-model models/DIR/NAME.onnx] [--parallel N] [--static 1]\n"
               "Runs the clips at their own frame rate, N at once (default 2), and reports per clip.\n"
               "Clips:%s (default: all, 30 s each). --head-model runs the configuration with\n"
               "another head model. --static 1 processes every frame the detection rate selects\n"
               "on the caller's thread instead of pacing the clip (results independent of load).\n",
               names.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, double>> clips;
  double seconds = 30.0;
  int parallel = 2;
  vantra::eval::RunOptions options;
  vantra::cli::OptionParser parser;
  parser
      .Add("--clip",
           [&](const std::string& v) {
             // "vtest:12" gives the name "vtest" and 12 seconds. Without a colon, substr up to
             // npos takes the whole text, and -1 stands for "use --seconds".
             const auto colon = v.find(':');
             clips.push_back({v.substr(0, colon), colon == std::string::npos ? -1.0 : std::atof(v.c_str() + colon + 1)});
             return true;
           })
      .Add("--seconds", seconds)
      .Add("--config", options.config)
      .Add("--static",
           [&](const std::string& v) {
             // Any value other than "0" selects the static mode.
             options.live = v == "0";
             return true;
           })
      .Add("--head-model", options.head_model)
      .Add("--parallel", parallel)
      .Add("--detect-fps", options.detect_fps);
  // The negated comparison refuses NaN along with zero and negative lengths.
  if (!parser.Parse(argc, argv) || !(seconds > 0)) {
    Usage();
    return 2;
  }
  // With a step of 0 the batch loop below would never advance.
  parallel = std::max(1, parallel);
  if (clips.empty())
    for (const auto& n : vantra::eval::ClipNames()) clips.push_back({n, -1.0});

  try {
    // Clips share the machine: more at once slows every session's detection down.
    for (size_t first = 0; first < clips.size(); first += static_cast<size_t>(parallel)) {
      // Five clips with parallel at 2 run as batches starting at 0, 2 and 4; a batch starts only
      // after the previous one has been reported in full.
      std::vector<std::pair<std::string, std::future<vantra::eval::Score>>> runs;
      for (size_t i = first; i < clips.size() && i < first + static_cast<size_t>(parallel); ++i) {
        // The default length is applied after parsing, so --seconds works on either side of
        // --clip. A length that atof cannot read becomes 0 and falls back as well.
        const auto clip = vantra::eval::NamedClip(clips[i].first, clips[i].second > 0 ? clips[i].second : seconds);
        // The clip is captured by value because the local one ends with this iteration while the
        // thread still runs. The async policy is needed for parallel work; a deferred run would
        // only start inside get().
        runs.push_back({clip.name, std::async(std::launch::async, [clip, options] {
                          return vantra::eval::ScoreRecords(vantra::eval::RunClip(clip, options));
                        })});
      }
      // Results print in the order the clips were given, not in the order they finish. get()
      // rethrows what a run threw, which ends the program through the handler below.
      for (auto& [name, run] : runs) std::printf("%s", vantra::eval::Describe(name, run.get()).c_str());
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantra_eval: %s\n", e.what());
    return 1;
  }
  return 0;
}
