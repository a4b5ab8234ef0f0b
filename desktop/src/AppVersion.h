// The product name and version the dialogs show.
#pragma once

inline constexpr char kAppProductName[] = "NorvaneQuorviaDaxo";
inline constexpr char kAppVersion[] = "1.1.1";
