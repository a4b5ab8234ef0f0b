#pragma once
// DetectionRoi: one detection as floats x1, y1, x2, y2 (frame pixels), score, then class
// evidence. The tracker accepts the 6- and 8-value forms.

#include <vector>

using DetectionRoi = std::vector<float>;
