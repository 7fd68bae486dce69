// Page input. The raster size of a page never comes from its PPM header: the
// header is only passed over, and the page is exactly the geometry derived
// from the paper information. A page is held whole in memory, so the band
// buffer is allocated per band and released right after the band is sent;
// only a page that is printed more than once keeps its bands until its last
// copy, so that no copy is lost when the spool file fails.
#include "driver/page_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/memory.h"
#include "base/task_pipeline.h"
#include "driver/job.h"
#include "driver/termination.h"
#include "base/records.h"

namespace ztk {
namespace {

constexpr size_t kTokenSize = 71;
constexpr int32_t kSpoolAttempts = 1000;
// Raster is read from the input in pieces of this size so that a SIGTERM
// during a stalled read is acted on promptly.
constexpr size_t kReadPiece = size_t{1} << 20;

// A whole page is read into a fresh buffer for every copy: on large pages
// the kernel's cost of mapping it page by page outweighs the read itself,
// so such buffers are aligned for huge pages and the kernel is asked for them.
constexpr size_t kHugePage = size_t{2} << 20;

// The band buffer, once per process. Releasing it twice is harmless.
struct BandBuffer {
    uint8_t* pData = nullptr;
    size_t nSize = 0;

    BandBuffer() = default;
    BandBuffer(BandBuffer&& other) noexcept
        : pData(std::exchange(other.pData, nullptr)), nSize(std::exchange(other.nSize, 0)) {}
    BandBuffer& operator=(BandBuffer&& other) noexcept {
        if (this != &other) {
            Release();
            pData = std::exchange(other.pData, nullptr);
            nSize = std::exchange(other.nSize, 0);
        }
        return *this;
    }

    bool Allocate(size_t nBytes) {
        Release();
        void* p = nullptr;
        if (AllocationRefused(nBytes)) {
            return false;
        }
        if (nBytes >= 2 * kHugePage) {
            const size_t nRounded = (nBytes + kHugePage - 1) / kHugePage * kHugePage;
            p = std::aligned_alloc(kHugePage, nRounded);
            if (p != nullptr) {
                ::madvise(p, nRounded, MADV_HUGEPAGE);
            }
        } else {
            p = std::malloc(nBytes == 0 ? 1 : nBytes);
        }
        pData = static_cast<uint8_t*>(p);
        nSize = p != nullptr ? nBytes : 0;
        return p != nullptr;
    }
    void Release() {
        std::free(pData);
        pData = nullptr;
        nSize = 0;
    }
    ~BandBuffer() { Release(); }
};
BandBuffer g_bandBuffer;

#if defined(MADV_POPULATE_WRITE)
// While a large page is read, a helper thread asks the kernel for the
// buffer's memory ahead of the reader, so the kernel clears the next pages
// on the other processor while this one copies the input into the ones
// before. It only asks for memory (the pages' contents are the reader's),
// and stops at the first refusal or when told to.
class PagePrefault {
public:
    PagePrefault(uint8_t* pData, size_t nSize) : m_pData(pData), m_nSize(nSize) {
        m_bRunning = nSize >= 2 * kHugePage && JobThreadCount() > 1 && StartHelperThread(&m_thread, Main, this);
    }
    PagePrefault(const PagePrefault&) = delete;
    PagePrefault& operator=(const PagePrefault&) = delete;
    ~PagePrefault() {
        if (m_bRunning) {
            m_bStop.store(true, std::memory_order_relaxed);
            pthread_join(m_thread, nullptr);
        }
    }

private:
    static void* Main(void* pArg) {
        const auto& prefault = *static_cast<const PagePrefault*>(pArg);
        for (size_t nAt = 0; nAt < prefault.m_nSize && !prefault.m_bStop.load(std::memory_order_relaxed);
             nAt += kHugePage) {
            if (::madvise(prefault.m_pData + nAt, std::min(kHugePage, prefault.m_nSize - nAt), MADV_POPULATE_WRITE) !=
                0) {
                break;
            }
        }
        return nullptr;
    }

