// The OpenVINO back end on generated models: every model file form, the compiled-model
// cache's life, refusals, and the buffer rules of infer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "LogCapture.h"
#include "ModelConfig.h"
#include "OpenVINOExecutor.h"
#include "tiny_reference.h"

namespace fs = std::filesystem;
using nn_test::LogCapture;
using nn_test::ModelConfig;
using qvlite::NNConfig;
using qvlite::OpenVINOExecutorImpl;

namespace {

// Runs one inference from an empty output list and compares both outputs with the reference within
// 1e-5. A failed ASSERT in here only leaves this helper, so the calling test carries on after it.
void ExpectTinyOutputs(qvlite::NNExecutor& e, int seed) {
  const auto x = tiny_model::Input(seed);
  std::vector<qvlite::ByteBuffer> out;
  ASSERT_TRUE(e.infer({tiny_model::Bytes(x)}, out));
  ASSERT_EQ(out.size(), 2u);
  const auto y = tiny_model::Floats(out[0]);
  const auto z = tiny_model::Floats(out[1]);
  const auto ey = tiny_model::ExpectedY(x);
  const auto ez = tiny_model::ExpectedZ(x);
  ASSERT_EQ(y.size(), ey.size());
  ASSERT_EQ(z.size(), ez.size());
  for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], ey[i], 1e-5f);
  for (size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(z[i], ez[i], 1e-5f);
}

// A private copy of the generated tiny models, so cache files land in a folder of the test's own.
class ModelFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Test name plus process id keeps the folders of tests running in parallel processes apart.
    dir_ = fs::path(::testing::TempDir()) /
           ("ov_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    // Clears what an earlier run that never reached TearDown may have left under the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* f : {"tiny.onnx", "tiny.xml", "tiny.bin", "tiny.onnx.encrypt", "tiny.xml.encrypt",
                          "tiny.bin.encrypt"}) {
      // The source path is relative, so the tests must be started from the directory that holds
      // models/nn.
      fs::copy_file(fs::path("models/nn") / f, dir_ / f);
    }
  }
  void TearDown() override {
    // Ends a device list set by a test, so that it does not carry over into the next one.
    ov::set_available_devices_for_testing(std::nullopt);
    // Must come before remove_all: entries cannot be deleted from a folder without write
    // permission, and one test takes that away.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

}  // namespace

TEST_F(ModelFolder, RunsEveryModelFileForm) {
  for (const char* f : {"tiny.onnx", "tiny.xml", "tiny.onnx.encrypt", "tiny.xml.encrypt"}) {
    SCOPED_TRACE(f);
    auto e = OpenVINOExecutorImpl::create(ModelConfig(Path(f), "CPU"));
    ASSERT_NE(e, nullptr);
    ExpectTinyOutputs(*e, 2);
    // The cache sits beside the model and is named after the whole file name and the device, so
    // tiny.xml and tiny.xml.encrypt get separate caches.
    EXPECT_TRUE(fs::exists(Path(std::string(f) + "_CPU.engine.encrypt")));
  }
}

