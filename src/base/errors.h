// Numbered error lines and the trace sink.
#pragma once

#include <cstdint>

namespace ztk {

// Exit statuses of failures once the job has started; no error code uses them.
inline constexpr int32_t kExitOutputFailed = 13;  // printer data could not be written
inline constexpr int32_t kExitNoMemory = 14;      // memory for a page could not be had

// The status an entry point or the page read returns when memory for the
// page could not be had, so that the driver can tell it from other failures.
inline constexpr uint16_t kStatusNoMemory = 2;

// Writes the line of error code nCode to standard error (the form with the
// name when the code has one and pszName is not null) and returns nCode.
int32_t ReportError(int32_t nCode, const char* pszName);

// Trace sink for printf-style diagnostics; it does nothing.
int32_t Trace(const char* pszFormat, ...);

// Writes one text to standard error exactly as given.
void WriteMessage(const char* pszText);

}  // namespace ztk
