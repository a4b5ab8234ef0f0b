/*
 * Finds dark strokes in a grey picture, counts over frames how long each one lasts, repaints the
 * lasting ones onto a picture faded towards white, and sharpens the result. Each step exists as
 * OpenCL source and as a processor function, so a change to rounding, a comparison or edge
 * handling has to be made on both sides. weightedCpu and usmCpu work on whole pictures;
 * warpBlendSharpenCpu runs the same Blend::row and usmRow over bands of rows, using maps that
 * WarpMaps::build must have filled first. What lasts from frame to frame sits in the caller's
 * matrices and in WarpMaps, apart from scratch buffers held by each thread.
 */
#include "EraserKernels.h"

#include <algorithm>
#include <climits>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace wb {

// A build with -D BROKEN fails on purpose (tests of the failure path). No multiply-add
// contraction: the processor twins round every product as the kernels do.
#define WB_BROKEN_GUARD "#ifdef BROKEN\n#error kernel disabled\n#endif\n#pragma OPENCL FP_CONTRACT OFF\n"

// d is read before it is written: outside bm it holds the blur that serves as reference, so it
// must be filled before the kernel runs. cols is not an argument and has to be defined when the
// program is built. The early return lets the global size be larger than the picture. num and den
// hold floats, hence the x * 4 in their byte offsets.
const char* const kThresholdSource = WB_BROKEN_GUARD R"CL(
__kernel void k_th(__global const uchar* s, int s_step, int s_ofs,
                   __global const uchar* p, int p_step, int p_ofs,
                   __global uchar* d, int d_step, int d_ofs,
                   __global const uchar* num, int num_step, int num_ofs,
                   __global const uchar* den, int den_step, int den_ofs,
                   __global const uchar* bm, int bm_step, int bm_ofs,
                   int rows)
{
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= cols || y >= rows) return;
  __global uchar* dp = d + mad24(y, d_step, d_ofs + x);
  if (p[mad24(y, p_step, p_ofs + x)] > 0) { *dp = 0; return; }
  int ref;
  if (bm[mad24(y, bm_step, bm_ofs + x)] > 0) {
    float wsum = *(__global const float*)(den + mad24(y, den_step, den_ofs + x * 4));
    if (wsum == 0.f) { *dp = 0; return; }
    float sum = *(__global const float*)(num + mad24(y, num_step, num_ofs + x * 4));
    ref = (int)(sum / wsum) - 10;
  } else {
    ref = (int)(*dp) - 10;
  }
  ref = max(ref, 0);
  *dp = s[mad24(y, s_step, s_ofs + x)] <= ref ? 255 : 0;
}
)CL";

// imgwidth and imgheight must come from the build options. The value table is indexed by the
// saturation as read from hsv, not by the one already passed through sat, so the order of the
// table lookups does not matter but the index does.
const char* const kDelayMaskSource = WB_BROKEN_GUARD R"CL(
__kernel void k_DMV2(__global const uchar* hsv, int hsv_step, int hsv_ofs,
                     __global uchar* cnt, int cnt_step, int cnt_ofs,
                     __global const uchar* stroke, int st_step, int st_ofs,
                     __global const uchar* person, int pe_step, int pe_ofs,
                     __global const uchar* sat, __global const uchar* val,
                     __global uchar* rem, int rem_step, int rem_ofs,
                     __global uchar* mem, int mem_step, int mem_ofs,
                     int depth)
{
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= imgwidth || y >= imgheight) return;
  if (person[mad24(y, pe_step, pe_ofs + x)] > 0) return;
  __global uchar* cp = cnt + mad24(y, cnt_step, cnt_ofs + x);
  int c = *cp;
  c = stroke[mad24(y, st_step, st_ofs + x)] > 127 ? min(c + 1, depth) : max(c - 1, 0);
  *cp = (uchar)c;
  __global uchar* mp = mem + mad24(y, mem_step, mem_ofs + x);
  uchar m = *mp;
  if (c == depth) m = 255;
  else if (c == 0) m = 0;
  *mp = m;
  __global uchar* r = rem + mad24(y, rem_step, rem_ofs + x * 3);
  if (m > 0) {
    __global const uchar* h = hsv + mad24(y, hsv_step, hsv_ofs + x * 3);
    r[0] = h[0];
    r[1] = sat[h[1]];
    r[2] = val[h[1] * 256 + h[2]];
  } else {
    r[0] = 255; r[1] = 255; r[2] = 255;
  }
}
)CL";

