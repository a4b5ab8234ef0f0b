#include <gtest/gtest.h>

#include "duilib/testing/harness.h"

TEST(Placeholder, Builds) { SUCCEED(); }
