// Reports how long the virtual camera was used, through the usage-statistics library: one
// initialisation at start-up, one "UseTime" event per use (only with the user's consent, which
// the caller checks), and finish at shut-down.
//
// Thread safety: none. Init runs on the service thread at start-up; the start-time writes
// and SendUseTime run on the worker thread or the thread that starts capture, never at once.
#pragma once

#include "orbex/orbex.h"

#include <ctime>
#include <functional>
#include <string>

// The current local time as "YYYY-MM-DD hh:mm:ss" in at most 19 characters and a zero.
void FormatNow(char16_t (&out)[20]);
// The same for a given local time.
void FormatTime(const std::tm& local, char16_t (&out)[20]);

// The decoding of a URL-encoded form value: "+" is a blank, "%" and two characters are one
// byte (digits count 0-9, letters from 10, modulo 256); anything else, and a "%" without two
// characters after it, is copied.
std::string DecodeFormValue(const std::string& text);

class OrbexManager {
 public:
  // The library's three calls; tests replace them.
  struct Library {
    int (*initialize)(int, const StatisticsInitRecord*) = &initialize2;
    int (*track)(const char16_t*, const char16_t*, const void*, int, int, const StatisticsEventPair*) = &trackEvent2;
    int (*finish)(bool) = &::finish;
  };
  struct Options {
    std::string app_token;                  // empty: read from the service's settings
    std::function<std::string()> device_id;  // empty: GetDeviceId()
    std::function<std::tm()> local_time;     // empty: the system clock in local time
    Library library;
  };

  OrbexManager();
  explicit OrbexManager(Options options);
  virtual ~OrbexManager() = default;

  // Initialises the library; logs and returns its result (0 on success).
  int Init();
  // Sends the use that began at startTime and ends now; returns the library's result.
  int SendUseTime();
  // Finishes the library (flushes its files).
  void Finish();
  // Marks the beginning of a use: startTime = now.
  void MarkStart();

  // The local time at which the current use began; empty until the first use.
  char16_t startTime[20] = {};

 private:
  void Now(char16_t (&out)[20]) const;

  Options options_;
};
