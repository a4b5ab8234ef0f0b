/*
 * Runs a stage's iterations on its own thread and passes a trigger downstream after each one that
 * succeeds. Two locks split the work: one guards the trigger flags the thread sleeps on, the other
 * is held for a whole iteration so that callers on other threads take turns with it. Stopping
 * clears the running flag first and wakes the thread afterwards, so a sleeping worker runs once
 * more before it ends.
 */
#include "THWorker.h"

#include <cmath>
#include <exception>

#include "TimeMeter.h"
#include "VisionLog.h"
#include "VisionUtils.h"

namespace qvlite {

THWorker::THWorker(const std::string& base_name) : name_(getUniqueName(base_name)) {
  TimeMeter::init(name_, 30, kReportEvery);
  TimeMeter::start(name_);
}

THWorker::~THWorker() {
  // The owner joins before destroying; a thread still here would end the process.
  if (thread_.joinable()) {
    // stop() also walks next_, so on this path the downstream workers must still exist.
    stop();
    thread_.join();
  }
  video_logger_.reset();
  TimeMeter::remove(name_);
}

void THWorker::start(bool free_run) {
  // Set before the thread exists, or run() could see false and return at once. The worker must not
  // have an unjoined thread here, since assigning over one ends the process.
  running_.store(true);
  thread_ = std::thread(&THWorker::run, this, free_run);
}

void THWorker::run(bool free_run) {
  if (!running_.load()) return;
  for (;;) {
    if (!free_run) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Forgets triggers that came during the last iteration. The flag and waiting_ change under
      // one lock, so a trigger sent after waitingForTrigger() has returned true is kept.
      triggered_ = false;
      waiting_ = true;
      // A stop given while the worker was busy still ends the wait.
      cv_.wait(lock, [this] { return triggered_ || !running_.load(); });
      waiting_ = false;
    }
    try {
      // If work() throws, postProcess() is skipped, so downstream workers get no trigger for that
      // iteration.
      runIteration();
    } catch (const std::exception& e) {
      Logger::log(true, true, "%s iteration failed: %s", name_.c_str(), e.what());
    } catch (...) {
      Logger::log(true, true, "%s iteration failed: %s", name_.c_str(), "unknown exception");
    }
    thread_iterations_.fetch_add(1);
    if (!running_.load()) return;
  }
}

void THWorker::runIteration() {
  // The mutex is not recursive: work() must not call runIteration() or betweenIterations() on its
  // own worker.
  std::lock_guard<std::mutex> lock(iteration_mutex_);
  work();
  postProcess();
}

bool THWorker::printFpsLog() const {
  if (!config_) return false;
  return config_->read([this](const nlohmann::json& root) {
    auto section = root.find(config_section_);
    if (section == root.end() || !section->is_object()) return false;
    auto value = section->find("print_fps_log");
    if (value == section->end()) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_integer()) return value->get<int64_t>() != 0;
    // Fractions are cut off first: 0.5 becomes 0 and reads as off, 2.7 becomes 2 and reads as on.
    if (value->is_number_float()) return std::trunc(value->get<double>()) != 0.0;
    return false;  // a text or anything else switches the reports off
  });
}

void THWorker::postProcess() {
  // The timer runs from one postProcess() to the next, so it includes the wait for a trigger.
  TimeMeter::stop(name_);
  TimeMeter::start(name_);
  if (printFpsLog()) {
    const uint64_t count = iteration_count_.fetch_add(1) + 1;
    if (count % kReportEvery == 0) Logger::log(true, true, "%s\n", TimeMeter::report(name_).c_str());
  }
  for (THWorker* next : next_) next->trigger();
}

bool THWorker::addNext(THWorker* next) {
  if (next == this) return false;
  // Not locked, so build the chain before its threads start. stop() recurses along it, so it must
  // not loop back.
  next_.push_back(next);
  return true;
}

void THWorker::trigger() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    triggered_ = true;
  }
  cv_.notify_all();
}

void THWorker::wake() { trigger(); }

void THWorker::stop() {
  running_.store(false);
  for (THWorker* next : next_) next->stop();
  trigger();
}

void THWorker::join() {
  if (!thread_.joinable()) return;
  thread_.join();
}

void THWorker::setConfig(const SessionConfig* config, const std::string& section) {
  config_ = config;
  config_section_ = section;
}

void THWorker::setVideoLogger(int32_t fps, int32_t skip_count, int32_t max_count,
                              const std::vector<std::string>& file_names, const std::vector<int32_t>& resolution) {
  video_logger_ = std::make_unique<ImageLogger>(fps, skip_count, max_count, file_names, resolution);
}

bool THWorker::waitingForTrigger() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

}  // namespace qvlite
