// The logo in the bottom-right corner of the framed picture.
//
// Four sets, one per output class by row count (>= 721, 541..720, 361..540, <= 360 rows), are
// loaded from "./image/Logo_<w>_<h>.png" beside the executable on first use and kept,
// premultiplied, so each frame costs one multiply-add per logo pixel. A missing file gives
// an opaque white box of the class's size; a file without alpha is drawn opaque; a logo that
// does not fit into the picture is not drawn.
//
// Thread safety: none; owned by one renderer.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <string>

namespace af {

struct LogoSet {
    cv::Mat colour_premul;  // BGR * alpha, CV_32FC3
    cv::Mat inv_alpha3;     // 1 - alpha, CV_32FC3
    cv::Mat luma_premul;    // Y * alpha, CV_32FC1
    cv::Mat inv_alpha1;     // CV_32FC1
    cv::Mat chroma_premul;  // interleaved UV * half-size alpha, CV_32FC2
    cv::Mat inv_alpha_half; // CV_32FC2
};

// Fills a set from a file, or with the white replacement box of width x height.
void loadLogo(LogoSet& set, const std::string& path, int width, int height);

struct LogoClass {
    const char* path;
    int margin;
    int box_w;
    int box_h;
};
// Index into the four classes for an output of `rows` rows (0 is the largest).
size_t logoClassForRows(int rows);
const LogoClass& logoClass(size_t index);

class LogoPainter {
public:
    void draw(cv::Mat& bgr);
    void draw(cv::Mat& luma, cv::Mat& chroma);
    void release();
    const LogoSet& set(size_t index) const { return sets_[index]; }

private:
    void ensureLoaded();
    // Scratch images per plane kind, so that a frame allocates nothing once they exist.
    struct Scratch {
        cv::Mat region_f;
        cv::Mat scaled_premul;
        cv::Mat scaled_inv;
    };
    static void blend(cv::Mat& region, const cv::Mat& premul, const cv::Mat& inv_alpha, Scratch& scratch);

    std::array<LogoSet, 4> sets_;
    Scratch colour_scratch_;
    Scratch chroma_scratch_;
};

}  // namespace af
