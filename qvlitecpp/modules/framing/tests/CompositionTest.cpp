/*
 * Renders synthetic pictures through the people and resize renderers and reads single pixels or
 * whole-image norms back from the output. The source is colour coded by position, so a wrong crop,
 * tile order or plane offset shows up as a wrong value. The fixture keeps the source in BGR and
 * NV12 form, and its frame helpers move the fake clock after each render, because people become
 * known and switches end only as time passes. Tests that need tiles therefore call learn() first
 * and read pixels afterwards. The logo tests write image files into the private resource folder,
 * or leave it empty to get the fallback box.
 */
#include "AutoFraming.h"
#include "FramingLogo.h"
#include "FramingTestSupport.h"
#include "PeopleComposer.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace af::test {
namespace {

constexpr int kW = 1280;
constexpr int kH = 720;
// Fake time added per rendered frame, so the 600 frames that learn() allows are 24 s on the clock
// and take no real waiting.
constexpr int kFrameMs = 40;

TrackedBox box(int32_t id, float x1, float y1, float size = 60) {
    TrackedBox t({x1, y1, x1 + size, y1 + size, 0.9f}, id, kTrackedBoxGiven);
    return t;
}

// Ids run from 1 left to right with left edges 200 px apart: six boxes start at 40, 240 and so on
// to 1040, and the last ends at 1100, inside the 1280 px frame.
std::vector<TrackedBox> row(int n, float y = 150) {
    std::vector<TrackedBox> out;
    for (int i = 0; i < n; ++i) out.push_back(box(i + 1, 40.0f + 200.0f * i, y));
    return out;
}

class Composition : public FramingTest {
protected:
    // Members are initialised in declaration order, so source_ must stay declared before nv12_,
    // which is converted from it.
    Composition() : source_(codedFrame(kW, kH)), nv12_(toNv12(source_)) {}

    // The clock moves only after the render, so a test that reads the renderer's state next
    // already sees the time of the following frame. The picture stays in out_, with
    // out_size.height * 3 / 2 rows.
    void nv12Frame(AutoFraming& r, const std::vector<TrackedBox>& tracks, cv::Size out_size = {kW, kH}) {
        std::vector<FramingLayout> layouts;
        r.renderNV12(nv12_.data, {kW, kH}, tracks, layouts, out_size, out_);
        advanceMs(kFrameMs);
    }
    void bgrFrame(AutoFraming& r, const std::vector<TrackedBox>& tracks, cv::Mat& out) {
        std::vector<FramingLayout> layouts;
        r.renderLayout(source_, tracks, layouts, {kW, kH}, out);
        advanceMs(kFrameMs);
    }
    // Renders NV12 frames until the renderer knows n people and any switch is over.
    void learn(People6VertFraming& r, const std::vector<TrackedBox>& tracks) {
        for (int i = 0; i < 600; ++i) {
            // The i > 0 condition forces at least one render even when the people are already
            // known, so out_ is filled when this returns.
            if (r.composer().engine().knownCount() == tracks.size() && !r.composer().switching() && i > 0) return;
            nv12Frame(r, tracks);
        }
        // FAIL returns from this helper only; the calling test carries on with its next statement.
        FAIL() << "people never became known";
    }
    uchar luma(int x, int y) const { return out_.at<uchar>(y, x); }
    // NV12 keeps interleaved U, V pairs at half resolution below the luma rows: luma position
    // (426, 50) reads pair 213 of row 720 + 25. The offset uses kH, so this works only while out_
    // was rendered 720 rows high.
    cv::Vec2b chroma(int x, int y) const { return out_.at<cv::Vec2b>(kH + y / 2, x / 2); }
    void saveArtifact(const std::string& name) const {
        cv::imwrite((artifactFolder() / (name + ".png")).string(), nv12ToBgr(out_));
    }

