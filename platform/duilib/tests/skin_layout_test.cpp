/*
 * Builds control trees from XML skins and checks the attributes, rectangles and errors that come
 * out. One skin, kLayoutSkin, feeds the layout table, the DPI scale test and the defaults test, so
 * a change to its numbers moves expected values in all three. Those tests open a TestWnd; the
 * other trees come straight from CDialogBuilder and are either attached to a paint manager or
 * placed with SetPos and deleted. Each test sets up its headless scope before it makes a window or
 * a builder.
 */
#include <gtest/gtest.h>

#include "test_window.h"

using namespace DuiLib;
using duilib_test::TestWnd;

namespace {

// Sizes are pixels at 96 DPI. In bar, a and c have fixed widths and b takes the rest; in root,
// flex takes the height that bar and fixed leave over. floater takes no room from its siblings,
// and NoSuchControl is there to be skipped.
const char* kLayoutSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,300" caption="0,0,0,40">
  <Font id="1" name="Noto Sans CJK SC" size="16" bold="true"/>
  <Default name="Label" value="textcolor=&quot;#FF112233&quot; align=&quot;center&quot;"/>
  <VerticalLayout name="root" inset="10,10,10,10" bkcolor="#FFFFFFFF">
    <HorizontalLayout name="bar" height="40" childpadding="5">
      <Button name="a" width="50"/>
      <Button name="b" padding="4,2,6,3"/>
      <Button name="c" width="60"/>
    </HorizontalLayout>
    <Control name="flex"/>
    <Label name="fixed" height="30" width="100" padding="20,5,0,5" font="1" text="固定"/>
    <Label name="floater" float="true" pos="15,200,115,250" textcolor="#FF00FF00"/>
    <NoSuchControl name="ghost"><Label name="inside_ghost"/></NoSuchControl>
  </VerticalLayout>
</Window>)";

// What one DPI must produce: the scaled client size and, by control name, rectangles in client
// coordinates.
struct LayoutCase {
  int dpi;
  SIZE window;
  std::vector<std::pair<const char*, RECT>> rects;
};

class SkinLayoutTest : public ::testing::TestWithParam<LayoutCase> {
 protected:
  // As a fixture member the scope is built before the test body's window and destroyed after it,
  // the order the plain tests get by declaring it first.
  DuiLib::testing::HeadlessScope scope_;
};

// Every table row opens a fresh window, so its sizes scale from the skin's own numbers and not
// from another row's result.
TEST_P(SkinLayoutTest, PlacesControlsAtTheDpi) {
  const LayoutCase& c = GetParam();
  TestWnd wnd(kLayoutSkin);
  ASSERT_NE(wnd.Open(), nullptr);
  // SetDPI has to resize the window too, as the client size is checked below. The layout is then
  // brought up to date, because GetPos is read directly.
  wnd.pm().SetDPI(c.dpi);
  wnd.pm().UpdateLayout();
  RECT client;
  GetClientRect(wnd.GetHWND(), &client);
  EXPECT_EQ(RectWidth(client), c.window.cx);
  EXPECT_EQ(RectHeight(client), c.window.cy);
  // At 96, b gets 380 - 50 - 60 - 2*5 - (4+6) = 250 pixels and runs from 10+50+5+4 = 69 to 319. At
  // 144 the child padding of 5 becomes 7.5 and rounds to 8, so b starts at 15+75+8+6 = 104.
  for (const auto& [name, want] : c.rects) {
    CControlUI* ctl = wnd.pm().FindControl(name);
    // Ends the test at a missing name, since ctl is dereferenced next.
    ASSERT_NE(ctl, nullptr) << name;
    const RECT& got = ctl->GetPos();
    EXPECT_TRUE(got == want) << name << " at " << c.dpi << ": got " << got.left << "," << got.top
                             << "," << got.right << "," << got.bottom;
  }
}

