#include <gtest/gtest.h>

#include "test_window.h"

using namespace DuiLib;
using duilib_test::TestWnd;

namespace {

TEST(Plugin, FactoryMakesUnknownElementsOnceLoaded) {
  DuiLib::testing::HeadlessScope scope;
  const char* skin = R"(<Window size="100,100"><VerticalLayout>
      <TestGauge name="gauge" height="20"/><testgauge name="lower"/></VerticalLayout></Window>)";
  {
    TestWnd before(skin);
    before.Open();
    EXPECT_EQ(before.pm().FindControl("gauge"), nullptr);
  }
  EXPECT_FALSE(CPaintManagerUI::LoadPlugin("libno_such_plugin.so"));
  // A library without the factory registers nothing.
  EXPECT_FALSE(CPaintManagerUI::LoadPlugin("libduilib.so"));
  EXPECT_TRUE(CPaintManagerUI::GetPlugins().empty());

  ASSERT_TRUE(CPaintManagerUI::LoadPlugin("libduilib_test_plugin.so"));
  ASSERT_TRUE(CPaintManagerUI::LoadPlugin("libduilib_test_plugin.so"));  // once is enough
  EXPECT_EQ(CPaintManagerUI::GetPlugins().size(), 1u);
  TestWnd wnd(skin);
  wnd.Open();
  CControlUI* gauge = wnd.pm().FindControl("gauge");
  ASSERT_NE(gauge, nullptr);
  EXPECT_STREQ(gauge->GetClass(), "TestGaugeUI");
  EXPECT_NE(gauge->GetInterface("testgauge"), nullptr);
  EXPECT_EQ(gauge->GetText(), "initialised");  // DoInit ran once it joined the window
  EXPECT_EQ(gauge->GetFixedHeight(), 20);
  // The factory decides about case; this one ignores it.
  EXPECT_NE(wnd.pm().FindControl("lower"), nullptr);
}

}  // namespace
