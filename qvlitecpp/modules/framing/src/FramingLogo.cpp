/*
 * Blends a corner logo into a BGR picture, or into separate luma and chroma planes, as picture *
 * (1 - alpha) + logo * alpha. The logo term and the inverse alpha are computed once per size
 * class, so both draw overloads only pick a set by row count, place it and run blend. Each draw
 * calls ensureLoaded first, which fills all four classes at once and takes an empty colour_premul
 * as the mark of a set still to load.
 */
#include "FramingLogo.h"

#include "ImageHelpers.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace af {
namespace {

// The order must match the indexes returned by logoClassForRows, since entry i also describes
// sets_[i]. Box sizes are even so that the halved chroma images fit exactly.
const std::array<LogoClass, 4> kClasses{{
    {"./image/Logo_1920_1080.png", 40, 240, 48},
    {"./image/Logo_1280_720.png", 30, 160, 32},
    {"./image/Logo_960_540.png", 20, 120, 24},
    {"./image/Logo_640_360.png", 10, 80, 16},
}};

// Zero inverse alpha wipes out the picture under the box, so the premultiplied values land
// unchanged. Luma 235 and chroma 128 are white in the video range that the I420 conversion also
// produces.
void fillWhiteBox(LogoSet& set, int width, int height) {
    const cv::Size full(width, height);
    const cv::Size half(width / 2, height / 2);
    set.colour_premul = cv::Mat(full, CV_32FC3, cv::Scalar(255, 255, 255));
    set.inv_alpha3 = cv::Mat::zeros(full, CV_32FC3);
    set.luma_premul = cv::Mat(full, CV_32FC1, cv::Scalar(235));
    set.inv_alpha1 = cv::Mat::zeros(full, CV_32FC1);
    set.chroma_premul = cv::Mat(half, CV_32FC2, cv::Scalar(128, 128));
    set.inv_alpha_half = cv::Mat::zeros(half, CV_32FC2);
}

// 8-bit BGR + alpha from what the decoder gave; empty when unusable.
bool toBgrAlpha(const cv::Mat& image, cv::Mat& bgr, cv::Mat& alpha) {
    if (image.empty() || image.channels() < 3) return false;
    cv::Mat eight;
    if (image.depth() == CV_8U) {
        eight = image;
    } else if (image.depth() == CV_16U) {
        // 65535 / 257 is exactly 255, so the full 16-bit range maps onto the full 8-bit range.
        image.convertTo(eight, CV_8U, 1.0 / 257.0);
    } else {
        return false;
    }
    // The 4:2:0 conversion needs even sizes: an odd last row or column is dropped.
    const cv::Rect even(0, 0, eight.cols & ~1, eight.rows & ~1);
    if (even.empty()) return false;
    eight = eight(even);
    std::vector<cv::Mat> channels;
    cv::split(eight, channels);
    if (channels.size() >= 4) {
        alpha = channels[3];
    } else {
        alpha = cv::Mat(eight.size(), CV_8UC1, cv::Scalar(255));  // no alpha: opaque
    }
    cv::merge(std::vector<cv::Mat>{channels[0], channels[1], channels[2]}, bgr);
    return true;
}

}  // namespace

void loadLogo(LogoSet& set, const std::string& path, int width, int height) {
    const cv::Mat image = loadImageFile(path, cv::IMREAD_UNCHANGED);
    cv::Mat bgr;
    cv::Mat alpha8;
    if (!toBgrAlpha(image, bgr, alpha8)) {
        // A file that decodes but cannot be used, such as a greyscale one, still decides the box
        // size: 101 x 41 gives 100 x 40.
        fillWhiteBox(set, image.empty() ? width : image.cols & ~1, image.empty() ? height : image.rows & ~1);
        // An image one pixel wide or high rounds down to nothing; left empty, the set would be
        // loaded again on every draw.
        if (set.colour_premul.empty()) fillWhiteBox(set, width, height);
        return;
    }
    const int w = bgr.cols;
    const int h = bgr.rows;
    cv::Mat i420;
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    const cv::Mat luma = i420.rowRange(0, h);
    // I420 keeps U then V as (h/2) x (w/2) planes stored back to back.
    const cv::Mat u(h / 2, w / 2, CV_8UC1, i420.ptr(h), static_cast<size_t>(w / 2));
    // The planes have rows of w / 2 bytes while i420 has rows of w, hence the explicit step. For a
    // 240 x 48 logo, U starts at row 48 and V 120 * 24 = 2880 bytes later.
    const cv::Mat v(h / 2, w / 2, CV_8UC1, i420.ptr(h) + static_cast<size_t>(w / 2) * (h / 2),
                    static_cast<size_t>(w / 2));
    cv::Mat chroma;
    cv::merge(std::vector<cv::Mat>{u, v}, chroma);

    cv::Mat alpha;
    alpha8.convertTo(alpha, CV_32F, 1.0 / 255.0);
    cv::Mat inv = 1.0 - alpha;
    cv::Mat alpha_half;
    // One chroma sample covers 2 x 2 pixels, so alpha is brought onto that coarser grid before it
    // multiplies U and V.
    cv::resize(alpha, alpha_half, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_LINEAR);
    cv::Mat inv_half = 1.0 - alpha_half;

    cv::Mat colour_f;
    bgr.convertTo(colour_f, CV_32F);
    cv::Mat alpha3;
    cv::merge(std::vector<cv::Mat>{alpha, alpha, alpha}, alpha3);
    set.colour_premul = colour_f.mul(alpha3);
    cv::merge(std::vector<cv::Mat>{inv, inv, inv}, set.inv_alpha3);

    cv::Mat luma_f;
    luma.convertTo(luma_f, CV_32F);
    set.luma_premul = luma_f.mul(alpha);
    set.inv_alpha1 = inv;

    cv::Mat chroma_f;
    chroma.convertTo(chroma_f, CV_32F);
    cv::Mat alpha_half2;
    cv::merge(std::vector<cv::Mat>{alpha_half, alpha_half}, alpha_half2);
    set.chroma_premul = chroma_f.mul(alpha_half2);
    cv::merge(std::vector<cv::Mat>{inv_half, inv_half}, set.inv_alpha_half);
}