// The rows run in order on one folder, and each starts from the cache file that the row before it
// left. Reordering them or running one alone changes what is tested.
TEST_F(ModelFolder, CacheIsWrittenThenImportedAndRebuiltWhenBadOrStale) {
  const std::string model = Path("tiny.xml.encrypt");
  const std::string cache = Path("tiny.xml.encrypt_CPU.engine.encrypt");
  EXPECT_EQ(OpenVINOExecutorImpl::cachePath(model, "CPU"), cache);

  uintmax_t good_size = 0;
  fs::file_time_type written;
  // Each before step changes the cache just ahead of its build. The lambdas capture by reference,
  // so good_size / 2 is worked out when the row runs, after the first build has set it, not while
  // the table is made and it is still 0. The stale row dates the cache one hour before the weights
  // file tiny.bin.encrypt, not before the xml.
  const struct {
    const char* name;
    std::function<void()> before;
    bool compiles;
    const char* cache_line;  // nullptr: the cache is not complained about
  } builds[] = {
      {"first build writes the cache", [] {}, true, nullptr},
      {"second build imports it and writes nothing", [] {}, false, nullptr},
      {"a truncated cache is rebuilt", [&] { fs::resize_file(cache, good_size / 2); }, true, "buildAndInfer1: "},
      {"a model newer than its cache is rebuilt",
       [&] { fs::last_write_time(cache, fs::last_write_time(Path("tiny.bin.encrypt")) - std::chrono::hours(1)); },
       true, "buildAndInfer1: compiled-model cache is older than"},
      {"the rebuilt cache is imported", [] {}, false, nullptr},
  };
  int seed = 0;
  for (const auto& b : builds) {
    SCOPED_TRACE(b.name);
    b.before();
    // A new capture for each build keeps log lines of earlier builds from satisfying the checks.
    LogCapture log;
    auto e = OpenVINOExecutorImpl::create(ModelConfig(model, "CPU"));
    ASSERT_NE(e, nullptr);
    // A new seed per build gives a different input each time, so every executor has to compute its
    // own result.
    ExpectTinyOutputs(*e, ++seed);
    EXPECT_EQ(log.contains("buildAndInfer2: compile_model"), b.compiles);
    EXPECT_EQ(log.contains("buildAndInfer2: export_model done"), b.compiles);
    if (b.cache_line) {
      EXPECT_TRUE(log.contains(b.cache_line));
    } else {
      EXPECT_FALSE(log.contains("buildAndInfer1:"));
    }
    ASSERT_TRUE(fs::exists(cache));
    // Taken once, from the first build. Later rounds compare with it, so the rebuild after
    // truncation must bring the file back to full size.
    if (good_size == 0) good_size = fs::file_size(cache);
    EXPECT_EQ(fs::file_size(cache), good_size);
    // An import must not rewrite the cache, so its modification time has to equal the one noted at
    // the end of the previous round. The first row compiles, so written is set before it is ever
    // compared.
    if (!b.compiles) {
      EXPECT_EQ(fs::last_write_time(cache), written);
    }
    written = fs::last_write_time(cache);
  }
}

TEST_F(ModelFolder, UnwritableCacheStillYieldsAWorkingExecutor) {
  // The cache's name taken by a folder fails the write for any user; the read-only
  // folder fails it for everyone but root.
  fs::create_directory(Path("tiny.onnx_CPU.engine.encrypt"));
  // The execute bit stays so that files inside can still be opened; only creating or removing
  // entries is refused.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  LogCapture log;
  auto e = OpenVINOExecutorImpl::create(ModelConfig(Path("tiny.onnx"), "CPU"));
  ASSERT_NE(e, nullptr);
  ExpectTinyOutputs(*e, 1);
  EXPECT_TRUE(log.contains("buildAndInfer2: compiled-model cache not written: "));
}

