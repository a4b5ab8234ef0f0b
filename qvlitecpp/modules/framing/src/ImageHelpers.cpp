/*
 * Finds and decodes image files, exposes NV12 memory as luma and chroma matrices, and scales
 * pictures by kind. loadImageFile sends its path through resolveResourcePath, which takes the
 * folder from the mutex-guarded override or from the executable's location. For NV12 kinds,
 * nvc::resize splits both buffers with nv12Views and scales each plane on its own; the views share
 * the buffers' memory, so scaling into them fills the caller's picture.
 */
#include "ImageHelpers.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace af {
namespace {

std::mutex g_folder_mutex;
std::filesystem::path g_folder_override;

std::filesystem::path executableFolder() {
    std::error_code ec;
    // The error_code form does not throw; if the link cannot be read, the working directory is
    // used instead.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace

std::filesystem::path resourceFolder() {
    std::lock_guard lock(g_folder_mutex);
    if (!g_folder_override.empty()) return g_folder_override;
    static const std::filesystem::path folder = executableFolder();
    return folder;
}

void setResourceFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(g_folder_mutex);
    g_folder_override = folder;
}

std::filesystem::path resolveResourcePath(const std::string& path) {
    if (path.size() >= 2 && path[0] == '.' && (path[1] == '/' || path[1] == '\\'))
        return resourceFolder() / path.substr(2);
    return std::filesystem::path(path);
}

cv::Mat loadImageFile(const std::string& path, int flags) {
    // Opening at the end lets tellg report the size, which is why the code seeks back to 0 before
    // reading.
    std::ifstream file(resolveResourcePath(path), std::ios::binary | std::ios::ate);
    if (!file) {
        std::cerr << "Not able to open image" << std::endl;
        return {};
    }
    const std::streamoff size = file.tellg();
    // tellg gives -1 on failure, which must not reach the unsigned cast below.
    if (size <= 0) return {};
    std::vector<uchar> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
    try {
        return cv::imdecode(bytes, flags);
    } catch (const cv::Exception&) {
        return {};
    }
}

Nv12Views nv12Views(const cv::Mat& buffer) {
    // A 1620-row buffer gives 1080 luma rows and 540 chroma rows.
    const int luma_rows = static_cast<int>(buffer.rows / 1.5);
    const int chroma_rows = luma_rows / 2;
    if (buffer.type() != CV_8UC1 || luma_rows + chroma_rows > buffer.rows)
        throw std::invalid_argument("NV12 buffer has the wrong shape");
    Nv12Views views;
    views.luma = buffer.rowRange(0, luma_rows);
    // Half as many two-byte pixels fill the same bytes, so the row step is unchanged. This header
    // holds no reference to the pixels: the buffer must outlive the view.
    views.chroma = cv::Mat(chroma_rows, buffer.cols / 2, CV_8UC2,
                           const_cast<uchar*>(buffer.ptr(luma_rows)), buffer.step);
    return views;
}

Nv12Views nv12Views(const uint8_t* pixels, int width, int height) {
    auto* data = const_cast<uint8_t*>(pixels);
    Nv12Views views;
    views.luma = cv::Mat(height, width, CV_8UC1, data, static_cast<size_t>(width));
    // Rows are taken as tightly packed, with chroma directly after width * height luma bytes; the
    // cast makes that product size_t rather than int.
    views.chroma = cv::Mat(height / 2, width / 2, CV_8UC2, data + static_cast<size_t>(width) * height,
                           static_cast<size_t>(width));
    return views;
}

}  // namespace af

namespace nvc {

void resize(const cv::Mat& src, cv::Mat& dst, int kind, ScaleScratch& scratch) {
    switch (kind) {
        case 0:
        case 1:
        case 2:
        case 5:
        case 6:
            // Other depths or channel counts keep OpenCV's scaler; the render path never has them.
            if (src.depth() == CV_8U && src.channels() <= 3 && dst.type() == src.type() && !src.empty()) {
                scaleBilinear(src, dst, scratch);
            } else {
                cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
            }
            return;
        case 3:
        case 4: {
            const af::Nv12Views from = af::nv12Views(src);
            af::Nv12Views to = af::nv12Views(dst);
            scaleBilinear(from.luma, to.luma, scratch);
            scaleBilinear(from.chroma, to.chroma, scratch);
            return;
        }
        default:
            throw std::runtime_error("nvc::resize not supported image type");
    }
}

void resize(const cv::Mat& src, cv::Mat& dst, int kind) {
    thread_local ScaleScratch scratch;
    resize(src, dst, kind, scratch);
}

}  // namespace nvc
