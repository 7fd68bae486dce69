/*
 * Writes a buffer by repeated calls to write, advancing past the bytes each call took; a write of
 * zero bytes counts as failure.
 */
#include "fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace ztk::jobhost {

bool WriteAll(int nFd, const void* pData, size_t nSize) {
  const auto* p = static_cast<const uint8_t*>(pData);
  while (nSize > 0) {
    const ssize_t n = write(nFd, p, nSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    nSize -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace ztk::jobhost
