// Paper information file, page geometry and the paper-size table.
#pragma once

#include <cstdint>

namespace ztk {

struct JobInfo;
struct RcInfo;

int32_t FillJobInfo(const RcInfo* pRcInfo, JobInfo* pJob);
int32_t ReadPaperInfo(const char* pszPath, JobInfo* pJob, const RcInfo* pRcInfo);
int16_t FindPaperSizeCode(const char* pszKeyword, int16_t* pbBorderless);

}  // namespace ztk
