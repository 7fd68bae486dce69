/*
 * Answers web requests for job previews from folders named printer-job, such as "1-5", below the
 * config's preview directory. The query is first reduced to plain numbers, which then pick the
 * printer, the job and the page file. Lists and job pages are written as HTML piece by piece, with
 * job names, messages and file text escaped on the way, while an image request returns the PNG
 * file's bytes. No state is kept between requests, so a page shows what the folders hold at that
 * moment.
 */
#include "previews.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app_config.h"

namespace ztk::printerapp {
namespace {

// The numbers of a query string such as "printer=1&job=5&page=2"; anything
// that is not a positive number is left out.
std::map<std::string, int> QueryNumbers(const char* pszQuery) {
  std::map<std::string, int> values;
  // A null query reads as an empty one, so the callers' lookups miss and they answer "not found".
  std::istringstream query(pszQuery != nullptr ? pszQuery : "");
  for (std::string sPair; std::getline(query, sPair, '&');) {
    const size_t nEq = sPair.find('=');
    if (nEq == std::string::npos) continue;
    const std::string sValue = sPair.substr(nEq + 1);
    // Nine digits at most keep atoi in range, as 999999999 is below the int limit of 2147483647.
    // Letting digits through alone also means that a value such as "../x" never becomes part of a
    // path.
    if (sValue.empty() || sValue.size() > 9 || !std::all_of(sValue.begin(), sValue.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // A repeated name keeps its last value: "page=1&page=2" gives 2.
    values[sPair.substr(0, nEq)] = std::atoi(sValue.c_str());
  }
  return values;
}

// A file that cannot be opened gives an empty string, which ShowPreviewImage relies on to report a
// missing page. Binary mode keeps the PNG bytes unchanged.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Job names, messages and filter output come from outside the program, so a "<" in them must show
// as text and not start a tag.
void Escaped(pappl_client_t* pClient, const std::string& sText) { papplClientHTMLEscape(pClient, sText.c_str(), sText.size()); }

const char* StateName(ipp_jstate_t state) {
  switch (state) {
    case IPP_JSTATE_PENDING: return "pending";
    case IPP_JSTATE_HELD: return "held";
    case IPP_JSTATE_PROCESSING: return "printing";
    case IPP_JSTATE_STOPPED: return "stopped";
    case IPP_JSTATE_CANCELED: return "canceled";
    case IPP_JSTATE_ABORTED: return "aborted";
    case IPP_JSTATE_COMPLETED: return "completed";
  }
  // Reached by a value outside the listed states; leaving out a default case lets the compiler
  // warn when a state is not handled.
  return "unknown";
}

void JobLine(pappl_client_t* pClient, pappl_printer_t* pPrinter, int nJob) {
  // The preview folder can outlast PAPPL's record of the job, so null is an expected result and
  // the row still links to the pages.
  pappl_job_t* pJob = papplPrinterFindJob(pPrinter, nJob);
  papplClientHTMLPrintf(pClient, "<tr><td><a href=\"/ztk-previews?printer=%d&amp;job=%d\">%d</a></td><td>",
                        papplPrinterGetID(pPrinter), nJob, nJob);
  if (pJob != nullptr) {
    Escaped(pClient, papplJobGetName(pJob) != nullptr ? papplJobGetName(pJob) : "");
    papplClientHTMLPrintf(pClient, "</td><td>%s</td><td>", StateName(papplJobGetState(pJob)));
    Escaped(pClient, papplJobGetMessage(pJob) != nullptr ? papplJobGetMessage(pJob) : "");
  } else {
    papplClientHTMLPuts(pClient, "</td><td>no longer listed</td><td>");
  }
  // Closes the fourth cell, which both branches leave open, so the row has four cells either way.
  papplClientHTMLPuts(pClient, "</td></tr>\n");
}

bool ShowPreviews(pappl_client_t* pClient, void* pData) {
  const AppConfig& config = *static_cast<const AppConfig*>(pData);
  const std::map<std::string, int> query = QueryNumbers(papplClientGetOptions(pClient));
  const auto printerIt = query.find("printer");
  pappl_printer_t* pPrinter = printerIt == query.end()
                                  ? nullptr
                                  : papplSystemFindPrinter(papplClientGetSystem(pClient), nullptr, printerIt->second, nullptr);
  // Must be answered before any HTML is written, because the printer header already sends a
  // success status.
  if (pPrinter == nullptr) return papplClientRespond(pClient, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  const int nPrinter = papplPrinterGetID(pPrinter);
  const std::filesystem::path root(config.sPreviewDir);
  // The printer header sends the response's HTTP header itself.

  const auto jobIt = query.find("job");
  if (jobIt == query.end()) {
    papplClientHTMLPrinterHeader(pClient, pPrinter, "Job Previews", 0, nullptr, nullptr);
    std::vector<int> jobs;
    // With the error code a missing preview directory yields an empty loop and the "No finished
    // job yet" text instead of an exception.
    std::error_code error;
    // The dash belongs to the prefix: without it printer 1 would also list "12-5", a job of
    // printer 12.
    const std::string sPrefix = std::to_string(nPrinter) + "-";
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
      const std::string sName = entry.path().filename().string();
      // rfind from position 0 is a starts-with test. For printer 1 the folder "1-57" gives job 57.
      if (sName.rfind(sPrefix, 0) == 0) jobs.push_back(std::atoi(sName.c_str() + sPrefix.size()));
    }
    // Sorting through reverse iterators puts the highest job number first: 3, 10, 7 become 10, 7,
    // 3.
    std::sort(jobs.rbegin(), jobs.rend());
    papplClientHTMLPuts(pClient, "<div class=\"row\"><div class=\"col-12\"><p>What the printer received for each "
                                 "finished job: its pages and what the filter decided.</p>\n");
    if (jobs.empty()) {
      papplClientHTMLPuts(pClient, "<p>No finished job yet.</p>\n");
    } else {
      papplClientHTMLPuts(pClient, "<table class=\"list\"><thead><tr><th>Job</th><th>Name</th><th>State</th>"
                                   "<th>Message</th></tr></thead><tbody>\n");
      for (int nJob : jobs) JobLine(pClient, pPrinter, nJob);
      papplClientHTMLPuts(pClient, "</tbody></table>\n");
    }
    papplClientHTMLPuts(pClient, "</div></div>\n");
    papplClientHTMLPrinterFooter(pClient);
    return true;
  }

  const int nJob = jobIt->second;
  const std::filesystem::path dir = root / (std::to_string(nPrinter) + "-" + std::to_string(nJob));
  const std::string sTitle = "Preview of Job " + std::to_string(nJob);
  papplClientHTMLPrinterHeader(pClient, pPrinter, sTitle.c_str(), 0, nullptr, nullptr);
  papplClientHTMLPuts(pClient, "<div class=\"row\"><div class=\"col-12\">\n<table class=\"list\"><tbody>\n");
  JobLine(pClient, pPrinter, nJob);
  papplClientHTMLPuts(pClient, "</tbody></table>\n");
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) {
    papplClientHTMLPuts(pClient, "<p>This job has no preview.</p>\n");
  } else {
    // Pages are counted up from 1 until a file is missing, so the numbering must have no gaps:
    // without page-2.png a page-3.png is not shown.
    for (int nPage = 1; std::filesystem::exists(dir / ("page-" + std::to_string(nPage) + ".png"), error); ++nPage) {
      papplClientHTMLPrintf(pClient,
                            "<h3>Page %d</h3><p><img src=\"/ztk-preview-image?printer=%d&amp;job=%d&amp;page=%d\" "
                            "alt=\"Page %d as printed\" style=\"border: 1px solid #888; max-width: 100%%\"></p>\n",
                            nPage, nPrinter, nJob, nPage, nPage);
    }
    papplClientHTMLPuts(pClient, "<h3>What the filter decided</h3><pre>");
    Escaped(pClient, ReadText(dir / "decision.txt"));
    papplClientHTMLPuts(pClient, "</pre>\n<h3>What the printer received</h3><pre>");
    Escaped(pClient, ReadText(dir / "stream.txt"));
    papplClientHTMLPuts(pClient, "</pre>\n");
  }
  papplClientHTMLPuts(pClient, "</div></div>\n");
  papplClientHTMLPrinterFooter(pClient);
  return true;
}

bool ShowPreviewImage(pappl_client_t* pClient, void* pData) {
  const AppConfig& config = *static_cast<const AppConfig*>(pData);
  const std::map<std::string, int> query = QueryNumbers(papplClientGetOptions(pClient));
  // All three numbers are needed to name the file; one that QueryNumbers dropped counts as
  // missing.
  if (!query.contains("printer") || !query.contains("job") || !query.contains("page")) {
    return papplClientRespond(pClient, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  }
  const std::filesystem::path path = std::filesystem::path(config.sPreviewDir) /
                                     (std::to_string(query.at("printer")) + "-" + std::to_string(query.at("job"))) /
                                     ("page-" + std::to_string(query.at("page")) + ".png");
  const std::string sImage = ReadText(path);
  if (sImage.empty()) return papplClientRespond(pClient, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  // The length goes out in the header first, so exactly that many bytes have to follow.
  if (!papplClientRespond(pClient, HTTP_STATUS_OK, nullptr, "image/png", 0, sImage.size())) return false;
  // A short write returns false, as the client then did not get the announced length.
  return httpWrite2(papplClientGetHTTP(pClient), sImage.data(), sImage.size()) == static_cast<ssize_t>(sImage.size());
}

}  // namespace

// Both callbacks hold on to pData for later requests, so the config must live as long as the
// system.
void AddPreviewPages(pappl_system_t* pSystem, void* pData) {
  papplSystemAddResourceCallback(pSystem, "/ztk-previews", "text/html", ShowPreviews, pData);
  papplSystemAddResourceCallback(pSystem, "/ztk-preview-image", "image/png", ShowPreviewImage, pData);
}

}  // namespace ztk::printerapp
