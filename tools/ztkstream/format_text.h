// printf-style formatting into a std::string, for messages and listings.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace ztk {

__attribute__((format(printf, 1, 2))) inline std::string FormatText(const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  va_list copy;
  // Measuring uses up an argument list, so it gets the copy and args stays fresh for writing.
  va_copy(copy, args);
  const int nSize = std::vsnprintf(nullptr, 0, pszFormat, copy);
  va_end(copy);
  // A formatting error gives a negative size, which becomes an empty string.
  std::string sText(static_cast<size_t>(std::max(nSize, 0)), '\0');
  std::vsnprintf(sText.data(), sText.size() + 1, pszFormat, args);
  va_end(args);
  return sText;
}

}  // namespace ztk