// Hand-computed tables: inset, padding, child padding and fixed sizes scale by
// GetDpiScale (1.5 at 144) and round to the nearest pixel; a float child's pos is relative
// to its container.
INSTANTIATE_TEST_SUITE_P(Dpi, SkinLayoutTest,
                         ::testing::Values(LayoutCase{96,
                                                      {400, 300},
                                                      {{"root", {0, 0, 400, 300}},
                                                       {"bar", {10, 10, 390, 50}},
                                                       {"a", {10, 10, 60, 50}},
                                                       {"b", {69, 12, 319, 47}},
                                                       {"c", {330, 10, 390, 50}},
                                                       {"flex", {10, 50, 390, 250}},
                                                       {"fixed", {30, 255, 130, 285}},
                                                       {"floater", {15, 200, 115, 250}}}},
                                           LayoutCase{144,
                                                      {600, 450},
                                                      {{"root", {0, 0, 600, 450}},
                                                       {"bar", {15, 15, 585, 75}},
                                                       {"a", {15, 15, 90, 75}},
                                                       {"b", {104, 18, 478, 70}},
                                                       {"c", {495, 15, 585, 75}},
                                                       {"flex", {15, 75, 585, 374}},
                                                       {"fixed", {45, 382, 195, 427}},
                                                       {"floater", {23, 300, 173, 375}}}}));

// A replaced scale function must reach both the window size and the fixed sizes of controls, and
// removing it must bring the shared table back.
TEST(SkinLayout, TheDpiScaleCanBeInjected) {
  DuiLib::testing::HeadlessScope scope;
  // At 100 DPI this gives about 1.0417: the width 400 becomes 416.67, rounded to 417, and a's
  // width 50 becomes 52.08, rounded to 52.
  CPaintManagerUI::SetDpiScaleFunction([](uint32_t dpi) { return dpi / 96.0; });
  TestWnd wnd(kLayoutSkin);
  wnd.Open();
  wnd.pm().SetDPI(100);  // not in the shared table, which would give 1.0
  RECT client;
  GetClientRect(wnd.GetHWND(), &client);
  EXPECT_EQ(RectWidth(client), 417);
  EXPECT_EQ(wnd.pm().FindControl("a")->GetFixedWidth(), 52);
  // The function is set on the class and not on one manager, so leaving it in place would change
  // the scale for tests that run later.
  CPaintManagerUI::SetDpiScaleFunction(nullptr);  // back to the shared table
  // The DPI is the same as before, yet it must be applied again for the width to fall from 417 to
  // 400.
  wnd.pm().SetDPI(100);
  GetClientRect(wnd.GetHWND(), &client);
  EXPECT_EQ(RectWidth(client), 400);
}

TEST(SkinBuilder, AppliesDefaultsFontsAndWindowAttributes) {
  DuiLib::testing::HeadlessScope scope;
  TestWnd wnd(kLayoutSkin);
  ASSERT_NE(wnd.Open(), nullptr);
  auto* fixed = wnd.Find<CLabelUI>("fixed");
  auto* floater = wnd.Find<CLabelUI>("floater");
  ASSERT_NE(fixed, nullptr);
  // The Default list applies first, the element's own attributes over it.
  EXPECT_EQ(fixed->GetTextColor(), 0xFF112233u);
  EXPECT_EQ(floater->GetTextColor(), 0xFF00FF00u);
  // fixed has no align of its own, so centring can only have come from the Default list.
  EXPECT_EQ(fixed->GetTextStyle() & DT_CENTER, UINT{DT_CENTER});
  EXPECT_EQ(fixed->GetText(), "固定");
  ASSERT_NE(wnd.pm().GetFontInfo(1), nullptr);
  EXPECT_TRUE(wnd.pm().GetFontInfo(1)->bBold);
  EXPECT_EQ(wnd.pm().GetFontInfo(1)->iSize, 16);
  EXPECT_EQ(wnd.pm().GetCaptionRect().bottom, 40);
  // An unknown element is skipped with its children.
  EXPECT_EQ(wnd.pm().FindControl("ghost"), nullptr);
  EXPECT_EQ(wnd.pm().FindControl("inside_ghost"), nullptr);
  // Names match exactly.
  EXPECT_EQ(wnd.pm().FindControl("Fixed"), nullptr);
}

