// Guarded browser calls: a failure code shows a message box naming the call site, then the
// process ends at once.
// Threading: UI thread (the box is modal).
#pragma once

#include <string>

#include "webview2/webview2.h"

#ifndef BROWSEL_API
#define BROWSEL_API __attribute__((visibility("default")))
#endif

namespace browsel {

// The box's text: Failure at "<source>"(<line>): 0x<code, 8 lower-case hex digits>.
BROWSEL_API std::string FailureText(const char* source, int line, HRESULT hr);

// Nothing on success; otherwise the box and a fail-fast end of the process.
BROWSEL_API void CheckFailure(HRESULT hr, const char* source, int line);

// Replaces the message box (tests); null restores it. The text also goes to standard error.
using FailureBox = void (*)(const char* text);
BROWSEL_API void SetFailureBox(FailureBox box);

}  // namespace browsel