// One work item blends sixteen pixels of a row.
const char* const kWeightedSource = WB_BROKEN_GUARD R"CL(
__kernel void k_weighted(__global const uchar* img, int img_step, int img_ofs,
                         __global const uchar* bg, int bg_step, int bg_ofs,
                         __global const uchar* mem, int mem_step, int mem_ofs,
                         __global uchar* dst, int dst_step, int dst_ofs,
                         float alpha, float beta, float minx, float maxx, float miny, float maxy, int beta255)
{
  int x0 = get_global_id(0) * 16;
  int y = get_global_id(1);
  if (x0 >= imgwidth || y >= imgheight) return;
  __global const uchar* i = img + mad24(y, img_step, img_ofs + x0 * 3);
  __global const uchar* b = bg + mad24(y, bg_step, bg_ofs + x0 * 3);
  __global const uchar* m = mem + mad24(y, mem_step, mem_ofs + x0);
  __global uchar* o = dst + mad24(y, dst_step, dst_ofs + x0 * 3);
  float fy = (float)y;
  bool row_outside = fy <= miny || fy >= maxy;
  int n = min(16, imgwidth - x0);
  for (int k = 0; k < n; ++k, i += 3, b += 3, o += 3) {
    float fx = (float)(x0 + k);
    bool outside = row_outside || fx <= minx || fx >= maxx;
    if (outside || m[k] == 0) {
      for (int c = 0; c < 3; ++c) o[c] = convert_uchar_sat_rtz(alpha * (float)i[c] + (float)beta255);
      continue;
    }
    int sb = b[0] + b[1] + b[2];
    int si = i[0] + i[1] + i[2];
    if (sb <= 600 && sb < si) {
      for (int c = 0; c < 3; ++c) o[c] = b[c];
    } else {
      for (int c = 0; c < 3; ++c) o[c] = convert_uchar_sat_rtz(alpha * (float)i[c] + beta * (float)b[c]);
    }
  }
}
)CL";

// One work item sharpens sixteen bytes of a row (the row's bytes from the second pixel on):
// an OpenCL device that is a processor runs it as vector code.
const char* const kUsmSource = WB_BROKEN_GUARD R"CL(
__kernel void k_USM(__global const uchar* src, int src_step, int src_ofs,
                    __global uchar* dst, int dst_step, int dst_ofs, float amount)
{
  int i = 3 + get_global_id(0) * 16;
  int y = get_global_id(1);
  int end = (imgwidth - 1) * 3;
  if (y <= 0 || y >= imgheight - 1 || i >= end) return;
  __global const uchar* up = src + mad24(y - 1, src_step, src_ofs + i);
  __global const uchar* mid = up + src_step;
  __global const uchar* down = mid + src_step;
  __global uchar* out = dst + mad24(y, dst_step, dst_ofs + i);
  if (i + 16 <= end) {
    ushort16 sum = convert_ushort16(vload16(0, up - 3)) + convert_ushort16(vload16(0, up)) +
                   convert_ushort16(vload16(0, up + 3)) + convert_ushort16(vload16(0, mid - 3)) +
                   convert_ushort16(vload16(0, mid)) + convert_ushort16(vload16(0, mid + 3)) +
                   convert_ushort16(vload16(0, down - 3)) + convert_ushort16(vload16(0, down)) +
                   convert_ushort16(vload16(0, down + 3));
    float16 blur = convert_float16(sum) / 9.0f;
    float16 v = (1.0f + amount) * convert_float16(vload16(0, mid)) - amount * blur;
    vstore16(convert_uchar16_sat_rtz(clamp(v, 0.0f, 255.0f)), 0, out);
    return;
  }
  for (int k = 0; k < end - i; ++k) {
    int sum = up[k - 3] + up[k] + up[k + 3] + mid[k - 3] + mid[k] + mid[k + 3] + down[k - 3] + down[k] + down[k + 3];
    float blur = (float)sum / 9.0f;
    float v = (1.0f + amount) * (float)mid[k] - amount * blur;
    out[k] = convert_uchar_sat_rtz(clamp(v, 0.0f, 255.0f));
  }
}
)CL";

#undef WB_BROKEN_GUARD

namespace {

// Clamping comes before the cast because converting an out-of-range float to a byte is undefined.
// The fraction is dropped, not rounded, like convert_uchar_sat_rtz in the kernels: 3.9 gives 3,
// 300 gives 255 and -2 gives 0.
uint8_t truncToByte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.f, 255.f)); }

