// Test helpers: the printer stream redirected into a temporary file, and a
// few builders for expected byte sequences.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "output/output.h"

namespace ztk::testing {

using Bytes = std::vector<uint8_t>;

// Redirects the printer stream for the lifetime of the object; the stream
// before it is restored afterwards, so redirections may nest.
class RedirectedOutput {
public:
    RedirectedOutput() : m_pPrevious(OutputStream()), m_pFile(std::tmpfile()) { SetOutputStream(m_pFile); }
    ~RedirectedOutput() {
        SetOutputStream(m_pPrevious);
        std::fclose(m_pFile);
    }
    RedirectedOutput(const RedirectedOutput&) = delete;
    RedirectedOutput& operator=(const RedirectedOutput&) = delete;

    // Everything written since the previous call (flushing the stream first).
    Bytes Take() {
        std::fflush(m_pFile);
        std::fseek(m_pFile, m_nTaken, SEEK_SET);
        Bytes bytes;
        for (int c = std::fgetc(m_pFile); c != EOF; c = std::fgetc(m_pFile)) {
            bytes.push_back(static_cast<uint8_t>(c));
        }
        m_nTaken += static_cast<long>(bytes.size());
        std::fseek(m_pFile, 0, SEEK_END);
        return bytes;
    }

private:
    std::FILE* m_pPrevious;
    std::FILE* m_pFile;
    long m_nTaken = 0;
};

inline Bytes Zeros(size_t nCount) {
    return Bytes(nCount, 0x00);
}

// The parts one after another.
inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace ztk::testing