    uint8_t* m_pData;
    size_t m_nSize;
    std::atomic<bool> m_bStop{false};
    pthread_t m_thread{};
    bool m_bRunning = false;
};
#else
struct PagePrefault {
    PagePrefault(uint8_t*, size_t) {}
};
#endif

// The bands of a page that has copies still to print, kept from its first
// copy. Later copies read the spool file back into them, and are printed from
// them as they are when there is no spool file or it cannot be read: the
// family only reads the raster, so they still hold the page.
std::vector<BandBuffer> g_heldBands;

bool IsHeaderSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading decimal digits with an optional sign; what follows is ignored.
int32_t ParseDecimal(const char* pszText) {
    return static_cast<int32_t>(std::strtol(pszText, nullptr, 10));
}

// Reads one character; an interrupted read gives SIGTERM its chance and is
// then repeated.
int ReadChar(std::FILE* pInput) {
    for (;;) {
        int c = std::getc(pInput);
        if (c != EOF || !std::ferror(pInput) || errno != EINTR) {
            return c;
        }
        PollTermination();
        std::clearerr(pInput);
    }
}

// Reads up to nSize bytes from the input; fewer only at end of input or on
// an error other than an interruption.
size_t ReadInput(std::FILE* pInput, uint8_t* pData, size_t nSize) {
    size_t nDone = 0;
    while (nDone < nSize) {
        size_t nWant = std::min(kReadPiece, nSize - nDone);
        size_t nGot = std::fread(pData + nDone, 1, nWant, pInput);
        nDone += nGot;
        PollTermination();
        if (nGot < nWant) {
            if (std::ferror(pInput) && errno == EINTR) {
                std::clearerr(pInput);
                continue;
            }
            break;
        }
    }
    return nDone;
}

// Moves the whole band to or from the spool file, repeating short and
// interrupted transfers; false on failure or when the file ends first.
bool TransferSpool(int32_t nFd, uint8_t* pData, size_t nSize, bool bWrite) {
    size_t nDone = 0;
    while (nDone < nSize) {
        ssize_t n = bWrite ? ::write(nFd, pData + nDone, nSize - nDone)
                           : ::read(nFd, pData + nDone, nSize - nDone);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                PollTermination();
                continue;
            }
            return false;
        }
        if (n == 0) {
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

// A page whose raster ends early is printed with white in place of what is
// missing; the spooler is told once for the page.
void WarnShortRaster(int32_t nPage, size_t nMissing) {
    char szLine[96];
    std::snprintf(szLine, sizeof szLine, "WARNING: Page %d: %zu bytes of raster missing, printed as white\n",
                  static_cast<int>(nPage), nMissing);
    WriteMessage(szLine);
}

// Later copy of band nBand from the bands kept at the first copy.
void TakeHeldBand(size_t nBand) {
    CopyState& copy = GetCopyState();
    g_bandBuffer = std::move(g_heldBands[nBand]);
    if (copy.nSpoolFd >= 0 && !TransferSpool(copy.nSpoolFd, g_bandBuffer.pData, g_bandBuffer.nSize, false)) {
        WriteMessage("ERROR: Reading raster data from temporary file failed!\n");
        // The rest of the copies come from memory alone.
        DiscardSpoolFile();
    }
}

}  // namespace

CopyState& GetCopyState() {
    static CopyState state;
    return state;
}

int32_t ReadPpmHeader(std::FILE* pInput) {
    std::array<char, kTokenSize + 1> token{};  // one more for the terminator
    size_t nLength = 0;
    int32_t nToken = 0;
    bool bInComment = false;
    bool bReadAny = false;
    bool bClear = true;
    std::array<int32_t, 4> aValue{};

    for (;;) {
        if (bClear) {
            token.fill('\0');
            nLength = 0;
            bClear = false;
        }
        int c = ReadChar(pInput);
        if (c == EOF) {
            return bReadAny ? -1 : 1;
        }
        bReadAny = true;
        if (bInComment) {
            if (c == '\n' || c == '\r') {
                bInComment = false;
            }
            continue;
        }
        if (c == '#' && nLength == 0) {
            bInComment = true;
            continue;
        }
        if (IsHeaderSpace(c)) {
            if (nLength == 0) {
                return -1;
            }
            if (nToken == 0) {
                if (std::strcmp(token.data(), "P6") != 0) {
                    return -1;
                }
            } else {
                aValue[static_cast<size_t>(nToken)] = ParseDecimal(token.data());
            }
            if (nToken == 3) {
                Trace("PPM Header:width(%d) length(%d) maxColor(%d)\n", aValue[1], aValue[2], aValue[3]);
                return 0;
            }
            ++nToken;
            bClear = true;
            continue;
        }
        // A token longer than the buffer is a bad header; nothing is written past it.
        if (nLength == kTokenSize) {
            return -1;
        }
        token[nLength++] = static_cast<char>(c);
    }
}

int32_t AllocPageBuffer(int32_t nBytesPerLine, int16_t nLines) {
    g_bandBuffer.Release();
    if (nBytesPerLine <= 0) {
        WriteMessage("Invalid Parameter(s).\n");
        return 1;
    }
    size_t nSize = static_cast<size_t>(nBytesPerLine) * static_cast<size_t>(nLines < 0 ? 0 : nLines);
    if (!g_bandBuffer.Allocate(nSize)) {
        WriteMessage("ERROR: ");
        WriteMessage("Insufficient memory!\n");
        return 1;
    }
    return 0;
}

void FreePageBuffer() {
    g_bandBuffer.Release();
    g_heldBands.clear();
}

std::span<uint8_t> PageBuffer() {
    return {g_bandBuffer.pData, g_bandBuffer.nSize};
}

uint16_t ReadPageBands(JobInfo* pJob, BandInfo* pBandInfo) {
    CopyState& copy = GetCopyState();
    uint16_t nStatus = 0;
    const uint16_t nPageHeight = static_cast<uint16_t>(pJob->nPageHeight);
    uint16_t nLinesDone = 0;
    // The page's bands stay in memory while copies of it are still to come.
    const bool bKeepBands = copy.nCopyIndex < copy.nCopiesPerPage - 1;
    if (copy.nCopyIndex == 0) {
        g_heldBands.clear();
    }

    for (size_t nBand = 0; nLinesDone < nPageHeight; ++nBand) {
        const int16_t nBandLines = pBandInfo->nBandLines;
        if (nBandLines <= 0) {
            // No band geometry: nothing could ever be read.
            return 1;
        }
        if (copy.nCopyIndex > 0 && nBand < g_heldBands.size() && g_heldBands[nBand].pData != nullptr) {
            TakeHeldBand(nBand);
        } else {
            if (AllocPageBuffer(pJob->nBytesPerLine, nBandLines) != 0 && pJob->nBytesPerLine > 0) {
                return kStatusNoMemory;
            }
            std::span<uint8_t> band = PageBuffer();
            if (copy.nCopyIndex == 0) {
                size_t nRead = 0;
                if (!band.empty()) {
                    const PagePrefault prefault(band.data(), band.size());
                    nRead = ReadInput(pJob->pInput, band.data(), band.size());
                }
                if (nRead == 0) {
                    WriteMessage("ERROR:   Reading pixels failed\n");
                    g_bandBuffer.Release();
                    return nStatus;
                }
                if (nRead < band.size()) {
                    std::memset(band.data() + nRead, 0xFF, band.size() - nRead);
                    WarnShortRaster(copy.nPageNumber, band.size() - nRead);
                }
                if (copy.nSpoolFd >= 0 && !TransferSpool(copy.nSpoolFd, band.data(), band.size(), true)) {
                    WriteMessage(
                        "ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!\n");
                    DiscardSpoolFile();
                }
            } else {
                if (copy.nSpoolFd < 0) {
                    g_bandBuffer.Release();
                    return 1;
                }
                if (!TransferSpool(copy.nSpoolFd, band.data(), band.size(), false)) {
                    WriteMessage("ERROR: Reading raster data from temporary file failed!\n");
                    nStatus = 1;
                }
            }
            if (nStatus != 0) {
                g_bandBuffer.Release();
                return nStatus;
            }
        }

        pBandInfo->pBandData = g_bandBuffer.pData;
        nStatus = ActiveFunctionTable().SendBand(pJob, pBandInfo);
        if (bKeepBands) {
            if (nBand < g_heldBands.size()) {
                g_heldBands[nBand] = std::move(g_bandBuffer);
            } else {
                g_heldBands.push_back(std::move(g_bandBuffer));
            }
        } else {
            g_bandBuffer.Release();
        }
        pBandInfo->pBandData = nullptr;
        pBandInfo->nBandIndex = static_cast<uint16_t>(pBandInfo->nBandIndex + 1);
        nLinesDone = static_cast<uint16_t>(nLinesDone + static_cast<uint16_t>(nBandLines));
        PollTermination();
    }
    if (!bKeepBands) {
        g_heldBands.clear();
    }
    return nStatus;
}

int32_t MakeSpoolFile(char* pszName, size_t nSize) {
    const char* pszDir = std::getenv("TMPDIR");
    if (pszDir == nullptr) {
        pszDir = "/tmp";
    }
    if (nSize < 2) {
        return -1;
    }
    for (int32_t nAttempt = 0; nAttempt < kSpoolAttempts; ++nAttempt) {
        struct timeval now {};
        ::gettimeofday(&now, nullptr);
        int nLength = std::snprintf(pszName, nSize - 1, "%s/%08lx%05lx", pszDir,
                                    static_cast<unsigned long>(now.tv_sec),
                                    static_cast<unsigned long>(now.tv_usec));
        // A name cut short by the buffer would not be the file we meant to make.
        if (nLength < 0 || static_cast<size_t>(nLength) >= nSize - 1) {
            pszName[0] = '\0';
            return -1;
        }
        int nFd = ::open(pszName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (nFd >= 0) {
            return nFd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

void DiscardSpoolFile() {
    CopyState& copy = GetCopyState();
    if (copy.nSpoolFd >= 0) {
        ::close(copy.nSpoolFd);
        ::remove(copy.szSpoolPath);
        copy.nSpoolFd = -1;
    }
}

}  // namespace ztk