// Create takes either a file name or markup text; both ways of failing must return null and leave
// an error text.
TEST(SkinBuilder, ReportsMissingAndBrokenSkins) {
  DuiLib::testing::HeadlessScope scope;
  CDialogBuilder builder;
  EXPECT_EQ(builder.Create("/nonexistent/skin.xml"), nullptr);
  EXPECT_FALSE(builder.GetLastError().empty());
  // Markup this time, not a path: Window closes while VerticalLayout is still open.
  EXPECT_EQ(builder.Create("<Window><VerticalLayout></Window>"), nullptr);
  EXPECT_FALSE(builder.GetLastError().empty());

  // A window whose skin cannot be loaded still exists, empty.
  TestWnd wnd("missing_skin_file.xml");
  ASSERT_NE(wnd.Open(), nullptr);
  EXPECT_EQ(wnd.pm().GetRoot(), nullptr);
}

// Each attribute is read back through the control's getter, so this covers the parsing and the
// setter together.
TEST(SkinBuilder, ParsesAttributeValues) {
  DuiLib::testing::HeadlessScope scope;
  CDialogBuilder builder;
  CPaintManagerUI pm;
  CControlUI* root = builder.Create(
      R"(<Window><HorizontalLayout>
           <Label name="l" bkcolor="#80102030" visible="FALSE" enabled="false"
                  userdata="id#1" tooltip="提示" endellipsis="true"/>
           <Option name="o1" group="g" selected="true"/>
           <Option name="o2" group="g"/>
           <Progress name="p" min="0" max="50" value="80"/>
           <Combo name="cb"><ListLabelElement text="一" userdata="u1"/>
                            <ListLabelElement text="二"/></Combo>
         </HorizontalLayout></Window>)",
      nullptr, &pm);
  ASSERT_NE(root, nullptr);
  // FindControl looks names up in the manager's tree, so the root is attached first. The tests
  // that never attach their root delete it themselves.
  pm.AttachDialog(root);
  auto* l = static_cast<CLabelUI*>(pm.FindControl("l"));
  EXPECT_EQ(l->GetBkColor(), 0x80102030u);
  EXPECT_FALSE(l->IsVisible());  // "true" in any case is true; anything else is false
  EXPECT_FALSE(l->IsEnabled());
  EXPECT_EQ(l->GetUserData(), "id#1");
  EXPECT_EQ(l->GetToolTip(), "提示");
  EXPECT_NE(l->GetTextStyle() & DT_END_ELLIPSIS, 0u);
  EXPECT_TRUE(static_cast<COptionUI*>(pm.FindControl("o1"))->IsSelected());
  EXPECT_FALSE(static_cast<COptionUI*>(pm.FindControl("o2"))->IsSelected());
  // The markup asks for 80 with a maximum of 50, so the value is held to 50.
  EXPECT_EQ(static_cast<CProgressUI*>(pm.FindControl("p"))->GetValue(), 50);
  auto* cb = static_cast<CComboUI*>(pm.FindControl("cb"));
  ASSERT_EQ(cb->GetCount(), 2);
  // Filling a combo selects nothing; -1 means no current item.
  EXPECT_EQ(cb->GetCurSel(), -1);
  EXPECT_EQ(cb->GetItemAt(0)->GetUserData(), "u1");
}

