// Memory blocks owned by the stages: one allocation each, released by a step
// that forgets the block and may be called again. Every block is allocated
// through one test seam, so tests can refuse any allocation by its size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ztk {

// Test seam: while set, an allocation of any block fails when the hook
// returns true for its size. Null restores normal allocation.
using AllocFailHook = bool (*)(size_t nSize);
void SetAllocFailHook(AllocFailHook pHook);
// True when the hook refuses an allocation of nSize bytes; for buffers that
// are not MemoryBlocks.
bool AllocationRefused(size_t nSize);

class MemoryBlock {
public:
    MemoryBlock() = default;
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;
    ~MemoryBlock() { Release(); }

    // Cleared, unless the owner clears what needs it itself.
    bool Allocate(size_t nSize, bool bClear = true);
    // Keeps the contents; the new part is cleared. The block may move.
    bool Grow(size_t nSize);
    void Release();

    uint8_t* Data() const { return m_pData; }
    size_t Size() const { return m_nSize; }

private:
    uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
};

}  // namespace ztk
