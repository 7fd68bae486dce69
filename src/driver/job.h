// The printer family's table of entry points, and the job
// driver's page loop.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/records.h"

namespace ztk {

struct BandInfo;


// The six entry points of a printer family; each returns 0 on success.
struct FunctionTable {
    uint16_t (*StartJob)(JobInfo* pJob, BandInfo* pBandInfo) = nullptr;
    uint16_t (*EndJobCleanup)() = nullptr;
    uint16_t (*StartPage)(JobInfo* pJob, BandInfo* pBandInfo, int32_t nPageNumber) = nullptr;
    uint16_t (*EndPage)(BandInfo* pBandInfo) = nullptr;
    uint16_t (*AbortPage)() = nullptr;
    uint16_t (*SendBand)(JobInfo* pJob, BandInfo* pBandInfo) = nullptr;
};

// The process-wide table the driver calls through.
FunctionTable& ActiveFunctionTable();

// Tests may put their own entries in place of family 6; null restores it.
void OverrideFamilyTable(const FunctionTable* pTable);

int32_t SelectPrinterFamily();
int32_t SetFunctionTable();
void ClearFunctionTable();

// Command line into pJob: 0, or error code 1 or 2 (already reported).
int32_t ParseCommandLine(int argc, char** argv, JobInfo* pJob);
// Settings file and paper information into pJob: 0 or an error code.
int32_t ReadSettings(JobInfo* pJob);
// The page loop: 0 once a page was read, else 1 (or the table status).
int16_t RunJob(JobInfo* pJob);

uint16_t BeginPage(JobInfo* pJob, int32_t nPageNumber, BandInfo* pBandInfo);
uint16_t FinishPage(BandInfo* pBandInfo);

// The whole program, as main runs it.
int FilterMain(int argc, char** argv);

}  // namespace ztk