TEST_F(ModelFolder, AutoPicksTheListedDeviceAndNamesTheCacheAfterIt) {
  const struct {
    std::vector<std::string> devices;
    // A GPU entry is preferred to the CPU, its full name is kept, and an empty list leaves "AUTO"
    // itself. With CPU and GPU.0 listed, the cache becomes tiny.onnx_GPU.0.engine.encrypt.
    const char* chosen;
  } cases[] = {{{"CPU", "GPU"}, "GPU"}, {{"CPU", "GPU.0"}, "GPU.0"}, {{"CPU"}, "CPU"}, {{}, "AUTO"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    // Has to precede create, which chooses the device while it builds.
    ov::set_available_devices_for_testing(c.devices);
    LogCapture log;
    auto e = OpenVINOExecutorImpl::create(ModelConfig(Path("tiny.onnx"), "AUTO"));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(log.contains(std::string("buildAndInfer: choose device ") + c.chosen));
    EXPECT_TRUE(fs::exists(Path(std::string("tiny.onnx_") + c.chosen + ".engine.encrypt")));
    ExpectTinyOutputs(*e, 6);
  }
}

TEST_F(ModelFolder, RefusesWithTheLoggedReason) {
  // Only the xml is copied, so there is no lonely.bin beside it. In the same way tiny.pb holds a
  // usable ONNX model, which shows that the extension alone gets it refused.
  fs::copy_file(Path("tiny.xml"), Path("lonely.xml"));
  fs::copy_file(Path("tiny.onnx"), Path("tiny.pb"));
  fs::copy_file(Path("tiny.bin.encrypt"), Path("weights.bin.encrypt"));
  // Refusals come in two kinds: a missing or invalid attribute gives a null pointer, while a
  // failure during the build throws. The thrown text is the same for every row, so the particular
  // reason is looked for in the log.
  const struct {
    const char* name;
    NNConfig config;
    const char* log;
    bool throws;
  } cases[] = {
      {"no model path", NNConfig{}, "NNExecutor OpenVINO Runtime attr \"std::string model_path\" not found", false},
      {"ONNXDML is not a device here", ModelConfig(Path("tiny.onnx"), "ONNXDML"),
       "attr \"std::string device\" not found or value invalid (could be \"CPU\" / \"GPU\" / \"AUTO\")", false},
      {"no device", ModelConfig(Path("tiny.onnx"), nullptr), "not found or value invalid", false},
      {"unknown extension", ModelConfig(Path("tiny.pb"), "CPU"), "buildAndInfer2: Not supported model extension", true},
      {"encrypted weights as model", ModelConfig(Path("weights.bin.encrypt"), "CPU"), "buildAndInfer2: not encrypt xml",
       true},
      {"missing weights", ModelConfig(Path("lonely.xml"), "CPU"), "buildAndInfer2: Failed to open file.", true},
      {"device not present", ModelConfig(Path("tiny.onnx"), "GPU"), "buildAndInfer2: ", true},
  };
  // Hides any real GPU, so the "device not present" row fails on every machine.
  ov::set_available_devices_for_testing(std::vector<std::string>{"CPU"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    if (c.throws) {
      try {
        OpenVINOExecutorImpl::create(c.config);
        // Reached only if create did not throw. ADD_FAILURE records the failure without throwing,
        // so the catch below does not swallow it.
        ADD_FAILURE() << "built";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "create OpenVINO runetime failed");
      }
      EXPECT_TRUE(log.contains("OpenVINOExecutorImpl() throw exception(\"create OpenVINO runetime failed\""));
    } else {
      EXPECT_EQ(OpenVINOExecutorImpl::create(c.config), nullptr);
    }
    EXPECT_TRUE(log.contains(c.log)) << log.text();
  }
}

TEST(OpenVINOExecutor, InferChecksBuffersAndFillsOutputs) {
  auto e = OpenVINOExecutorImpl::create(ModelConfig("models/nn/tiny.onnx", "CPU"));
  ASSERT_NE(e, nullptr);
  // The {9, 9} entry is there to show that getInputShapes appends to the list and does not clear
  // it.
  qvlite::ShapeList in_shapes{{9, 9}};
  e->getInputShapes(in_shapes);
  EXPECT_EQ(in_shapes, (qvlite::ShapeList{{9, 9}, {1, 3, 4, 4}}));
  qvlite::ShapeList out_shapes;
  e->getOutputShapes(out_shapes);
  EXPECT_EQ(out_shapes, (qvlite::ShapeList{{1, 2, 4, 4}, {1, 3}}));

  LogCapture log;
  auto input = tiny_model::Bytes(tiny_model::Input());
  std::vector<qvlite::ByteBuffer> out;
  // The input is 1x3x4x4 floats, 48 values or 192 bytes; dropping one byte gives the 191 in the
  // message.
  input.pop_back();
  EXPECT_FALSE(e->infer({input}, out));
  EXPECT_TRUE(log.contains("OpenVINOExecutorImpl::infer() failed: input_vector.size(): 191 != tensor_byte_size 192"));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(e->infer({}, out));

  input.push_back(0);
  ASSERT_TRUE(e->infer({input}, out));
  // The first output has 1x2x4x4 floats, 32 x 4 = 128 bytes, and the second 3 x 4 = 12. Given an
  // empty list, infer adds buffers of these sizes itself.
  EXPECT_TRUE(log.contains("OpenVINOExecutorImpl::infer(): push tensor_byte_size 128"));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].size(), 12u);
  // An equal address after the second call shows that a buffer of the right size is written in
  // place and not reallocated.
  const uint8_t* reused = out[0].data();
  ASSERT_TRUE(e->infer({input}, out));
  EXPECT_EQ(out[0].data(), reused);

  // Once the list has buffers, their sizes must match exactly: the 8-byte one is refused, not
  // grown to 12.
  out[1].resize(8);
  EXPECT_FALSE(e->infer({input}, out));
  EXPECT_TRUE(log.contains("out_vector.size(): 8 != tensor_byte_size 12"));
}