size_t logoClassForRows(int rows) {
    if (rows >= 721) return 0;
    if (rows >= 541) return 1;
    if (rows >= 361) return 2;
    return 3;
}

const LogoClass& logoClass(size_t index) { return kClasses.at(index); }

void LogoPainter::ensureLoaded() {
    for (size_t i = 0; i < sets_.size(); ++i) {
        if (sets_[i].colour_premul.empty())
            loadLogo(sets_[i], kClasses[i].path, kClasses[i].box_w, kClasses[i].box_h);
    }
}

void LogoPainter::release() {
    for (LogoSet& set : sets_) set = LogoSet{};
}

// A picture value of 100 under a logo value of 200 at alpha 0.25 becomes 100 * 0.75 + 50 = 125.
// The region is a view into the caller's picture, and the last conversion keeps its size and type,
// so the result is written in place, rounded and saturated.
void LogoPainter::blend(cv::Mat& region, const cv::Mat& premul, const cv::Mat& inv_alpha, Scratch& scratch) {
    const cv::Mat* p = &premul;
    const cv::Mat* a = &inv_alpha;
    if (premul.size() != region.size()) {
        cv::resize(premul, scratch.scaled_premul, region.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(inv_alpha, scratch.scaled_inv, region.size(), 0, 0, cv::INTER_LINEAR);
        p = &scratch.scaled_premul;
        a = &scratch.scaled_inv;
    }
    region.convertTo(scratch.region_f, CV_MAKETYPE(CV_32F, region.channels()));
    cv::multiply(scratch.region_f, *a, scratch.region_f);
    cv::add(scratch.region_f, *p, scratch.region_f);
    scratch.region_f.convertTo(region, region.type());
}

namespace {

// The logo's place in a picture, or an empty rectangle when it does not fit.
cv::Rect logoRegion(const cv::Mat& image, const cv::Size& logo, int margin) {
    const cv::Rect r(image.cols - logo.width - margin, image.rows - logo.height - margin, logo.width,
                     logo.height);
    if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0) return {};
    return r;
}

}  // namespace

void LogoPainter::draw(cv::Mat& bgr) {
    ensureLoaded();
    const size_t index = logoClassForRows(bgr.rows);
    const LogoSet& set = sets_[index];
    const cv::Rect r = logoRegion(bgr, set.colour_premul.size(), kClasses[index].margin);
    if (r.empty()) return;
    cv::Mat region = bgr(r);
    blend(region, set.colour_premul, set.inv_alpha3, colour_scratch_);
}

void LogoPainter::draw(cv::Mat& luma, cv::Mat& chroma) {
    ensureLoaded();
    const size_t index = logoClassForRows(luma.rows);
    const LogoSet& set = sets_[index];
    const cv::Rect r = logoRegion(luma, set.luma_premul.size(), kClasses[index].margin);
    if (r.empty()) return;
    cv::Mat region = luma(r);
    blend(region, set.luma_premul, set.inv_alpha1, colour_scratch_);
    // Halving the luma rectangle keeps the planes aligned: in 1920 x 1080 a 240 x 48 logo with
    // margin 40 sits at (1640, 992), so its chroma sits at (820, 496) and measures 120 x 24.
    const cv::Rect c(r.x / 2, r.y / 2, r.width / 2, r.height / 2);
    if (c.empty() || c.x + c.width > chroma.cols || c.y + c.height > chroma.rows) return;
    cv::Mat chroma_region = chroma(c);
    blend(chroma_region, set.chroma_premul, set.inv_alpha_half, chroma_scratch_);
}

}  // namespace af
