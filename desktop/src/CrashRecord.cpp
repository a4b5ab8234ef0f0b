/*
 * Writes a crash record from inside a signal handler, using only what was prepared beforehand.
 * Installation stores the log descriptor and the time offset in two atomics; the filter reads
 * them, builds the text in a stack buffer and hands it to a single write, so the crash path
 * neither allocates nor takes a lock.
 */
#include "CrashRecord.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "common/logger.h"
#include "platform/os/safe_file.h"

namespace {

std::atomic<int> g_log_fd{-1};
// Offset of local time from UTC when the filter was installed; the handler may not read the
// time zone itself.
std::atomic<long> g_utc_offset_s{0};

// A fixed-size text built without the C library's formatting (not async-signal-safe).
struct Text {
  // Not zero-terminated: size gives the length, and text beyond 256 bytes is cut off.
  char data[256];
  size_t size = 0;
  void Add(const char* s) {
    while (*s != '\0' && size < sizeof data) data[size++] = *s++;
  }
  // Digits come out lowest first and are copied in reverse: 7 with min_digits 2 is stored as "70"
  // and added as "07". The buffer holds any 64-bit value in base 10 or 16; min_digits must not
  // exceed 24.
  void AddNumber(uint64_t value, unsigned base, int min_digits) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0 || n < min_digits);
    while (n > 0 && size < sizeof data) data[size++] = digits[--n];
  }
};

// The run log's fixed time form, "Fri Jan 05 09:03:07 2024", from seconds of local time.
void AddTime(Text& text, int64_t local_s) {
  // Starts at Thursday because day 0, 1970-01-01, was one.
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t days = local_s / 86400;
  int64_t rest = local_s % 86400;
  // Division truncates toward zero, so times before 1970 need this step: -1 becomes day -1, second
  // 86399.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  text.Add(kDays[((days % 7) + 7) % 7]);
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, which puts the leap day last in the year. Day 0 gives yoe 369, doy
  // 306 and mp 10, hence day 1, month 1 and, with the carry for January and February, year 1970.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  text.Add(" ");
  text.Add(kMonths[month - 1]);
  text.Add(" ");
  text.AddNumber(static_cast<uint64_t>(day), 10, 2);
  text.Add(" ");
  text.AddNumber(static_cast<uint64_t>(rest / 3600), 10, 2);
  text.Add(":");
  text.AddNumber(static_cast<uint64_t>(rest / 60 % 60), 10, 2);
  text.Add(":");
  text.AddNumber(static_cast<uint64_t>(rest % 60), 10, 2);
  text.Add(" ");
  text.AddNumber(static_cast<uint64_t>(year), 10, 1);
}

}  // namespace

long UnhandledExceptionHandler(const firmware::ExceptionPointers* exception) {
  const int fd = g_log_fd.load();
  if (fd < 0 || exception == nullptr || exception->record == nullptr) return 1;
  const firmware::ExceptionRecord& record = *exception->record;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  Text text;
  AddTime(text, static_cast<int64_t>(now.tv_sec) + g_utc_offset_s.load());
  text.Add("\n Information. Unhandled exception: signal ");
  text.AddNumber(static_cast<uint64_t>(record.signal), 10, 1);
  text.Add(", code ");
  // Narrowing to 32 bits first stops sign extension: -6 prints as 4294967290.
  text.AddNumber(static_cast<uint64_t>(static_cast<uint32_t>(record.code)), 10, 1);
  text.Add(", address 0x");
  text.AddNumber(reinterpret_cast<uintptr_t>(record.address), 16, 1);
  text.Add(".\n");
  (void)!::write(fd, text.data, text.size);
  return 1;
}

bool InstallUnhandledExceptionHandler() {
  const time_t now = time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  g_utc_offset_s = local.tm_gmtoff;
  const std::string& path = Logger::GetInstance()->path();
  int fd = -1;
  if (!path.empty()) fd = vantra::os::OpenRegularFile(path, O_WRONLY | O_APPEND, vantra::os::FileOwner::kSelf).fd;
  // Swapped before the old descriptor is closed, so g_log_fd never names a closed one when this
  // runs again.
  const int old = g_log_fd.exchange(fd);
  if (old >= 0) ::close(old);
  firmware::SetUnhandledExceptionFilter(&UnhandledExceptionHandler);
  return fd >= 0;
}
