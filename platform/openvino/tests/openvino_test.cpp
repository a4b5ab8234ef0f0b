// The runtime stand-in reads ONNX and IR models, runs them on the listed devices, and
// exports and imports compiled blobs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "openvino/openvino.hpp"
#include "tiny_reference.h"

namespace {

// A file that cannot be opened is recorded as a failure and read as an empty string, so the caller
// runs on with no bytes. The paths are relative, so the tests must start in the folder that holds
// models/nn.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path;
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Reads a model the way the executor does: ONNX bytes, or IR text with its weights.
std::shared_ptr<ov::Model> Read(const ov::Core& core, const std::string& stem, const std::string& ext,
                                std::string& weights) {
  const std::string model = ReadAll("models/nn/" + stem + "." + ext);
  // weights belongs to the caller because the tensor below is built over its bytes: they outlast
  // this call, and callers keep the string at least as long as the model. For ONNX the same bytes
  // serve as both model and weights.
  weights = ext == "xml" ? ReadAll("models/nn/" + stem + ".bin") : model;
  ov::Tensor w(ov::element::u8, {weights.size()}, weights.data());
  return core.read_model(model, w);
}

// Fills the request's one input, runs it and waits, then copies each output out in port order. The
// copies stay valid when the same request runs again. compiled must be the model that req was made
// from, since its ports are the keys to the tensors.
std::vector<std::vector<float>> Infer(ov::InferRequest& req, const ov::CompiledModel& compiled,
                                    const std::vector<float>& input) {
  ov::Tensor in = req.get_tensor(compiled.inputs()[0]);
  // The copy below takes its length from the tensor and EXPECT does not stop it, so input must
  // hold exactly that many floats: 48 floats, 192 bytes, for the tiny model.
  EXPECT_EQ(in.get_byte_size(), input.size() * sizeof(float));
  std::memcpy(in.data<float>(), input.data(), in.get_byte_size());
  req.infer();
  std::vector<std::vector<float>> out;
  for (const auto& port : compiled.outputs()) {
    ov::Tensor t = req.get_tensor(port);
    const float* p = t.data<float>();
    out.emplace_back(p, p + t.get_size());
  }
  return out;
}

// A size mismatch ends only this helper, before b could be indexed past its end; the calling test
// goes on.
void ExpectNear(const std::vector<float>& a, const std::vector<float>& b, float tol) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << "element " << i;
}

// The device list is set through a free function and outlives any one Core, so the fixture hands
// back nullopt after each test, even one that an ASSERT left early.
class DeviceOverride : public ::testing::Test {
 protected:
  void TearDown() override { ov::set_available_devices_for_testing(std::nullopt); }
};

}  // namespace

TEST(OpenVinoStandIn, RunsTinyModelAsOnnxAndAsIr) {
  for (const char* ext : {"onnx", "xml"}) {
    SCOPED_TRACE(ext);
    ov::Core core;
    std::string weights;
    auto model = Read(core, "tiny", ext, weights);
    ASSERT_EQ(model->inputs().size(), 1u);
    // These are the 48 floats that tiny_model::Input makes; the second output's shape below
    // matches the three values of ExpectedZ.
    EXPECT_EQ(model->inputs()[0].get_shape(), (ov::Shape{1, 3, 4, 4}));
    ASSERT_EQ(model->outputs().size(), 2u);
    EXPECT_EQ(model->outputs()[0].get_any_name(), "y");
    EXPECT_EQ(model->outputs()[1].get_shape(), (ov::Shape{1, 3}));

    auto compiled = core.compile_model(model, "CPU", {ov::hint::performance_mode(ov::hint::PerformanceMode::LATENCY)});
    auto req = compiled.create_infer_request();
    // One request runs twice on different inputs (x[0] is -0.5 for seed 0 and 0.0 for seed 5), so
    // a result left over from the first run would show.
    for (int seed : {0, 5}) {
      const auto x = tiny_model::Input(seed);
      const auto out = Infer(req, compiled, x);
      ExpectNear(out[0], tiny_model::ExpectedY(x), 1e-5f);
      ExpectNear(out[1], tiny_model::ExpectedZ(x), 1e-5f);
    }
  }
}

