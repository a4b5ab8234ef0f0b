/*
 * Checks a session table and the helpers around it with a fake entry, so no real session or thread
 * is needed. Covered are how handles are numbered, which status code a call gets depending on its
 * handle and the entry's state, and what a failed set-up or a release does to the caller's handle.
 */
#include "SessionTable.h"

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace qvlite;

namespace {

// A newly allocated entry is incomplete because ready starts false; stages starts true, so either
// flag can be cleared alone to make complete() fail.
struct FakeEntry {
  std::atomic<bool> ready{false};
  bool stages = true;
  bool complete() const { return ready.load() && stages; }
};

int32_t ok(FakeEntry&) { return 0; }

}  // namespace

TEST(SessionTable, HandlesAreTheCountOrTheNextFreeNumber) {
  SessionTable<FakeEntry> table;
  std::shared_ptr<FakeEntry> e;
  EXPECT_EQ(0, table.allocate(e));
  EXPECT_EQ(1, table.allocate(e));
  EXPECT_EQ(2, table.allocate(e));
  table.remove(0);
  EXPECT_EQ(3, table.allocate(e));  // count 2, held by 2: the next free is 3
  table.remove(3);
  table.remove(2);
  EXPECT_EQ(2, table.allocate(e));  // count 1, held by 1: the next free above it
  table.remove(1);
  table.remove(2);
  // An empty table counts from 0 again, so numbers of removed sessions are reused.
  EXPECT_EQ(0, table.allocate(e));
}

TEST(SessionTable, ChecksGiveInvalidThenNotInitialized) {
  SessionTable<FakeEntry> table;
  std::shared_ptr<FakeEntry> e;
  const int64_t h = table.allocate(e);
  EXPECT_EQ(kInvalidHandle, withSession(table, -1, ok));
  EXPECT_EQ(kInvalidHandle, withSession(table, h + 1, ok));
  EXPECT_EQ(kHandleNotInitialized, withSession(table, h, ok));  // set-up still running
  e->ready = true;
  EXPECT_EQ(kOk, withSession(table, h, ok));
  e->stages = false;
  EXPECT_EQ(kHandleNotInitialized, withSession(table, h, ok));
  e->stages = true;
  // The entry must be complete again here, or the call would stop at kHandleNotInitialized before
  // reaching the lambda that throws.
  EXPECT_EQ(kUnexpectedException,
            withSession(table, h, [](FakeEntry&) -> int32_t { throw std::runtime_error("inside"); }));
  EXPECT_EQ(nullptr, table.find(h + 1));  // lookups never insert
}

TEST(SessionTable, InitRemovesAFailedSessionAndReleaseKeepsAnIncompleteOne) {
  SessionTable<FakeEntry> table;
  // Starts at 42 so that the -1 expected below proves the failed call wrote to the handle.
  int64_t h = 42;
  EXPECT_EQ(-7, initSession(table, &h, [](FakeEntry&) { return -7; }, [](FakeEntry&) {}));
  EXPECT_EQ(-1, h);
  EXPECT_EQ(kUnexpectedException,
            initSession(table, &h, [](FakeEntry&) { return 0; },
                        [](FakeEntry&) { throw std::runtime_error("no thread"); }));
  EXPECT_EQ(-1, h);
  EXPECT_EQ(0, initSession(table, &h, ok, [](FakeEntry&) {}));
  EXPECT_EQ(0, h);  // nothing was left behind by the failures

  std::shared_ptr<FakeEntry> incomplete;
  int64_t pending = table.allocate(incomplete);
  EXPECT_EQ(kHandleNotInitialized, releaseSession(table, &pending, "Release", [](FakeEntry&) {}));
  EXPECT_EQ(1, pending);
  int teardowns = 0;
  EXPECT_EQ(0, releaseSession(table, &h, "Release", [&](FakeEntry&) { ++teardowns; }));
  EXPECT_EQ(-1, h);
  // h is already -1 from the release above, so a repeated release succeeds without a second
  // teardown.
  EXPECT_EQ(0, releaseSession(table, &h, "Release", [&](FakeEntry&) { ++teardowns; }));
  int64_t unknown = 9;
  EXPECT_EQ(0, releaseSession(table, &unknown, "Release", [&](FakeEntry&) { ++teardowns; }));
  EXPECT_EQ(-1, unknown);
  EXPECT_EQ(1, teardowns);
}
