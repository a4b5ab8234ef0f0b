// The painter: colours, images (GdkPixbuf into cairo surfaces, cached) and text (pango).
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <map>
#include <pango/pangocairo.h>
#include <unistd.h>

#include "internal.h"

namespace DuiLib::detail {
namespace {

// Paints shapes, images and text on the cairo context carried by PaintContext. DrawImageDesc gets
// its surfaces from LoadImage, which keeps them in g_images under their resolved path until
// ClearImageCache; callers only borrow them. Text drawing and the two font queries share
// MakeLayout, the queries on a throwaway MeasureContext. The drawing functions restore the cairo
// state they change, but PushClip leaves it saved for a later PopClip.
std::map<std::string, cairo_surface_t*> g_images;  // UI thread only; null = failed load

void SetColor(cairo_t* cr, ARGB c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                        (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
}

// An absolute path is taken as it is; otherwise a readable file in the resource path wins. The
// instance path is returned without a check, so a missing file shows up only when loading fails.
std::string ResolveImagePath(const std::string& file) {
  if (!file.empty() && file.front() == '/') return file;
  std::string in_resources = CPaintManagerUI::GetResourcePath() + file;
  if (access(in_resources.c_str(), R_OK) == 0) return in_resources;
  return CPaintManagerUI::GetInstancePath() + file;
}

cairo_surface_t* SurfaceFromPixbuf(GdkPixbuf* pixbuf) {
  int w = gdk_pixbuf_get_width(pixbuf);
  int h = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  int src_stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards, or it
  // may use stale contents.
  cairo_surface_flush(surface);
  unsigned char* dst = cairo_image_surface_get_data(surface);
  int dst_stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    // Rows may be padded, so each is found by its stride, not by width times channels; ptrdiff_t
    // keeps the product from overflowing int.
    const guchar* s = src + static_cast<ptrdiff_t>(y) * src_stride;
    auto* d = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * dst_stride);
    for (int x = 0; x < w; ++x, s += channels) {
      uint32_t a = channels == 4 ? s[3] : 255;
      // cairo wants premultiplied alpha.
      uint32_t r = s[0] * a / 255, g = s[1] * a / 255, b = s[2] * a / 255;
      // ARGB32 is a 32-bit value in native byte order, hence the shifts. A red of 200 at alpha 128
      // is stored as 200 * 128 / 255 = 100.
      d[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

// The caller must g_object_unref the layout. As a size example, iSize 12 at scale 1.5 is 18
// pixels, passed on as 18 * 1024 = 18432 Pango units.
PangoLayout* MakeLayout(cairo_t* cr, const std::string& text, const TFontInfo& font, double scale) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(
      desc, font.sFontName.empty() ? "Noto Sans CJK SC" : font.sFontName.c_str());
  // Skin font sizes are pixel heights at 96 DPI.
  pango_font_description_set_absolute_size(desc, font.iSize * scale * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.bBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, font.bItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, text.c_str(), -1);
  if (font.bUnderline) {
    PangoAttrList* attrs = pango_attr_list_new();
    // The list takes over the attribute, which by default covers the whole text; the layout then
    // holds its own reference to the list, so ours can go.
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  return layout;
}

// A context for measuring text outside painting.
struct MeasureContext {
  // Must stay ahead of cr: members are initialised in declaration order and cr is created from
  // surface.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  ~MeasureContext() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

}  // namespace

cairo_surface_t* LoadImage(const std::string& file) {
  if (file.empty()) return nullptr;
  std::string path = ResolveImagePath(file);
  auto it = g_images.find(path);
  // A stored null counts as a hit, so a file that failed to load is not tried again on every
  // paint.
  if (it != g_images.end()) return it->second;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  cairo_surface_t* surface = nullptr;
  if (pixbuf != nullptr) {
    surface = SurfaceFromPixbuf(pixbuf);
    g_object_unref(pixbuf);
  } else {
    g_error_free(error);
  }
  g_images[path] = surface;
  return surface;
}

}  // namespace DuiLib::detail

namespace DuiLib {

bool SetApplicationIcon(const CDuiString& file) {
  if (file.empty()) return false;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file(detail::ResolveImagePath(file).c_str(), nullptr);
  if (icon == nullptr) return false;
  detail::GetSurface().SetDefaultIcon(icon);
  g_object_unref(icon);
  return true;
}

}  // namespace DuiLib

namespace DuiLib::detail {

// Surfaces borrowed from LoadImage must not be used after this. Failed loads are forgotten too and
// will be tried again.
void ClearImageCache() {
  for (auto& [path, surface] : g_images) {
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
  g_images.clear();
}

void FillRect(PaintContext& ctx, const RECT& rc, ARGB color) {
  if ((color >> 24) == 0) return;
  cairo_save(ctx.cr);
  SetColor(ctx.cr, color);
  cairo_rectangle(ctx.cr, static_cast<double>(rc.left), static_cast<double>(rc.top),
                  static_cast<double>(RectWidth(rc)), static_cast<double>(RectHeight(rc)));
  cairo_fill(ctx.cr);
  cairo_restore(ctx.cr);
}

// Cairo centres a line on its path, so the path moves in by half the width to keep the border
// inside rc. With left 10, right 20 and width 2 it runs from 11 to 19, and the line covers 10 to
// 12 and 18 to 20.
void StrokeRect(PaintContext& ctx, const RECT& rc, ARGB color, int width) {
  if (width <= 0 || (color >> 24) == 0) return;
  cairo_save(ctx.cr);
  SetColor(ctx.cr, color);
  cairo_set_line_width(ctx.cr, width);
  double inset = width / 2.0;
  cairo_rectangle(ctx.cr, rc.left + inset, rc.top + inset, RectWidth(rc) - 2 * inset,
                  RectHeight(rc) - 2 * inset);
  cairo_stroke(ctx.cr);
  cairo_restore(ctx.cr);
}

// Intersects with the clip already in force, so nested calls can only narrow it. The saved state
// stays on cairo's stack until the matching PopClip.
void PushClip(PaintContext& ctx, const RECT& rc) {
  cairo_save(ctx.cr);
  cairo_rectangle(ctx.cr, static_cast<double>(rc.left), static_cast<double>(rc.top),
                  static_cast<double>(RectWidth(rc)), static_cast<double>(RectHeight(rc)));
  cairo_clip(ctx.cr);
}

void PopClip(PaintContext& ctx) { cairo_restore(ctx.cr); }

void FillTriangle(PaintContext& ctx, POINT a, POINT b, POINT c, ARGB color) {
  cairo_save(ctx.cr);
  SetColor(ctx.cr, color);
  cairo_move_to(ctx.cr, static_cast<double>(a.x), static_cast<double>(a.y));
  cairo_line_to(ctx.cr, static_cast<double>(b.x), static_cast<double>(b.y));
  cairo_line_to(ctx.cr, static_cast<double>(c.x), static_cast<double>(c.y));
  cairo_close_path(ctx.cr);
  cairo_fill(ctx.cr);
  cairo_restore(ctx.cr);
}

// The source rectangle is in image pixels, dest in unscaled units from the item's corner: with
// item.left 100 and scale 1.5, a dest from 10 to 30 lands on 115 to 145.
void DrawImageDesc(PaintContext& ctx, const RECT& item, const ImageDesc& desc, double scale) {
  cairo_surface_t* img = LoadImage(desc.file);
  if (img == nullptr) return;
  int iw = cairo_image_surface_get_width(img);
  int ih = cairo_image_surface_get_height(img);
  RECT src = desc.has_source ? desc.source : RECT{0, 0, iw, ih};
  // An empty source would also make the scale factors below divide by zero.
  if (RectWidth(src) <= 0 || RectHeight(src) <= 0) return;
  RECT dst = item;
  if (desc.has_dest) {
    dst = RECT{item.left + static_cast<long>(desc.dest.left * scale),
               item.top + static_cast<long>(desc.dest.top * scale),
               item.left + static_cast<long>(desc.dest.right * scale),
               item.top + static_cast<long>(desc.dest.bottom * scale)};
  }
  if (RectWidth(dst) <= 0 || RectHeight(dst) <= 0) return;
  cairo_t* cr = ctx.cr;
  cairo_save(cr);
  cairo_rectangle(cr, static_cast<double>(dst.left), static_cast<double>(dst.top),
                  static_cast<double>(RectWidth(dst)), static_cast<double>(RectHeight(dst)));
  // The padded pattern has no outer edge, so this clip is what confines the paint to dst. It comes
  // before the translate and scale because dst is in the outer coordinates.
  cairo_clip(cr);
  cairo_translate(cr, static_cast<double>(dst.left), static_cast<double>(dst.top));
  cairo_scale(cr, static_cast<double>(RectWidth(dst)) / RectWidth(src),
              static_cast<double>(RectHeight(dst)) / RectHeight(src));
  // Only the source rectangle is sampled, and its edges repeat outwards, so scaling
  // neither bleeds neighbouring pixels in nor fades the borders.
  cairo_surface_t* part = cairo_surface_create_for_rectangle(
      img, static_cast<double>(src.left), static_cast<double>(src.top),
      static_cast<double>(RectWidth(src)), static_cast<double>(RectHeight(src)));
  cairo_set_source_surface(cr, part, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint_with_alpha(cr, desc.fade / 255.0);
  cairo_surface_destroy(part);
  cairo_restore(cr);
}

// Draws inside rc and clips the overflow. Without word break or ellipsis the layout has no width
// and x is computed here from the measured text; with either, the layout gets rc's width and Pango
// aligns the lines.
void DrawText(PaintContext& ctx, const RECT& rc, const std::string& text, const TFontInfo& font,
              double scale, ARGB color, UINT style) {
  if (text.empty() || RectWidth(rc) <= 0 || RectHeight(rc) <= 0) return;
  cairo_t* cr = ctx.cr;
  cairo_save(cr);
  cairo_rectangle(cr, static_cast<double>(rc.left), static_cast<double>(rc.top),
                  static_cast<double>(RectWidth(rc)), static_cast<double>(RectHeight(rc)));
  cairo_clip(cr);
  PangoLayout* layout = MakeLayout(cr, text, font, scale);
  bool wrap = (style & DT_WORDBREAK) != 0;
  if (wrap || (style & DT_END_ELLIPSIS) != 0) {
    pango_layout_set_width(layout, static_cast<int>(RectWidth(rc) * PANGO_SCALE));
  }
  if (wrap) {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  if ((style & DT_END_ELLIPSIS) != 0) {
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    if (!wrap) pango_layout_set_height(layout, -1);  // one line
  }
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  double x = rc.left;
  if ((style & DT_CENTER) != 0)
    x = rc.left + (RectWidth(rc) - logical.width) / 2.0;
  else if ((style & DT_RIGHT) != 0)
    x = rc.right - logical.width;
  if (wrap || (style & DT_END_ELLIPSIS) != 0) {
    // The layout has the rectangle's width: align inside it.
    x = rc.left;
    pango_layout_set_alignment(layout, (style & DT_CENTER) != 0  ? PANGO_ALIGN_CENTER
                                       : (style & DT_RIGHT) != 0 ? PANGO_ALIGN_RIGHT
                                                                 : PANGO_ALIGN_LEFT);
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    logical.x = 0;
  }
  // Text taller than rc starts above it when centred: 30 pixels in a height of 20 give rc.top - 5,
  // and the clip cuts both ends equally.
  double y = rc.top;
  if ((style & DT_VCENTER) != 0)
    y = rc.top + (RectHeight(rc) - logical.height) / 2.0;
  else if ((style & DT_BOTTOM) != 0)
    y = rc.bottom - logical.height;
  // A colour of 0 draws opaque black here, unlike in FillRect, where it draws nothing.
  SetColor(cr, color == 0 ? 0xFF000000 : color);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_restore(cr);
}

// Lays the text out at scale 1 and counts the glyphs Pango flags as unknown, which stand for
// characters it found no font for.
int CountMissingGlyphs(const std::string& text, const TFontInfo& font) {
  MeasureContext m;
  PangoLayout* layout = MakeLayout(m.cr, text, font, 1.0);
  int missing = 0;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    // The iterator gives a null run at the end of a line; continue in a do-while jumps to the
    // condition, so the iterator still advances.
    if (run == nullptr) continue;
    for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
      if ((run->glyphs->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0) ++missing;
    }
  } while (pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
  g_object_unref(layout);
  return missing;
}

// Reports the family Pango picked after any fallback, which may differ from font.sFontName. Only
// the first run is looked at; empty text has none and gives an empty string.
std::string ChosenFontFamily(const std::string& text, const TFontInfo& font) {
  MeasureContext m;
  PangoLayout* layout = MakeLayout(m.cr, text, font, 1.0);
  std::string family;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
  if (run != nullptr && run->item->analysis.font != nullptr) {
    PangoFontDescription* desc = pango_font_describe(run->item->analysis.font);
    const char* name = pango_font_description_get_family(desc);
    // The name belongs to desc, so it is copied before desc is freed.
    if (name != nullptr) family = name;
    pango_font_description_free(desc);
  }
  pango_layout_iter_free(iter);
  g_object_unref(layout);
  return family;
}

}  // namespace DuiLib::detail
