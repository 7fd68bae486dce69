// Whole writes to a file descriptor, retried after signals.
#pragma once

#include <cstddef>

namespace ztk::jobhost {

// Writes every byte; false on the first failure (errno tells which).
bool WriteAll(int nFd, const void* pData, size_t nSize);

}  // namespace ztk::jobhost
