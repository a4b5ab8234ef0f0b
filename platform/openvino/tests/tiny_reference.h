// The input and the expected outputs of the generated model models/nn/tiny.* (see
// scripts/models/nn.py): y = Relu(Conv1x1(x, W) + B), z = Sigmoid(Reshape(x, [1, 48]) @ M).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tiny_model {

inline constexpr float kW[2][3] = {{0.1f, 0.2f, 0.3f}, {-0.3f, 0.2f, -0.1f}};
inline constexpr float kB[2] = {0.05f, -0.05f};

// Weights from -0.15 to 0.15 in steps of 0.05: M(5, 1) has 16 % 7 = 2, so (2 - 3) * 0.05 = -0.05.
inline float M(int k, int j) { return static_cast<float>(((k * 3 + j) % 7) - 3) * 0.05f; }

// 48 floats of x[1, 3, 4, 4]; seed varies the values.
inline std::vector<float> Input(int seed = 0) {
  std::vector<float> x(48);
  for (int i = 0; i < 48; ++i) x[i] = static_cast<float>((i * 7 + seed) % 11) * 0.1f - 0.5f;
  return x;
}

// x is planar, 16 values per channel. For seed 0 and p = 0 the channels hold -0.5, -0.3 and -0.1:
// output 0 sums to -0.09 and is cut to 0, output 1 sums to 0.05 and stays.
inline std::vector<float> ExpectedY(const std::vector<float>& x) {
  std::vector<float> y(32);
  for (int o = 0; o < 2; ++o) {
    for (int p = 0; p < 16; ++p) {
      float s = kB[o];
      for (int c = 0; c < 3; ++c) s += kW[o][c] * x[c * 16 + p];
      y[o * 16 + p] = s > 0.0f ? s : 0.0f;
    }
  }
  return y;
}

// Uses x in its flat order, which is what the reshape to [1, 48] gives.
inline std::vector<float> ExpectedZ(const std::vector<float>& x) {
  std::vector<float> z(3);
  for (int j = 0; j < 3; ++j) {
    float s = 0.0f;
    for (int k = 0; k < 48; ++k) s += x[k] * M(k, j);
    z[j] = 1.0f / (1.0f + std::exp(-s));
  }
  return z;
}

inline std::vector<uint8_t> Bytes(const std::vector<float>& v) {
  std::vector<uint8_t> b(v.size() * sizeof(float));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// Bytes that do not fill a whole float are dropped: 10 bytes give 2 floats.
inline std::vector<float> Floats(const std::vector<uint8_t>& b) {
  std::vector<float> v(b.size() / sizeof(float));
  std::memcpy(v.data(), b.data(), v.size() * sizeof(float));
  return v;
}

}  // namespace tiny_model
