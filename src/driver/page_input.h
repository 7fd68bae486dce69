// Page input: PPM page headers, the raster of a page read band by band, the
// band buffer, and the spool file that holds a page for uncollated copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace ztk {

struct BandInfo;
struct JobInfo;

// Copy and spool state of the job, once per process.
struct CopyState {
    int32_t nCopiesPerPage = 1;
    int32_t nCopyIndex = 0;  // 0-based copy of the page being printed
    int32_t nPageNumber = 0; // the page's place in the input, from 1
    int32_t nSpoolFd = -1;   // -1 when no spool file is open
    char szSpoolPath[1024] = {};
};
CopyState& GetCopyState();

// 0 header read (the stream stands on the first raster byte); 1 end of
// stream before any character; -1 bad header.
int32_t ReadPpmHeader(std::FILE* pInput);

// Reads the page's raster band by band and hands every band to the family's
// SendBand entry. 0 or the first nonzero status; kStatusNoMemory when the
// band buffer cannot be had. While copies of the page are still to come its
// bands are kept, and later copies are printed from them.
uint16_t ReadPageBands(JobInfo* pJob, BandInfo* pBandInfo);

// The band buffer: nBytesPerLine x nLines bytes. 0 on success, 1 otherwise.
int32_t AllocPageBuffer(int32_t nBytesPerLine, int16_t nLines);
// Also releases the bands kept for later copies.
void FreePageBuffer();
std::span<uint8_t> PageBuffer();

// Creates a unique spool file in $TMPDIR (or /tmp), mode 0600, and leaves
// its name in pszName. The open descriptor, or -1.
int32_t MakeSpoolFile(char* pszName, size_t nSize);
// Closes and removes the spool file when one is open; safe to call again.
void DiscardSpoolFile();

}  // namespace ztk
