/*
 * Checks the executable's folder against the running test program, and the DPI scale against
 * values on and off its table.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/app_dir.h"

namespace {

TEST(GetAppDirectory, IsThisProgramsFolderWithATrailingSlash) {
  std::string dir = GetAppDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  // Holds only while the test binary is named common_tests and runs from its build folder.
  EXPECT_TRUE(std::filesystem::exists(dir + "common_tests"));
}

TEST(GetDpiScale, OnlyTheListedValuesScale) {
  struct Case {
    uint32_t dpi;
    double scale;
  } cases[] = {
      {96, 1.0},   {120, 1.25}, {144, 1.5}, {168, 1.75}, {192, 2.0},  {216, 2.25}, {240, 2.5},
      {288, 3.0},  {336, 3.5},  {384, 4.0},
      // Not in the table: between the steps, beyond them, and the missing 264/312/360.
      {0, 1.0},    {100, 1.0},  {121, 1.0}, {264, 1.0},  {312, 1.0},  {360, 1.0},  {385, 1.0},
      {480, 1.0},  {0xFFFFFFFFu, 1.0},
  };
  // Streams the DPI, so a failure names its row.
  for (const Case& c : cases) EXPECT_EQ(GetDpiScale(c.dpi), c.scale) << c.dpi;
}

}  // namespace
