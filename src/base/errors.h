// Numbered error lines and the trace sink.
#pragma once

#include <cstdint>

namespace ztk {

// Writes the line of error code nCode to standard error (the form with the
// name when the code has one and pszName is not null) and returns nCode.
int32_t ReportError(int32_t nCode, const char* pszName);

// Trace sink for printf-style diagnostics; it does nothing.
int32_t Trace(const char* pszFormat, ...);

// Writes one text to standard error exactly as given.
void WriteMessage(const char* pszText);

}  // namespace ztk
