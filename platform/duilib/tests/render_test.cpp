#include <gtest/gtest.h>

#include <cairo.h>

#include "platform/testing/temp_dir.h"
#include "test_window.h"

using namespace DuiLib;
using duilib_test::TestWnd;

namespace {

bool Dark(uint32_t argb) {
  return ((argb >> 16) & 0xFF) < 128 && ((argb >> 8) & 0xFF) < 128 && (argb & 0xFF) < 128;
}

int InkIn(const DuiLib::testing::Image& img, RECT rc) {
  int ink = 0;
  for (long y = rc.top; y < rc.bottom; ++y) {
    for (long x = rc.left; x < rc.right; ++x)
      ink += Dark(img.Pixel(static_cast<int>(x), static_cast<int>(y)));
  }
  return ink;
}

// A 4x2 picture: left half red, right half blue.
void WriteTestPng(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 2);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, 2, 2);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 2, 0, 2, 2);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

class RenderTest : public ::testing::Test {
 protected:
  DuiLib::testing::HeadlessScope scope_;
};

TEST_F(RenderTest, ChineseTextIsDrawnWithACjkFontNotBoxes) {
  TFontInfo font;
  font.sFontName = "Noto Sans CJK SC";
  font.iSize = 20;
  const std::string text = "摄像头已连接，请选择模式";
  EXPECT_EQ(DuiLib::testing::MissingGlyphs(text, font), 0);
  EXPECT_NE(DuiLib::testing::FontFamilyFor(text, font).find("CJK"), std::string::npos);
  // Even a skin that names a Latin-only font gets CJK glyphs through fallback.
  TFontInfo latin = font;
  latin.sFontName = "DejaVu Sans";
  EXPECT_EQ(DuiLib::testing::MissingGlyphs(text, latin), 0);
  // The check itself sees boxes: a private-use character has no glyph anywhere.
  EXPECT_GT(DuiLib::testing::MissingGlyphs("\xEE\x80\x80", font), 0);

  TestWnd wnd(R"(<Window size="320,60">
      <Font id="0" name="Noto Sans CJK SC" size="20"/>
      <VerticalLayout bkcolor="#FFFFFFFF">
        <Label name="state_text" text="摄像头已连接，请选择模式" font="0" textcolor="#FF000000"
               height="40" padding="10,10,10,10"/>
      </VerticalLayout></Window>)");
  HWND hwnd = wnd.Open();
  ShowWindow(hwnd, SW_SHOW);
  DuiLib::testing::Image img = DuiLib::testing::Render(hwnd);
  ASSERT_EQ(img.width, 320);
  ASSERT_TRUE(DuiLib::testing::WritePng(img, "duilib_chinese_label.png"));
  RECT label = wnd.pm().FindControl("state_text")->GetPos();
  // Twelve glyphs of 20 px: each one leaves ink in its own cell, none is empty.
  int total = InkIn(img, label);
  EXPECT_GT(total, 12 * 20);
  for (int i = 0; i < 11; ++i) {  // the full-width comma is light; skip nothing else
    RECT cell{label.left + i * 20, label.top, label.left + (i + 1) * 20, label.bottom};
    if (i == 6) continue;
    EXPECT_GT(InkIn(img, cell), 15) << "glyph " << i;
  }
  // Outside the label the background stays white.
  EXPECT_EQ(img.Pixel(2, 2), 0xFFFFFFFFu);
}

TEST_F(RenderTest, ColoursImagesProgressAndWindowBitmaps) {
  TempDir dir;
  WriteTestPng(dir.File("pic.png"));
  CPaintManagerUI::SetResourcePath(dir.path().string());
  TestWnd wnd(R"(<Window size="200,100">
      <HorizontalLayout bkcolor="#FF00FF00">
        <Label name="whole" width="40" bkimage="pic.png"/>
        <Label name="part" width="40" bkimage="file='pic.png' source='2,0,4,2'"/>
        <Label name="missing" width="40" bkimage="nothing.png"/>
        <Progress name="bar" width="80" height="20" bkcolor="#FFFFFFFF" forecolor="#FF0000FF"
                  value="25"/>
      </HorizontalLayout></Window>)");
  HWND hwnd = wnd.Open();
  DuiLib::testing::Image img = DuiLib::testing::Render(hwnd);
  EXPECT_EQ(img.Pixel(5, 50), 0xFFFF0000u);   // left half of the picture
  EXPECT_EQ(img.Pixel(35, 50), 0xFF0000FFu);  // right half
  EXPECT_EQ(img.Pixel(45, 50), 0xFF0000FFu);  // the source rectangle is the blue half
  EXPECT_EQ(img.Pixel(75, 50), 0xFF0000FFu);
  EXPECT_EQ(img.Pixel(100, 50), 0xFF00FF00u);  // a missing picture leaves the background
  EXPECT_EQ(img.Pixel(125, 10), 0xFF0000FFu);  // progress: first quarter filled
  EXPECT_EQ(img.Pixel(150, 10), 0xFFFFFFFFu);
  auto* bar = wnd.Find<CProgressUI>("bar");
  bar->SetValue(150);  // clamped
  EXPECT_EQ(bar->GetValue(), 100);

  // A bitmap given to a window lies under its controls, scaled to the client area.
  TestWnd video(R"(<Window size="40,20"><VerticalLayout/></Window>)");
  HWND vh = video.Open();
  std::vector<uint8_t> bgra(2 * 1 * 4);
  uint8_t px[8] = {0, 0, 255, 255, 255, 0, 0, 255};  // red, blue
  std::copy(px, px + 8, bgra.begin());
  ASSERT_TRUE(SetWindowBitmap(vh, bgra.data(), 2, 1, 8));
  DuiLib::testing::Image vimg = DuiLib::testing::Render(vh);
  EXPECT_EQ(vimg.Pixel(2, 10), 0xFFFF0000u);
  EXPECT_EQ(vimg.Pixel(37, 10), 0xFF0000FFu);
  EXPECT_FALSE(SetWindowBitmap(vh, bgra.data(), 2, 1, 4));  // stride too small
  CPaintManagerUI::SetResourcePath("");
}

TEST_F(RenderTest, ChildWindowsAreComposedIntoTheSnapshot) {
  TestWnd frame(R"(<Window size="100,100"><VerticalLayout bkcolor="#FFFFFFFF"/></Window>)");
  HWND parent = frame.Open();
  TestWnd page(R"(<Window size="50,50"><VerticalLayout bkcolor="#FF0000FF"/></Window>)");
  page.Create(parent, "page", WS_CHILD | WS_VISIBLE, 0, RECT{20, 30, 70, 80});
  DuiLib::testing::Image img = DuiLib::testing::Render(parent);
  EXPECT_EQ(img.Pixel(10, 10), 0xFFFFFFFFu);
  EXPECT_EQ(img.Pixel(25, 35), 0xFF0000FFu);
  ShowWindow(page.GetHWND(), SW_HIDE);
  EXPECT_EQ(DuiLib::testing::Render(parent).Pixel(25, 35), 0xFFFFFFFFu);
}

}  // namespace
