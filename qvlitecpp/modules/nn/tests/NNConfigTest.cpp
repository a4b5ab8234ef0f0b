// The attribute map: typed values, replacement across types, copies that share nothing
// visible.
#include <gtest/gtest.h>

#include "NNConfig.h"

using qvlite::getAttr;
using qvlite::NNConfig;
using qvlite::setAttr;

namespace {

// Turns the outcome of reading the key as T into one comparable string: the text of a
// std::runtime_error, or "no error" when the read succeeds. Exceptions of another type are not
// caught and fail the test.
template <class T>
std::string ErrorOf(const NNConfig& c, const std::string& key) {
  try {
    getAttr<T>(c, key);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(NNConfig, HoldsTheThreeValueTypesSideBySide) {
  NNConfig c;
  setAttr(c, "model_path", "model/head.xml");
  setAttr(c, "input_shape", std::vector<uint64_t>{1, 384, 640, 3});
  setAttr(c, "output_names", std::vector<std::string>{"1009", "1000", "991"});
  setAttr(c, "", std::string());
  EXPECT_EQ(getAttr<std::string>(c, "model_path"), "model/head.xml");
  EXPECT_EQ(getAttr<std::vector<uint64_t>>(c, "input_shape"), (std::vector<uint64_t>{1, 384, 640, 3}));
  EXPECT_EQ(getAttr<std::vector<std::string>>(c, "output_names")[2], "991");
  EXPECT_EQ(getAttr<std::string>(c, ""), "");
}

TEST(NNConfig, ReportsMissingKeysAndWrongTypes) {
  NNConfig c;
  setAttr(c, "input_names", std::vector<std::string>{"images"});
  // A string literal is held as a std::string, which is the type later reads must ask for.
  setAttr(c, "device", "CPU");
  setAttr(c, "device", std::vector<uint64_t>{1});  // the second value wins, whatever its type

  EXPECT_EQ(ErrorOf<std::string>(c, "input_names"), "NNConfig: getAttr Error (Incorrect type)");
  // The type of the latest value decides: "device" was a string first, but that entry was
  // replaced, so reading it as a string now fails.
  EXPECT_EQ(ErrorOf<std::string>(c, "device"), "NNConfig: getAttr Error (Incorrect type)");
  EXPECT_EQ(ErrorOf<std::string>(c, "absent"), "NNConfig: getAttr Error (Key not found)");
  EXPECT_EQ(getAttr<std::vector<uint64_t>>(c, "device"), std::vector<uint64_t>{1});
}

TEST(NNConfig, ChangingACopyLeavesTheOriginal) {
  NNConfig original;
  setAttr(original, "device", "GPU");
  setAttr(original, "model_path", "m.onnx");
  NNConfig copy = original;
  setAttr(copy, "device", "CPU");
  EXPECT_EQ(getAttr<std::string>(original, "device"), "GPU");
  EXPECT_EQ(getAttr<std::string>(copy, "device"), "CPU");
  // Copying the config copies pointers, not values, so setAttr has to put a new pointer in the
  // copy. Writing through the shared one would turn the original's "device" into "CPU" too.
  EXPECT_EQ(copy.at("model_path").get(), original.at("model_path").get());  // values are shared
}