    cv::Mat source_;
    cv::Mat nv12_;
    cv::Mat out_;
};

TEST_F(Composition, FactoryAndResizeRenderer) {
    // The temporary owner returned by create() lives until the end of the full expression, so the
    // raw pointer is still valid while it is compared.
    EXPECT_NE(dynamic_cast<People6VertFraming*>(AutoFraming::create(AUTO).get()), nullptr);
    EXPECT_NE(dynamic_cast<People6VertFraming*>(AutoFraming::create(PEOPLE6VERT).get()), nullptr);
    EXPECT_NE(dynamic_cast<ResizeFraming*>(AutoFraming::create(RESIZE).get()), nullptr);
    // An unknown kind gives a null pointer and does not throw, so callers have to test the result.
    EXPECT_EQ(AutoFraming::create(3), nullptr);
    EXPECT_EQ(AutoFraming::create(-1), nullptr);

    ResizeFraming resize;
    const cv::Mat big = codedFrame(1920, 1080);
    cv::Mat out;
    std::vector<FramingLayout> layouts;
    // Two tracks are passed on purpose: the output must still equal a plain resize of the whole
    // picture.
    resize.renderLayout(big, row(2), layouts, {kW, kH}, out);
    ASSERT_EQ(out.size(), cv::Size(kW, kH));
    cv::Mat expected;
    cv::resize(big, expected, {kW, kH}, 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
    const uchar* buffer = out.data;
    resize.renderUMat(big.getUMat(cv::ACCESS_READ), {}, layouts, {kW, kH}, out);
    EXPECT_EQ(out.data, buffer);  // same size: the buffer is reused
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
    resize.render(big, {}, {640, 360}, out);
    EXPECT_EQ(out.size(), cv::Size(640, 360));
    EXPECT_TRUE(layouts.empty());

    const cv::Mat nv12 = toNv12(big);
    cv::Mat small;
    resize.renderNV12(nv12.data, {1920, 1080}, {}, layouts, {640, 360}, small);
    // An NV12 picture of 360 rows needs 360 * 3 / 2 = 540 buffer rows.
    EXPECT_EQ(small.size(), cv::Size(640, 540));
    const cv::Mat back = nv12ToBgr(small);
    cv::Mat reference;
    cv::resize(big, reference, {640, 360}, 0, 0, cv::INTER_LINEAR);
    // The norm is divided by the number of samples, giving a mean error per channel. Some error
    // has to be allowed because the NV12 route halves the chroma resolution and converts colours
    // twice.
    EXPECT_LT(cv::norm(back, reference, cv::NORM_L1) / (640.0 * 360 * 3), 3.0);
}

TEST_F(Composition, SixPeopleTilesOnLumaAndChroma) {
    People6VertFraming r;
    r.params().kPeople6VertSetting = 0;
    r.params().kLogoEnabled = 0;
    learn(r, row(6));
    // learn() returns without rendering again once its condition holds, so this extra frame is the
    // first one that starts with all six people known.
    nv12Frame(r, row(6));
    saveArtifact("six_tiles");
    // 3 x 2 grid: separators at 426 and 853 and across at 360, thickness 3 on luma, 1 on chroma.
    for (int y : {50, 300, 600}) {
        // Black is luma 16 with both chroma values at 128 in this conversion. The sampled rows
        // stay clear of the horizontal separator at 360, so only the vertical ones can make these
        // pixels black.
        EXPECT_EQ(luma(426, y), 16) << y;
        EXPECT_EQ(luma(853, y), 16) << y;
        EXPECT_EQ(chroma(426, y), cv::Vec2b(128, 128)) << y;
    }
    for (int x : {100, 640, 1200}) EXPECT_EQ(luma(x, 360), 16) << x;
    EXPECT_NE(luma(200, 200), 16);
    // Each tile shows its own person: the coded blue channel grows left to right.
    const cv::Mat bgr = nv12ToBgr(out_);
    // The samples are the centres of the three upper tiles: columns 1280 / 6 = 213, 640 and 1066
    // at row 180, half of a 360-row tile.
    EXPECT_LT(bgr.at<cv::Vec3b>(180, 213)[0], bgr.at<cv::Vec3b>(180, 640)[0]);
    EXPECT_LT(bgr.at<cv::Vec3b>(180, 640)[0], bgr.at<cv::Vec3b>(180, 1066)[0]);
}

TEST_F(Composition, CombinedViewHasItsStripLineAndFourTiles) {
    People6VertFraming r;
    r.params().kPeople6VertSetting = 1;
    r.params().kLogoEnabled = 0;
    learn(r, row(5));
    for (int i = 0; i < 20; ++i) nv12Frame(r, row(5));  // past the fade
    ASSERT_FALSE(r.composer().switching());
    saveArtifact("combined");
    for (int x : {100, 700, 1200}) {
        // The strip begins at row 480, two thirds of 720, and the line is centred there. Rows 476
        // and 484 lie just outside it and must show picture, which bounds its thickness.
        for (int y : {479, 480, 481}) EXPECT_EQ(luma(x, y), 16) << x << "," << y;
        EXPECT_NE(luma(x, 476), 16) << x;
        EXPECT_NE(luma(x, 484), 16) << x;
    }
    for (int x : {320, 640, 960}) {
        // Four tiles of 1280 / 4 = 320 px put separators at 320, 640 and 960 although five people
        // are known.
        EXPECT_EQ(luma(x, 100), 16) << x;
        EXPECT_NE(luma(x, 600), 16) << x;  // the group strip below has no separators
    }
}

TEST_F(Composition, NobodyKnownFillsTheOutputWithTheCentredFrame) {
    People6VertFraming r;
    r.params().kLogoEnabled = 0;
    r.params().kPeople6VertSetting = 0;
    nv12Frame(r, {});
    EXPECT_EQ(cv::norm(out_, nv12_, cv::NORM_INF), 0);  // same aspect and size: an exact copy

    // A 4:3 source is centre-cropped: its rows 60..419 fill the 16:9 output.
    const cv::Mat four_three = toNv12(codedFrame(640, 480));
    std::vector<FramingLayout> layouts;
    r.renderNV12(four_three.data, {640, 480}, {}, layouts, {640, 360}, out_);
    // A 16:9 crop of a 640 px wide source has 360 rows, leaving (480 - 360) / 2 = 60 above it, so
    // output row 0 must equal source row 60.
    EXPECT_EQ(out_.at<uchar>(0, 320), four_three.at<uchar>(60, 320));
}

TEST_F(Composition, SameGeometryOnBgrUMatAndNv12) {
    People6VertFraming bgr_renderer, umat_renderer, nv12_renderer;
    for (auto* r : {&bgr_renderer, &umat_renderer, &nv12_renderer}) {
        r->params().kPeople6VertSetting = 1;
        r->params().kLogoEnabled = 0;
    }
    const auto tracks = row(3);
    cv::Mat bgr_out, umat_out;
    std::vector<FramingLayout> layouts;
    // 150 frames are 6 s, enough for three people to become known and for the switch to the
    // combined view to finish. The clock advances once per round, after all three renderers, so
    // they work with identical times and their smoothing stays in step.
    for (int i = 0; i < 150; ++i) {
        bgr_renderer.renderLayout(source_, tracks, layouts, {kW, kH}, bgr_out);
        umat_renderer.renderUMat(source_.getUMat(cv::ACCESS_READ), tracks, layouts, {kW, kH}, umat_out);
        nv12_renderer.renderNV12(nv12_.data, {kW, kH}, tracks, layouts, {kW, kH}, out_);
        advanceMs(kFrameMs);
    }
    ASSERT_EQ(nv12_renderer.composer().engine().knownCount(), 3u);
    EXPECT_EQ(cv::norm(bgr_out, umat_out, cv::NORM_INF), 0);
    // Composing planes separately equals converting the composed BGR picture, up to rounding.
    const cv::Mat expected = toNv12(bgr_out);
    const cv::Rect luma_rows(0, 0, kW, kH);
    cv::Mat diff;
    cv::absdiff(out_(luma_rows), expected(luma_rows), diff);
    // The mean limits an overall drift, while the count below catches a shifted edge that touches
    // too few pixels to raise the mean.
    EXPECT_LT(cv::mean(diff)[0], 1.5);
    EXPECT_EQ(cv::countNonZero(diff > 40), 0);
    EXPECT_TRUE(layouts.empty());
}

TEST_F(Composition, FirstFrameOfASwitchShowsTheFrozenPicture) {
    People6VertFraming r;
    r.params().kPeople6VertSetting = 1;
    r.params().kLogoEnabled = 0;
    cv::Mat out;
    for (int i = 0; i < 100 && r.composer().engine().knownCount() < 1; ++i) bgrFrame(r, {box(1, 300, 150)}, out);
    bgrFrame(r, {box(1, 300, 150)}, out);
    // A deep copy is needed because later frames are rendered into out again.
    const cv::Mat before = out.clone();
    // A second person becomes known: the combined view is proposed and starts at once.
    const std::vector<TrackedBox> two{box(1, 300, 150), box(2, 900, 150)};
    for (int i = 0; i < 100 && !r.composer().switching(); ++i) {
        // Copied before each render, so when the loop stops, before holds the last picture ahead
        // of the switch and out holds the first picture of it.
        out.copyTo(before);
        bgrFrame(r, two, out);
    }
    ASSERT_TRUE(r.composer().switching());
    // At the first instant of the fade the frozen picture has full weight, hence exact equality
    // and not a tolerance.
    EXPECT_EQ(cv::norm(out, before, cv::NORM_INF), 0);
    // Twenty frames are 800 ms, longer than the fade, so the picture is now purely the new view.
    for (int i = 0; i < 20; ++i) bgrFrame(r, two, out);
    EXPECT_FALSE(r.composer().switching());
    EXPECT_GT(cv::norm(out, before, cv::NORM_INF), 0);
}

class Logo : public Composition {
protected:
    void writeLogo(const std::string& file, const cv::Mat& image) {
        // Relies on SetUp() having created the image folder. A failed write ends this helper only.
        ASSERT_TRUE(cv::imwrite((folder_ / "image" / file).string(), image));
    }
};

TEST_F(Logo, MissingFilesGiveWhiteBoxesChosenByOutputRows) {
    struct Case {
        cv::Size size;
        cv::Size box;
        int margin;
    };
    ::testing::internal::CaptureStderr();
    for (const Case& c : {Case{{1280, 720}, {160, 32}, 30}, Case{{1920, 1080}, {240, 48}, 40},
                          Case{{960, 540}, {120, 24}, 20}, Case{{640, 360}, {80, 16}, 10}}) {
        // Nobody is tracked, so the people renderer shows the whole frame as well, and the plain
        // renderer supplies the same picture without a logo.
        ResizeFraming plain;
        People6VertFraming r;
        nv12Frame(r, {}, c.size);
        cv::Mat reference;
        std::vector<FramingLayout> layouts;
        plain.renderNV12(nv12_.data, {kW, kH}, {}, layouts, c.size, reference);
        // Box and margin are measured from the bottom-right corner: at 1280 x 720 the box starts
        // at (1280 - 160 - 30, 720 - 32 - 30) = (1090, 658).
        const int x = c.size.width - c.box.width - c.margin;
        const int y = c.size.height - c.box.height - c.margin;
        const cv::Rect logo(x, y, c.box.width, c.box.height);
        // White is luma 235 in this conversion, and every pixel of the box has to match.
        EXPECT_EQ(cv::countNonZero(out_(logo) != 235), 0) << c.size;
        // Viewing the chroma rows as two channels turns each U, V pair into one element, so luma
        // coordinates are simply halved.
        const cv::Mat uv = out_.rowRange(c.size.height, out_.rows).reshape(2);
        EXPECT_EQ(uv.at<cv::Vec2b>(y / 2 + 2, x / 2 + 2), cv::Vec2b(128, 128)) << c.size;
        // Outside the box the picture is untouched.
        EXPECT_EQ(out_.at<uchar>(y - 1, x), reference.at<uchar>(y - 1, x)) << c.size;
        EXPECT_EQ(out_.at<uchar>(y + c.box.height, x + c.box.width), reference.at<uchar>(y + c.box.height, x + c.box.width));
    }
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Not able to open image"), std::string::npos);

    // 720 rows take the 1280 set, 721 the 1920 set (BGR outputs may have odd rows).
    EXPECT_EQ(logoClassForRows(720), 1u);
    EXPECT_EQ(logoClassForRows(721), 0u);
    // Together with 720 this shows that 541 to 720 rows share a class; the class number grows as
    // the output gets smaller.
    EXPECT_EQ(logoClassForRows(541), 1u);
    EXPECT_EQ(logoClassForRows(360), 3u);
    People6VertFraming r;
    cv::Mat out;
    std::vector<FramingLayout> layouts;
    ::testing::internal::CaptureStderr();
    r.renderLayout(source_, {}, layouts, {1280, 721}, out);
    ::testing::internal::GetCapturedStderr();
    // The 721-row output uses the 240 x 48 box with margin 40. These two samples are its last
    // pixel (1239, 680) and its first pixel (1000, 633).
    EXPECT_EQ(out.at<cv::Vec3b>(721 - 40 - 1, 1280 - 40 - 1), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(out.at<cv::Vec3b>(721 - 40 - 48, 1280 - 40 - 240), cv::Vec3b(255, 255, 255));
}

TEST_F(Logo, DisabledLogoDrawsNothing) {
    People6VertFraming r;
    // A value just under 1 still counts as off.
    r.params().kLogoEnabled = 0.99f;
    nv12Frame(r, {});
    EXPECT_EQ(cv::norm(out_, nv12_, cv::NORM_INF), 0);
}

TEST_F(Logo, AlphaBlendsWithBgrToI420Colours) {
    // Left half opaque red, right half transparent.
    cv::Mat logo(32, 160, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    // The transparent half keeps its red colour, so drawing that ignored alpha would be visible
    // there.
    logo(cv::Rect(80, 0, 80, 32)).setTo(cv::Scalar(0, 0, 255, 0));
    writeLogo("Logo_1280_720.png", logo);
    People6VertFraming r;
    nv12Frame(r, {});
    const int x = kW - 160 - 30;
    const int y = kH - 32 - 30;
    cv::Mat red_i420;
    // I420 shares chroma between 2 x 2 pixels, so this is the smallest picture that can be
    // converted to get the expected red.
    cv::cvtColor(cv::Mat(2, 2, CV_8UC3, cv::Scalar(0, 0, 255)), red_i420, cv::COLOR_BGR2YUV_I420);
    EXPECT_NEAR(luma(x + 10, y + 10), red_i420.at<uchar>(0, 0), 1);
    EXPECT_GT(chroma(x + 10, y + 10)[1], 200);  // V: red stays red on the NV12 path
    EXPECT_LT(chroma(x + 10, y + 10)[0], 128);
    EXPECT_EQ(luma(x + 120, y + 10), nv12_.at<uchar>(y + 10, x + 120));  // transparent

    cv::Mat out;
    std::vector<FramingLayout> layouts;
    People6VertFraming bgr;
    bgr.renderLayout(source_, {}, layouts, {kW, kH}, out);
    EXPECT_EQ(out.at<cv::Vec3b>(y + 10, x + 10), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(out.at<cv::Vec3b>(y + 10, x + 120), source_.at<cv::Vec3b>(y + 10, x + 120));
}

TEST_F(Logo, ThreeChannelLogoIsOpaqueAndOversizedLogoIsSkipped) {
    // The drawn size follows the file: 40 x 20 with margin 30 covers columns 1210 to 1249 and rows
    // 670 to 689, and the sample below is its centre.
    writeLogo("Logo_1280_720.png", cv::Mat(20, 40, CV_8UC3, cv::Scalar(255, 0, 0)));
    writeLogo("Logo_640_360.png", cv::Mat(400, 700, CV_8UC4, cv::Scalar(0, 255, 0, 255)));
    People6VertFraming r;
    cv::Mat out;
    std::vector<FramingLayout> layouts;
    r.renderLayout(source_, {}, layouts, {kW, kH}, out);
    EXPECT_EQ(out.at<cv::Vec3b>(kH - 30 - 10, kW - 30 - 20), cv::Vec3b(255, 0, 0));
    r.renderLayout(source_, {}, layouts, {640, 360}, out);  // the logo does not fit: the video stays
    cv::Mat expected;
    cv::resize(source_(cv::Rect(0, 0, kW, kH)), expected, {640, 360}, 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
}

TEST_F(Composition, TinyOutputsAndOversizedGroupsStillRender) {
    for (cv::Size size : {cv::Size(2, 2), cv::Size(4, 6), cv::Size(6, 4), cv::Size(2, 720)}) {
        People6VertFraming r;
        r.params().kPeople6VertSetting = 1;
        r.params().kNumbersToGroup = 7;
        // People are learned at full size first, so the tiny outputs afterwards exercise tiles and
        // group views and not only the empty scene.
        learn(r, row(6));
        for (int setting : {0, 1, 2, 3}) {
            r.params().kPeople6VertSetting = setting;
            EXPECT_NO_THROW(nv12Frame(r, row(6), size)) << size << " setting " << setting;
        }
    }
    People6VertFraming r;
    r.params().kPeople6VertSetting = 3;
    r.params().kNumbersToGroup = 7;
    learn(r, row(6));
    learn(r, [] {
        auto eight = row(6);
        // The two extra boxes sit at row 450, clear of the row at 150, so they do not overlap the
        // first six.
        eight.push_back(box(7, 100, 450));
        eight.push_back(box(8, 700, 450));
        return eight;
    }());
    // Eight people are known, but the layout stops at six tiles.
    EXPECT_EQ(r.composer().buildLayout({kW, kH}, 1).count, 6u);
}

TEST_F(Composition, OddNv12SizesAreRefused) {
    People6VertFraming r;
    std::vector<FramingLayout> layouts;
    // NV12 shares chroma between 2 x 2 pixels, so both dimensions must be even. Each call breaks
    // one condition alone: output width, output height, source width, then the source pointer.
    EXPECT_THROW(r.renderNV12(nv12_.data, {kW, kH}, {}, layouts, {641, 360}, out_), std::invalid_argument);
    EXPECT_THROW(r.renderNV12(nv12_.data, {kW, kH}, {}, layouts, {640, 361}, out_), std::invalid_argument);
    EXPECT_THROW(r.renderNV12(nv12_.data, {kW - 1, kH}, {}, layouts, {640, 360}, out_), std::invalid_argument);
    EXPECT_THROW(r.renderNV12(nullptr, {kW, kH}, {}, layouts, {640, 360}, out_), std::invalid_argument);
}

}  // namespace
}  // namespace af::test