// Calls fn once for each row and returns when all rows are done. Rows run on several threads in no
// fixed order, so fn may write only to its own row and must not read what another row's call
// writes.
template <class RowFn>
void forRows(int rows, RowFn fn) {
  cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) fn(y);
  });
}

}  // namespace

// Works in place on d, which must hold the blur on entry and holds the 0 or 255 mask on return.
// Running it twice on the same d would take the mask for a blur.
void thresholdCpu(const cv::Mat& s, const cv::Mat& p, cv::Mat& d, const cv::Mat& num, const cv::Mat& den,
                  const cv::Mat& bright_mask) {
  forRows(s.rows, [&](int y) {
    const uint8_t* sr = s.ptr<uint8_t>(y);
    const uint8_t* pr = p.ptr<uint8_t>(y);
    const uint8_t* br = bright_mask.ptr<uint8_t>(y);
    const float* nr = num.ptr<float>(y);
    const float* wr = den.ptr<float>(y);
    uint8_t* dr = d.ptr<uint8_t>(y);
    for (int x = 0; x < s.cols; ++x) {
      // A covered pixel is never a stroke, and its reference is not looked at.
      if (pr[x] > 0) {
        dr[x] = 0;
        continue;
      }
      int ref;
      if (br[x] > 0) {
        // With no weight there is no mean to compare with, so the pixel counts as background. The
        // test also keeps the division from giving an infinity or NaN, whose cast to int is
        // undefined.
        if (wr[x] == 0.f) {
          dr[x] = 0;
          continue;
        }
        // The mean is truncated before 10 is taken off: 150.7 becomes 150 and the limit is 140, so
        // a grey of 140 is marked and 141 is not.
        ref = static_cast<int>(nr[x] / wr[x]) - 10;
      } else {
        // This must read dr[x] before the result overwrites it below.
        ref = static_cast<int>(dr[x]) - 10;
      }
      // A reference under 10 would give a negative limit that no byte can meet. With the limit
      // held at 0, a pixel of value 0 is still marked.
      ref = std::max(ref, 0);
      dr[x] = sr[x] <= ref ? 255 : 0;
    }
  });
}

// A stroke has to be seen in more frames than not before it enters memory, and has to be missed as
// often before it leaves. count, memory and remembered_hsv carry over from call to call, so the
// caller must pass the same matrices for each frame. The counter is stored in a byte, so depth
// must not exceed 255.
void delayMaskCpu(const cv::Mat& hsv, cv::Mat& count, const cv::Mat& stroke, const cv::Mat& person,
                  const cv::Mat& sat_table, const cv::Mat& val_table, cv::Mat& remembered_hsv, cv::Mat& memory,
                  int depth) {
  // Both tables are read through one pointer, so each must lie in memory without gaps: 256 bytes
  // for sat and 256 * 256 for val.
  const uint8_t* sat = sat_table.ptr<uint8_t>();
  const uint8_t* val = val_table.ptr<uint8_t>();
  forRows(hsv.rows, [&](int y) {
    const uint8_t* hr = hsv.ptr<uint8_t>(y);
    const uint8_t* sr = stroke.ptr<uint8_t>(y);
    const uint8_t* pr = person.ptr<uint8_t>(y);
    uint8_t* cr = count.ptr<uint8_t>(y);
    uint8_t* mr = memory.ptr<uint8_t>(y);
    uint8_t* rr = remembered_hsv.ptr<uint8_t>(y);
    for (int x = 0; x < hsv.cols; ++x) {
      // Under a person the counter, the memory and the colour all stay as they were, so a stroke
      // hidden for a while comes back unchanged.
      if (pr[x] > 0) continue;
      int c = cr[x];
      // The counter moves one step a frame and stops at 0 and depth. With depth 3, a new stroke
      // goes 1, 2, 3 and is remembered in the third frame; one missed frame takes it to 2, which
      // does not yet erase it.
      c = sr[x] > 127 ? std::min(c + 1, depth) : std::max(c - 1, 0);
      cr[x] = static_cast<uint8_t>(c);
      // Only the two ends of the range switch the memory. In between it keeps its last value, so a
      // mask that flickers does not make the stroke flicker.
      if (c == depth) mr[x] = 255;
      else if (c == 0) mr[x] = 0;
      uint8_t* r = rr + 3 * x;
      if (mr[x] > 0) {
        const uint8_t* h = hr + 3 * x;
        r[0] = h[0];
        r[1] = sat[h[1]];
        // The row of the table is the unadjusted saturation h[1] and the column is the value h[2]:
        // 2 and 5 read entry 517.
        r[2] = val[h[1] * 256 + h[2]];
      } else {
        r[0] = r[1] = r[2] = 255;
      }
    }
  });
}

