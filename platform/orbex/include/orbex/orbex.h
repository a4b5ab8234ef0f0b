// The usage-statistics library: three calls, and the two records that cross them.
//
// This one keeps everything on the computer: each accepted event becomes one line of JSON in
// "orbex_events.jsonl" inside the cache folder named at initialisation (a relative folder lies
// in the process's record folder, platform/os/folders.h: beside the executable in a
// development run). It makes no network traffic. A file that would grow past 1 MiB becomes
// "orbex_events.1.jsonl" (replacing the one there) and a new file is begun, so the events
// kept never pass 2 MiB and the oldest go first.
//
// Texts are UTF-16 (char16_t), zero-terminated. The records' byte layout is fixed; see the
// static_asserts.
//
// Thread safety: the calls serialise on one lock, so any thread may call at any time. Events
// tracked before initialize2 succeeded, or after finish, are refused.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// 1808 bytes, little-endian; unused characters are zero.
struct StatisticsInitRecord {
  char16_t app_token[128];     // 12 upper-case letters and digits
  char16_t app_version[128];
  uint32_t flags;
  char16_t cache_folder[256];  // where the library keeps its files
  char16_t mode[128];
  char16_t extra[256];
  uint32_t reserved;
  uint64_t options;
};
static_assert(sizeof(StatisticsInitRecord) == 1808);
static_assert(offsetof(StatisticsInitRecord, app_version) == 0x100);
static_assert(offsetof(StatisticsInitRecord, flags) == 0x200);
static_assert(offsetof(StatisticsInitRecord, cache_folder) == 0x204);
static_assert(offsetof(StatisticsInitRecord, mode) == 0x404);
static_assert(offsetof(StatisticsInitRecord, extra) == 0x504);
static_assert(offsetof(StatisticsInitRecord, reserved) == 0x704);
static_assert(offsetof(StatisticsInitRecord, options) == 0x708);

struct StatisticsEventPair {
  const char16_t* key;
  const char16_t* value;
};

// 0 on success; -1 when the application token is empty; -2 when the cache folder cannot be
// created or its event file cannot be opened; -3 for a null record.
int initialize2(int reserved, const StatisticsInitRecord* record);

// Writes one event. 0 when it was accepted; -1 before a successful initialize2 or after
// finish; -3 for a null category or action, a null pair array with a count, or a null key
// or value; -2 when the event could not be written.
int trackEvent2(const char16_t* category, const char16_t* action, const void* reserved, int flags, int count,
                const StatisticsEventPair* pairs);

// Flushes and closes the event file; later events are refused until the next initialize2.
int finish(bool flush);
}