TEST(OpenVinoStandIn, IrAndOnnxOfOneNetworkAgree) {
  ov::Core core;
  std::string w1;
  std::string w2;
  auto onnx = core.compile_model(Read(core, "cnn", "onnx", w1), "CPU");
  auto ir = core.compile_model(Read(core, "cnn", "xml", w2), "CPU");
  ASSERT_EQ(ir.outputs().size(), 2u);
  EXPECT_EQ(ir.outputs()[1].get_shape(), (ov::Shape{1, 48, 16}));
  // No reference values exist for this network; the two formats check each other. The inputs run
  // from -1.0 to 1.0 in steps of 0.02: i = 1 gives 37 / 50 - 1 = -0.26, and i = 3 gives 111 % 101
  // = 10, so -0.8.
  std::vector<float> x(3 * 24 * 32);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>((i * 37) % 101) / 50.0f - 1.0f;
  auto r1 = onnx.create_infer_request();
  auto r2 = ir.create_infer_request();
  const auto a = Infer(r1, onnx, x);
  const auto b = Infer(r2, ir, x);
  ExpectNear(a[0], b[0], 1e-5f);
  ExpectNear(a[1], b[1], 1e-5f);
}

TEST(OpenVinoStandIn, ExportedBlobImportsWithoutSourcesAndRejectsDamage) {
  ov::Core core;
  std::string blob;
  {
    // The weights, the model and the compiled model all end with this block, so the import below
    // has nothing but the blob to work from.
    std::string weights;
    auto compiled = core.compile_model(Read(core, "tiny", "xml", weights), "CPU");
    std::ostringstream os;
    compiled.export_model(os);
    blob = os.str();
  }
  {
    std::istringstream is(blob);
    auto imported = core.import_model(is, "CPU");
    auto req = imported.create_infer_request();
    const auto x = tiny_model::Input(3);
    ExpectNear(Infer(req, imported, x)[1], tiny_model::ExpectedZ(x), 1e-5f);
  }
  std::string flipped = blob;
  // Changing one bit in the middle keeps the length, so the import has to notice the content
  // itself and answer "damaged" rather than "truncated".
  flipped[flipped.size() / 2] ^= 0x40;
  // Each row gives the bytes, the device and a part of the message expected. The last row uses the
  // intact blob, so only the device can be the reason for refusal.
  const struct {
    const char* name;
    std::string bytes;
    const char* device;
    const char* text;
  } cases[] = {
      {"truncated", blob.substr(0, blob.size() / 2), "CPU", "truncated"},
      {"flipped byte", flipped, "CPU", "damaged"},
      {"empty", "", "CPU", "truncated"},
      {"other device", blob, "GPU", "cannot be imported on GPU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream is(c.bytes);
    // Caught by hand instead of with EXPECT_THROW because the message is checked too; reaching the
    // line after the import means that nothing was thrown.
    try {
      core.import_model(is, c.device);
      ADD_FAILURE() << "imported";
    } catch (const ov::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
}

// Each request owns its network and buffers: requests of one compiled model, made and run on
// threads of their own (several sessions of one model), never see another's input.
TEST(OpenVinoStandIn, RequestsOfOneCompiledModelRunAtOnce) {
  ov::Core core;
  std::string weights;
  const auto compiled = core.compile_model(Read(core, "tiny", "onnx", weights), "CPU");
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // t is captured by value because the loop changes it while the threads run; compiled is
    // captured by reference and outlives them, as they are joined below.
    threads.emplace_back([&compiled, t] {
      auto req = compiled.create_infer_request();
      for (int round = 0; round < 40; ++round) {
        // Seeds are 0 to 39, 40 to 79 and 80 to 119. Input depends on the seed modulo 11, and in
        // the same round the threads differ by 7 and 3 there (40 % 11 and 80 % 11), so mixed-up
        // buffers would give wrong results.
        const auto x = tiny_model::Input(t * 40 + round);
        const auto out = Infer(req, compiled, x);
        ExpectNear(out[0], tiny_model::ExpectedY(x), 1e-5f);
        ExpectNear(out[1], tiny_model::ExpectedZ(x), 1e-5f);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST_F(DeviceOverride, CompilesOnlyForListedDevices) {
  ov::Core core;
  const auto devices = core.get_available_devices();
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(devices[0], "CPU");
  std::string weights;
  auto model = Read(core, "tiny", "onnx", weights);
  // The machine running the test may have a GPU, so its refusal is checked only when it is not
  // listed.
  const bool gpu = std::find(devices.begin(), devices.end(), "GPU") != devices.end();
  if (!gpu) {
    EXPECT_THROW(core.compile_model(model, "GPU"), ov::Exception);
  }
  EXPECT_THROW(core.compile_model(model, "NPU"), ov::Exception);

  // The same Core and model are used on, which shows that the new list applies to a Core that
  // already exists.
  ov::set_available_devices_for_testing(std::vector<std::string>{"CPU", "GPU"});
  EXPECT_EQ(core.get_available_devices(), (std::vector<std::string>{"CPU", "GPU"}));
  auto compiled = core.compile_model(model, "GPU");
  auto req = compiled.create_infer_request();
  const auto x = tiny_model::Input(1);
  ExpectNear(Infer(req, compiled, x)[0], tiny_model::ExpectedY(x), 1e-4f);

  // An empty list is not the same as nullopt: it names no device, so even CPU is refused, while
  // AUTO still compiles.
  ov::set_available_devices_for_testing(std::vector<std::string>{});
  EXPECT_THROW(core.compile_model(model, "CPU"), ov::Exception);
  EXPECT_TRUE(core.compile_model(model, "AUTO"));
}

TEST(OpenVinoStandIn, RefusesWhatItCannotRunWithItsReason) {
  const std::string base = ReadAll("models/nn/tiny.xml");
  const std::string bin = ReadAll("models/nn/tiny.bin");
  // Changes only the first occurrence. A text that is not found fails the test, since the case
  // would otherwise run on the unchanged, valid model.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = base;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  // Apart from the last two rows, each case is the working tiny model with one thing changed, so
  // the message can be tied to that change. Halving the weights leaves the XML intact and puts
  // some of its data past the end.
  const struct {
    const char* name;
    std::string xml;
    size_t weight_bytes;
    const char* text;
  } cases[] = {
      {"unknown layer", replace("type=\"Sigmoid\"", "type=\"Elu\""), bin.size(), "\"Elu\" is not supported"},
      {"weights too short", base, bin.size() / 2, "lies outside the weights"},
      {"old version", replace("version=\"11\"", "version=\"7\""), bin.size(), "version 7"},
      {"integer input", replace("element_type=\"f32\" />", "element_type=\"i32\" />"), bin.size(), "must be f32"},
      {"not xml at all", "<net", bin.size(), "does not parse"},
      {"garbage onnx", std::string("\x08\xff", 2), 0, "cannot read the model"},
  };
  ov::Core core;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A modifiable copy, since the tensor takes a non-const pointer; it lives until the read is
    // over.
    std::string w = bin.substr(0, c.weight_bytes);
    try {
      core.read_model(c.xml, ov::Tensor(ov::element::u8, {w.size()}, w.data()));
      ADD_FAILURE() << "accepted";
    } catch (const ov::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
}

TEST(OpenVinoStandIn, TensorsAndPropertiesAreChecked) {
  // 2 x 3 elements of 2 bytes each make 12 bytes; asking for them as float must throw, not
  // reinterpret them.
  ov::Tensor t(ov::element::i16, {2, 3});
  EXPECT_EQ(t.get_size(), 6u);
  EXPECT_EQ(t.get_byte_size(), 12u);
  EXPECT_NE(t.data<int16_t>(), nullptr);
  EXPECT_THROW(t.data<float>(), ov::Exception);
  EXPECT_EQ(ov::element::Type(ov::element::u64).size(), 8u);

  ov::Core core;
  std::string weights;
  auto model = Read(core, "tiny", "onnx", weights);
  // An option that is not supported must raise an error instead of being silently dropped.
  EXPECT_THROW(core.compile_model(model, "CPU", {{"NUM_STREAMS", "4"}}), ov::Exception);
  EXPECT_THROW(ov::Core("plugins.xml"), ov::Exception);
}