// Prepares what does not change from row to row, so that row needs no float work for faded pixels.
// beta_ is the rest of alpha to 1, so the two weights always add up to one.
Blend::Blend(int cols, float alpha, float min_x, float max_x, float min_y, float max_y)
    : alpha_(alpha), beta_(1.f - alpha), min_y_(min_y), max_y_(max_y) {
  // The white share is cut to a whole number before it is added. With alpha 0.5 it is 127, so a
  // byte of 100 becomes 177 and 255 becomes 254, not 255.
  const int beta255 = static_cast<int>(beta_ * 255.f);
  // Fading towards white depends on the byte alone: one table, computed as the kernel does.
  for (int v = 0; v < 256; ++v) fade_[v] = truncToByte(alpha * static_cast<float>(v) + static_cast<float>(beta255));
  // The columns strictly inside the box, from the same float comparisons as the kernel's.
  while (x_begin_ < cols && static_cast<float>(x_begin_) <= min_x) ++x_begin_;
  // Starting from x_begin_ keeps the range from running backwards: a box with no column inside
  // gives an empty range. With min_x 10 and max_x 20 the range is columns 11 to 19.
  x_end_ = x_begin_;
  while (x_end_ < cols && static_cast<float>(x_end_) < max_x) ++x_end_;
}

// Splits the row into a faded left part, the box and a faded right part. It changes no member, so
// several threads can share one Blend.
void Blend::row(int y, int cols, const uint8_t* ir, const uint8_t* br, const uint8_t* mr, uint8_t* orow) const {
  const float fy = static_cast<float>(y);
  const bool row_inside = fy > min_y_ && fy < max_y_;
  // For a row outside the box both bounds become cols, so the first loop fades the whole row and
  // the other two do nothing.
  const int inside_begin = row_inside ? std::min(x_begin_, cols) : cols;
  const int inside_end = row_inside ? std::min(x_end_, cols) : cols;
  for (int i = 0; i < 3 * inside_begin; ++i) orow[i] = fade_[ir[i]];
  for (int x = inside_begin; x < inside_end; ++x) {
    const uint8_t* i = ir + 3 * x;
    uint8_t* o = orow + 3 * x;
    // Nothing is remembered here, so the pixel fades as if it were outside the box and its
    // remembered colour is not read.
    if (mr[x] == 0) {
      o[0] = fade_[i[0]];
      o[1] = fade_[i[1]];
      o[2] = fade_[i[2]];
      continue;
    }
    const uint8_t* b = br + 3 * x;
    const int sb = b[0] + b[1] + b[2];
    const int si = i[0] + i[1] + i[2];
    // A remembered colour that is dark enough and darker than the picture is copied at full
    // strength. Sums of 120 against 600 copy it; a remembered sum of 660 is over the limit and is
    // mixed by alpha and beta instead. The comparison uses the picture before fading.
    if (sb <= 600 && sb < si) {
      for (int c = 0; c < 3; ++c) o[c] = b[c];
    } else {
      for (int c = 0; c < 3; ++c)
        o[c] = truncToByte(alpha_ * static_cast<float>(i[c]) + beta_ * static_cast<float>(b[c]));
    }
  }
  for (int i = 3 * inside_end; i < 3 * cols; ++i) orow[i] = fade_[ir[i]];
}

// dst is not allocated here and must already have the picture's size and three byte channels.
void weightedCpu(const cv::Mat& picture, const cv::Mat& remembered_bgr, const cv::Mat& memory, cv::Mat& dst,
                 float alpha, float min_x, float max_x, float min_y, float max_y) {
  const Blend blend(picture.cols, alpha, min_x, max_x, min_y, max_y);
  forRows(picture.rows, [&](int y) {
    blend.row(y, picture.cols, picture.ptr<uint8_t>(y), remembered_bgr.ptr<uint8_t>(y), memory.ptr<uint8_t>(y),
              dst.ptr<uint8_t>(y));
  });
}