// Numbers beyond one million either way are cut to that bound before sizes are derived. For pos,
// left becomes -1000000 and right 1000000, which makes the width 2000000, twice the bound, without
// overflowing.
TEST(SkinBuilder, ExtremeNumbersAreHeldToTheMarkupRange) {
  DuiLib::testing::HeadlessScope scope;
  CDialogBuilder builder;
  CControlUI* root = builder.Create(
      R"(<HorizontalLayout>
           <Label name="wide" float="true" pos="-9223372036854775808,0,9223372036854775807,99999999999"/>
           <Label name="tall" height="4294967297" minwidth="-99999999999"/>
         </HorizontalLayout>)");
  ASSERT_NE(root, nullptr) << builder.GetLastError();
  auto* container = static_cast<CContainerUI*>(root->GetInterface("IContainer"));
  CControlUI* wide = container->GetItemAt(0);
  CControlUI* tall = container->GetItemAt(1);
  EXPECT_EQ(wide->GetFixedXY().cx, -1000000);
  EXPECT_EQ(wide->GetFixedWidth(), 2000000);
  EXPECT_EQ(wide->GetFixedHeight(), 1000000);
  // 4294967297 is 2^32 + 1, so a parser that merely truncated to 32 bits would give 1 here.
  EXPECT_EQ(tall->GetFixedHeight(), 1000000);
  EXPECT_EQ(tall->GetMinWidth(), -1000000);
  root->SetPos(RECT{0, 0, 800, 600}, false);
  // Layout must carry the extreme width through unchanged.
  EXPECT_EQ(wide->GetPos().right - wide->GetPos().left, 2000000);
  delete root;
}

// squeezed has contradictory bounds in both directions: width 120 over 80 and height 50 over 30.
// The minimum is expected to win in each.
TEST(SkinLayout, AMinimumAboveTheMaximumWins) {
  DuiLib::testing::HeadlessScope scope;
  CDialogBuilder builder;
  CControlUI* root = builder.Create(
      R"(<HorizontalLayout>
           <Label name="squeezed" minwidth="120" maxwidth="80" minheight="50" maxheight="30"/>
           <Label name="capped" minwidth="10" maxwidth="80" maxheight="30"/>
           <Label name="rest"/>
         </HorizontalLayout>)");
  ASSERT_NE(root, nullptr) << builder.GetLastError();
  root->SetPos(RECT{0, 0, 600, 200}, false);
  auto* container = static_cast<CContainerUI*>(root->GetInterface("IContainer"));
  const RECT& squeezed = container->GetItemAt(0)->GetPos();
  const RECT& capped = container->GetItemAt(1)->GetPos();
  EXPECT_EQ(RectWidth(squeezed), 120);
  EXPECT_EQ(RectHeight(squeezed), 50);
  // The row offers 600 by 200, so 80 and 30 show that a maximum still holds where no larger
  // minimum stands against it.
  EXPECT_EQ(RectWidth(capped), 80);
  EXPECT_EQ(RectHeight(capped), 30);
  EXPECT_EQ(capped.left, squeezed.right) << "the next child follows the widened one";
  delete root;
}

// The limit is 256 nested elements. One more must fail the whole skin instead of returning a tree
// cut off at the limit.
TEST(SkinBuilder, SkinsNestingDeeperThanTheLimitAreRefusedWhole) {
  DuiLib::testing::HeadlessScope scope;
  const auto nested = [](int depth) {
    std::string skin;
    for (int i = 0; i < depth; ++i) skin += "<VerticalLayout>";
    for (int i = 0; i < depth; ++i) skin += "</VerticalLayout>";
    return skin;
  };
  CDialogBuilder builder;
  CControlUI* deepest_allowed = builder.Create(nested(256));
  ASSERT_NE(deepest_allowed, nullptr) << builder.GetLastError();
  // Placing and deleting the deepest accepted tree checks that layout and destruction also cope
  // with that depth, not just the parser.
  deepest_allowed->SetPos(RECT{0, 0, 100, 100}, false);
  delete deepest_allowed;
  // 257 is the first refused depth; 12000 checks that a skin far beyond the limit gets the same
  // orderly error.
  for (const int depth : {257, 12000}) {
    EXPECT_EQ(builder.Create(nested(depth)), nullptr) << depth;
    EXPECT_NE(builder.GetLastError().find("nest"), std::string::npos) << builder.GetLastError();
  }
}

}  // namespace
