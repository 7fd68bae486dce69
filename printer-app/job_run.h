// One job of the printer application on its way to the printer: ztkfilter
// runs with the job's private settings, a thread hands its printer stream to
// the device as it comes, its messages go to the job's log and state, and a
// copy of the stream is kept for the job's preview.
//
// Everything a job does to the device happens on the stream thread, so a
// connection that drops stops the filter at once and the job ends with the
// reason, instead of finishing with pages the printer never received.
#pragma once

#include <pappl/pappl.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "app_config.h"
#include "filter_process.h"
#include "job_files.h"
#include "job_options.h"
#include "page_fit.h"

namespace ztk::printerapp {

// The choices of a job as PAPPL gives them.
IppChoices ChoicesOf(pappl_job_t* pJob, const pappl_pr_options_t& options);

class JobRun {
 public:
  JobRun(pappl_job_t* pJob, pappl_device_t* pDevice, const AppConfig& config);
  JobRun(const JobRun&) = delete;
  JobRun& operator=(const JobRun&) = delete;
  ~JobRun();

  // Plans the job and starts the filter; false (job reasons and message set)
  // when it cannot print. bFilterCopies: the pages come once and the filter
  // makes every copy (uncollated, as it does).
  bool Start(const pappl_pr_options_t& options, bool bFilterCopies);
  const JobPlan& Plan() const { return m_plan; }
  // The job's private folder, removed with the job.
  const std::string& PrivateDir() const { return m_dir.Path(); }

  // One page from a raster of the given geometry. BeginPage writes the page
  // header; lines follow in order; EndPage pads what is missing with white.
  bool BeginPage(int nSourceWidth, int nSourceHeight, int nXRes, int nYRes, double fSheetWidthPt,
                 double fSheetHeightPt, jobhost::PixelKind kind);
  bool PutLine(const unsigned char* pLine);
  bool EndPage();

  // Whether the job should stop: cancelled by its user, or the device or the
  // filter failed. A cancel asks the filter to end its page with a form feed.
  bool ShouldStop();
  // Stops the job's filter as a cancel does (the page under way ends with
  // its form feed), for a document that cannot be finished.
  void Abort();
  // Ends the filter and the stream; true when the job printed. Sets the
  // job's reasons and message.
  bool Finish();

 private:
  void PumpStream(int nFd);
  void OnFilterMessage(const std::string& sLine);
  bool WriteToFilter(const void* pData, size_t nSize);
  void WritePreview();

  pappl_job_t* m_pJob;
  pappl_device_t* m_pDevice;
  const AppConfig& m_config;
  JobPlan m_plan;
  jobhost::JobDir m_dir;
  jobhost::FilterProcess m_filter;
  std::thread m_pump;
  std::unique_ptr<jobhost::PageFitter> m_pFitter;
  std::FILE* m_pCapture = nullptr;
  std::string m_sCapturePath;
  std::atomic<bool> m_bDeviceFailed{false};
  std::atomic<bool> m_bCancelSent{false};
  bool m_bStarted = false;
  bool m_bAborted = false;
  bool m_bFinished = false;
  bool m_bResult = false;
  int m_nPages = 0;
  std::mutex m_mutex;  // guards m_sLastError
  std::string m_sLastError;
};

}  // namespace ztk::printerapp