// Positions are bytes, so an offset of 3 is the same channel of the neighbouring pixel. The loops
// run from byte 3 to the start of the last pixel, which leaves the first and last pixel of o
// alone. o must not overlap the three input rows, because bytes already sharpened would enter
// later means.
void usmRow(const uint8_t* up, const uint8_t* s, const uint8_t* down, uint8_t* o, int cols, float amount) {
  const float gain = 1.0f + amount;
  const int end = (cols - 1) * 3;
  int i = 3;
#if CV_SIMD128
  // Sixteen bytes at a time in the same float steps as the scalar loop below.
  const cv::v_float32x4 v_gain = cv::v_setall_f32(gain), v_amount = cv::v_setall_f32(amount),
                        v_nine = cv::v_setall_f32(9.0f);
  // The sums are at most 9 * 255 = 2295, so reading them as signed changes nothing; the conversion
  // to float takes signed integers.
  auto sharpen = [&](const cv::v_uint32x4& centre, const cv::v_uint32x4& sum) {
    const cv::v_float32x4 blur = cv::v_cvt_f32(cv::v_reinterpret_as_s32(sum)) / v_nine;
    const cv::v_float32x4 v = v_gain * cv::v_cvt_f32(cv::v_reinterpret_as_s32(centre)) - v_amount * blur;
    return cv::v_trunc(v);
  };
  // The furthest load ends at i + 3 + 16, which is at most end + 3, the end of the row, so no load
  // passes the last pixel.
  for (; i + 16 <= end; i += 16) {
    // Sixteen bits are enough for nine bytes added up, so the sums cannot wrap.
    cv::v_uint16x8 sum_lo = cv::v_setzero_u16(), sum_hi = cv::v_setzero_u16(), lo, hi;
    for (const uint8_t* row : {up, s, down}) {
      for (int dx = -3; dx <= 3; dx += 3) {
        cv::v_expand(cv::v_load(row + i + dx), lo, hi);
        sum_lo += lo;
        sum_hi += hi;
      }
    }
    cv::v_uint16x8 centre_lo, centre_hi;
    cv::v_expand(cv::v_load(s + i), centre_lo, centre_hi);
    cv::v_uint32x4 c0, c1, c2, c3, s0, s1, s2, s3;
    cv::v_expand(centre_lo, c0, c1);
    cv::v_expand(centre_hi, c2, c3);
    cv::v_expand(sum_lo, s0, s1);
    cv::v_expand(sum_hi, s2, s3);
    // The values are truncated first and then narrowed with saturation, to 16 bits here and to a
    // byte at the store. This gives the same bytes as the clamp and cast of truncToByte.
    const cv::v_int16x8 r_lo = cv::v_pack(sharpen(c0, s0), sharpen(c1, s1));
    const cv::v_int16x8 r_hi = cv::v_pack(sharpen(c2, s2), sharpen(c3, s3));
    cv::v_store(o + i, cv::v_pack_u(r_lo, r_hi));
  }
#endif
  // Takes the bytes left over after the last full sixteen, or the whole row where there is no
  // 128-bit SIMD.
  for (; i < end; ++i) {
    const int sum = up[i - 3] + up[i] + up[i + 3] + s[i - 3] + s[i] + s[i + 3] + down[i - 3] + down[i] + down[i + 3];
    const float blur = static_cast<float>(sum) / 9.0f;
    // With amount 1, a centre of 100 and a sum of 810, the mean is 90 and the result 2 * 100 - 90
    // = 110: differences from the surroundings grow.
    o[i] = truncToByte(gain * static_cast<float>(s[i]) - amount * blur);
  }
}

// src and dst must be different pictures, since each row reads its neighbours while other threads
// write theirs. A picture under 3 x 3 has no inner pixel and leaves dst untouched.
void usmCpu(const cv::Mat& src, cv::Mat& dst, float amount) {
  const int w = src.cols, h = src.rows;
  if (w < 3 || h < 3) return;
  forRows(h, [&](int y) {
    if (y == 0 || y == h - 1) return;
    usmRow(src.ptr<uint8_t>(y - 1), src.ptr<uint8_t>(y), src.ptr<uint8_t>(y + 1), dst.ptr<uint8_t>(y), w, amount);
  });
}

