/*
 * Allocates, grows and frees the block, asking the test hook before each allocation. Allocate
 * drops the old block first, so a failure leaves it empty, while a failed Grow keeps the old
 * contents.
 */
#include "base/memory.h"

#include <cstdlib>
#include <cstring>

namespace ztk {
namespace {

AllocFailHook g_pAllocFailHook = nullptr;

}  // namespace

bool AllocationRefused(size_t nSize) {
    return g_pAllocFailHook != nullptr && g_pAllocFailHook(nSize);
}

void SetAllocFailHook(AllocFailHook pHook) {
    g_pAllocFailHook = pHook;
}

bool MemoryBlock::Allocate(size_t nSize, bool bClear) {
    Release();
    if (AllocationRefused(nSize)) {
        return false;
    }
    m_pData = static_cast<uint8_t*>(bClear ? std::calloc(nSize, 1) : std::malloc(nSize));
    m_nSize = m_pData != nullptr ? nSize : 0;
    return m_pData != nullptr;
}

bool MemoryBlock::Grow(size_t nSize) {
    if (nSize <= m_nSize) {
        return true;
    }
    if (AllocationRefused(nSize)) {
        return false;
    }
    // Kept in a separate pointer because a failed realloc leaves the old block allocated;
    // overwriting m_pData with null would leak it.
    auto* pData = static_cast<uint8_t*>(std::realloc(m_pData, nSize));
    if (pData == nullptr) {
        return false;
    }
    std::memset(pData + m_nSize, 0, nSize - m_nSize);
    m_pData = pData;
    m_nSize = nSize;
    return true;
}

void MemoryBlock::Release() {
    std::free(m_pData);
    m_pData = nullptr;
    m_nSize = 0;
}

}  // namespace ztk