// Does nothing if the size and every element of the transform are the same as last time. Otherwise
// it stores, for each work pixel, where in the frame to sample.
void WarpMaps::build(const cv::Mat& board_to_work, cv::Size size) {
  if (!for_transform.empty() && size == xy.size() && cv::norm(board_to_work, for_transform, cv::NORM_INF) == 0) return;
  // A clone is kept because a plain Mat copy shares its data: a caller that changed its matrix in
  // place would also change the stored one, and the maps would wrongly count as current.
  for_transform = board_to_work.clone();
  cv::Mat m;
  // The maps go from work pixel to frame pixel, the opposite direction of the given transform.
  cv::invert(board_to_work, m);
  xy.create(size, CV_16SC2);
  fractions.create(size, CV_16UC1);
  // The elements are read as doubles, so the transform must be a 3 x 3 CV_64F matrix.
  const double* M = m.ptr<double>();
  // Sampling positions in 1/32 pixel, as OpenCV's perspective warp computes them.
  constexpr int kBits = 5, kSteps = 1 << kBits;
  // Near the horizon of the transform positions can become huge; they are held to the int range
  // before rounding.
  auto toInt = [](double v) {
    return cvRound(std::max(static_cast<double>(INT_MIN), std::min(static_cast<double>(INT_MAX), v)));
  };
  forRows(size.height, [&](int y) {
    auto* p = xy.ptr<int16_t>(y);
    auto* f = fractions.ptr<uint16_t>(y);
    const double x0 = M[1] * y + M[2], y0 = M[4] * y + M[5], w0 = M[7] * y + M[8];
    for (int x = 0; x < size.width; ++x) {
      double w = w0 + M[6] * x;
      // Dividing kSteps by w does the perspective division and the scaling to 1/32 pixel in one
      // step. A w of 0 has no position and samples at 0, 0.
      w = w != 0 ? kSteps / w : 0;
      const int sx = toInt((x0 + M[0] * x) * w), sy = toInt((y0 + M[3] * x) * w);
      // The shift rounds down and the mask below keeps the rest, also for negative positions.
      // 10.25 is 328 steps, pixel 10 and fraction 8; -0.25 is -8 steps, pixel -1 and fraction 24.
      p[2 * x] = cv::saturate_cast<int16_t>(sx >> kBits);
      p[2 * x + 1] = cv::saturate_cast<int16_t>(sy >> kBits);
      f[x] = static_cast<uint16_t>((sy & (kSteps - 1)) * kSteps + (sx & (kSteps - 1)));
    }
  });
}

// build must have run. dst must already be allocated with the width of the maps and the type of
// the frame, as its row count selects the part of the maps to use.
void WarpMaps::warp(const cv::Mat& frame, cv::Mat& dst, int first_row) const {
  cv::remap(frame, dst, xy.rowRange(first_row, first_row + dst.rows), fractions.rowRange(first_row, first_row + dst.rows),
            cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
}

void warpBlendSharpenCpu(const cv::Mat& frame, const WarpMaps& maps, const cv::Mat& remembered_bgr,
                         const cv::Mat& memory, const Blend& blend, float amount, cv::Mat& dst) {
  const int w = dst.cols, h = dst.rows;
  if (w < 3 || h < 3) return;
  constexpr int kBand = 32;
  // The band count is rounded up over the h - 2 inner rows. For 1080 rows that is 1078 / 32, so 34
  // bands, the last with 22 rows.
  cv::parallel_for_(cv::Range(0, (h - 2 + kBand - 1) / kBand), [&](const cv::Range& bands) {
    // A band's rows and the row above and below it, warped and blended in this thread's
    // buffers (kept from frame to frame) while they are in cache.
    thread_local cv::Mat warped, blended;
    warped.create(kBand + 2, w, CV_8UC3);
    blended.create(kBand + 2, w, CV_8UC3);
    for (int band = bands.start; band < bands.end; ++band) {
      // Band 0 sharpens rows 1 to 32 and needs rows 0 to 33. Rows at a border are warped and
      // blended by both bands, which spares the threads waiting for each other.
      const int first = 1 + band * kBand, last = std::min(first + kBand, h - 1);  // rows sharpened
      const int top = first - 1, rows = last + 1 - top;
      // This is a view of warped. Its size and type already fit, so the remap writes into the
      // buffer that the blend reads next, provided the frame is CV_8UC3.
      cv::Mat band_warped = warped.rowRange(0, rows);
      maps.warp(frame, band_warped, top);
      // The blend gets the row number in the work picture, top + r, since the box and the
      // remembered strokes are placed there; only the buffers count from 0.
      for (int r = 0; r < rows; ++r)
        blend.row(top + r, w, warped.ptr<uint8_t>(r), remembered_bgr.ptr<uint8_t>(top + r),
                  memory.ptr<uint8_t>(top + r), blended.ptr<uint8_t>(r));
      for (int y = first; y < last; ++y)
        usmRow(blended.ptr<uint8_t>(y - top - 1), blended.ptr<uint8_t>(y - top), blended.ptr<uint8_t>(y - top + 1),
               dst.ptr<uint8_t>(y), w, amount);
    }
  });
}

}  // namespace wb
