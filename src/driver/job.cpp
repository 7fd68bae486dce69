// The job driver: command line, settings, and the page loop that runs every
// page and every copy of it through the printer family's entry points.
#include "driver/job.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "output/output.h"
#include "base/errors.h"
#include "driver/page_input.h"
#include "driver/termination.h"
#include "driver/version.h"
#include "family/family.h"
#include "base/records.h"
#include "settings/device.h"
#include "settings/paper.h"
#include "settings/registry.h"

namespace ztk {
namespace {

constexpr int32_t kFamilyQxInk = 6;

int32_t g_nPrinterFamily = kFamilyQxInk;
FunctionTable g_functionTable;
const FunctionTable* g_pOverrideTable = nullptr;

// The working records of one run; released in one place.
struct WorkingRecords {
    std::unique_ptr<DeviceSettings> pDeviceSettings;
    std::unique_ptr<PrintContext> pContext;
    std::unique_ptr<RasterBand> pBand;
};

void WriteError(const char* pszText) {
    WriteMessage("ERROR: ");
    WriteMessage(pszText);
}

// The printer data cannot be written (disk full, reader gone, I/O error):
// nothing more reaches the printer, so the job ends at once, without the
// end-of-job output and without the ready line. The buffered rest of the
// stream is not tried again.
[[noreturn]] void AbandonJob(int nError) {
    char szLine[256];
    std::snprintf(szLine, sizeof szLine, "ERROR: Writing printer data failed: %s\n", std::strerror(nError));
    WriteMessage(szLine);
    DiscardSpoolFile();
    std::_Exit(kExitOutputFailed);
}

constexpr const char* kUsageLine =
    "Usage: ztkfilter -pi paper-information-file -rc settings-file [input-file]\n";

constexpr const char* kHelpText =
    "\n"
    "Reads the pages of a print job as binary PPM (P6) images from input-file,\n"
    "or from standard input, and writes the ZTK5910R printer's command stream\n"
    "on standard output. Messages go to standard error.\n"
    "\n"
    "  -pi FILE     paper information: one line per paper, its keyword, a colon,\n"
    "               then width and height in 600-dpi dots, tab-separated\n"
    "  -rc FILE     print settings: the [ZTK5910R] section line, then KEY=VALUE\n"
    "               lines (Media, RResolution, PaperType, Copies, ...)\n"
    "  -h, --help   show this text and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Uncollated copies are spooled in $TMPDIR (or /tmp).\n"
    "\n"
    "Exit status: 0 the job was printed; 1 a file cannot be opened or no page\n"
    "was found; 2 a mistake on the command line; 5, 6, 7 a fault in the settings\n"
    "or the paper information; 9, 14 out of memory; 13 the printer data cannot\n"
    "be written.\n";

enum class InfoRequest { kNone, kHelp, kVersion };

// --help, -h or --version where the command line would name the input
// file; after -pi or -rc they are paths like any other argument.
InfoRequest FindInfoRequest(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* pszArg = argv[i];
        if (std::strcmp(pszArg, "-pi") == 0 || std::strcmp(pszArg, "-rc") == 0) {
            ++i;
        } else if (std::strcmp(pszArg, "--help") == 0 || std::strcmp(pszArg, "-h") == 0) {
            return InfoRequest::kHelp;
        } else if (std::strcmp(pszArg, "--version") == 0) {
            return InfoRequest::kVersion;
        }
    }
    return InfoRequest::kNone;
}

// The text asked for on standard output: 0, or the status of output that
// cannot be written.
int AnswerInfoRequest(InfoRequest request) {
    if (request == InfoRequest::kHelp) {
        std::fputs(kUsageLine, stdout);
        std::fputs(kHelpText, stdout);
    } else {
        std::printf("ztkfilter %s\n", kFilterVersion);
    }
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : kExitOutputFailed;
}

// A standard stream that is closed is opened on /dev/null, so that no file
// the filter opens takes its place; a closed standard output stays unwritable.
void KeepStandardStreamsTaken() {
    const int aMode[3] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int nFd = 0; nFd < 3; ++nFd) {
        if (::fcntl(nFd, F_GETFD) < 0) {
            const int nNew = ::open("/dev/null", aMode[nFd]);
            if (nNew >= 0 && nNew != nFd) {
                ::dup2(nNew, nFd);
                ::close(nNew);
            }
        }
    }
}

}  // namespace

FunctionTable& ActiveFunctionTable() {
    return g_functionTable;
}

void OverrideFamilyTable(const FunctionTable* pTable) {
    g_pOverrideTable = pTable;
}

int32_t SelectPrinterFamily() {
    g_nPrinterFamily = kFamilyQxInk;
    return 1;
}

int32_t SetFunctionTable() {
    if (g_nPrinterFamily != kFamilyQxInk) {
        return 1;
    }
    g_functionTable = g_pOverrideTable != nullptr
                          ? *g_pOverrideTable
                          : FunctionTable{StartJob, EndJobCleanup, StartPage, EndPage, AbortPage, SendBand};
    return 0;
}

void ClearFunctionTable() {
    g_functionTable = FunctionTable{};
}

int32_t ParseCommandLine(int argc, char** argv, JobInfo* pJob) {
    pJob->pInput = stdin;
    pJob->pszPaperInf = nullptr;
    pJob->pszRcFile = nullptr;
    bool bInputNamed = false;

    for (int i = 1; i < argc; ++i) {
        const char* pszArg = argv[i];
        if (std::strcmp(pszArg, "-pi") == 0) {
            pJob->pszPaperInf = (i + 1 < argc) ? argv[i + 1] : nullptr;
            ++i;
        } else if (std::strcmp(pszArg, "-rc") == 0) {
            pJob->pszRcFile = (i + 1 < argc) ? argv[i + 1] : nullptr;
            ++i;
        } else {
            if (bInputNamed) {
                return ReportError(2, pszArg);
            }
            std::FILE* pFile = std::fopen(pszArg, "rb");
            if (pFile == nullptr) {
                return ReportError(1, pszArg);
            }
            pJob->pInput = pFile;
            bInputNamed = true;
        }
    }
    if (pJob->pszPaperInf == nullptr || pJob->pszRcFile == nullptr) {
        return ReportError(2, nullptr);
    }
    return 0;
}

int32_t ReadSettings(JobInfo* pJob) {
    RcInfo* pRcInfo = GetRcInfo();
    int32_t nResult = ReadRcFile(pJob->pszRcFile, pRcInfo);
    if (nResult != 0) {
        return nResult;
    }
    return FillJobInfo(pRcInfo, pJob);
}

uint16_t BeginPage(JobInfo* pJob, int32_t nPageNumber, BandInfo* pBandInfo) {
    InstallTerminationHandler();
    // A SIGTERM held back while the spool file was being made arrives now.
    ReleaseTermination();
    pBandInfo->nBandIndex = 0;
    if (nPageNumber == 1) {
        uint16_t nStatus = g_functionTable.StartJob(pJob, pBandInfo);
        if (nStatus != 0) {
            // A refused paper has had its own error line.
            if (nStatus != kStartJobPaperTooWide) {
                WriteError("Initializing printer for new job failed.\n");
            }
            return nStatus;
        }
    }
    uint16_t nStatus = g_functionTable.StartPage(pJob, pBandInfo, nPageNumber);
    if (nStatus != 0) {
        WriteError("Initializing the printer for new page failed.\n");
        return nStatus;
    }
    return 0;
}

uint16_t FinishPage(BandInfo* pBandInfo) {
    uint16_t nStatus = g_functionTable.EndPage(pBandInfo);
    if (nStatus != 0) {
        return nStatus;
    }
    FlushOutput();
    PollTermination();
    IgnoreTermination();
    return 0;
}

int16_t RunJob(JobInfo* pJob) {
    if (SelectPrinterFamily() == 0) {
        WriteError("Unknown printer model.\n");
        return 1;
    }
    int32_t nTableStatus = SetFunctionTable();
    if (nTableStatus != 0) {
        WriteError("Setting function table failed!\n");
        return static_cast<int16_t>(nTableStatus);
    }

    WorkingRecords records;
    records.pDeviceSettings.reset(new (std::nothrow) DeviceSettings{});
    records.pContext.reset(new (std::nothrow) PrintContext{});
    records.pBand.reset(new (std::nothrow) RasterBand{});
    if (!records.pDeviceSettings || !records.pContext || !records.pBand) {
        ClearFunctionTable();
        return static_cast<int16_t>(ReportError(9, nullptr));
    }
    BandInfo bandInfo{};
    bandInfo.pContext = records.pContext.get();
    bandInfo.pBand = records.pBand.get();
    bandInfo.pDeviceSettings = records.pDeviceSettings.get();

    CopyState& copy = GetCopyState();
    int32_t nPageCount = 0;
    int16_t nRefusedStatus = 0;  // the job was refused before anything was sent
    bool bJobEnded = false;
    bool bNoMemory = false;
    while (!bJobEnded) {
        int32_t nHeader = ReadPpmHeader(pJob->pInput);
        if (nHeader == 1) {
            break;
        }
        if (nHeader != 0) {
            ReportError(10, nullptr);
            break;
        }
        ++nPageCount;
        copy.nPageNumber = nPageCount;
        if (nPageCount == 1) {
            copy.nCopiesPerPage =
                (pJob->nCollate == 1 || pJob->nCopies <= 1) ? 1 : static_cast<int32_t>(pJob->nCopies);
        }
        const bool bSpooling = pJob->nCollate == 0 && copy.nCopiesPerPage > 1;

        for (int32_t k = 0; k < copy.nCopiesPerPage; ++k) {
            copy.nCopyIndex = k;
            if (bSpooling) {
                if (k == 0) {
                    // SIGTERM may still have its default action here: hold it
                    // back until the page's handler can remove the file.
                    HoldTermination();
                    copy.nSpoolFd = MakeSpoolFile(copy.szSpoolPath, sizeof copy.szSpoolPath);
                    if (copy.nSpoolFd < 0) {
                        WriteMessage("ERROR: Unable to create a temporay file\n");
                    }
                } else if (copy.nSpoolFd >= 0) {
                    ::lseek(copy.nSpoolFd, 0, SEEK_SET);
                }
            }
            int32_t nPageNumber = k + copy.nCopiesPerPage * (nPageCount - 1) + 1;
            uint16_t nPageStatus = BeginPage(pJob, nPageNumber, &bandInfo);
            if (nPageStatus != 0) {
                bNoMemory = nPageStatus == kStatusNoMemory;
                if (nPageNumber == 1 && nPageStatus == kStartJobPaperTooWide) {
                    nRefusedStatus = static_cast<int16_t>(nPageStatus);
                }
                bJobEnded = true;
                break;
            }
            uint16_t nBandStatus = ReadPageBands(pJob, &bandInfo);
            FinishPage(&bandInfo);
            if (bSpooling && k == copy.nCopiesPerPage - 1) {
                DiscardSpoolFile();
            }
            if (nBandStatus != 0) {
                bNoMemory = nBandStatus == kStatusNoMemory;
                bJobEnded = true;
                break;
            }
        }
    }
    // No spool file and no kept page outlive the job, whichever way it ended.
    DiscardSpoolFile();
    FreePageBuffer();

    if (nPageCount > 0 && nRefusedStatus == 0) {
        IgnoreTermination();
        EndJobOutput(records.pContext.get());
        g_functionTable.EndJobCleanup();
        records.pContext->bmCapture = 0;
        FlushOutput();
    }
    FreeJobMemory();
    records = WorkingRecords{};
    ClearFunctionTable();

    if (nRefusedStatus != 0) {
        return nRefusedStatus;
    }
    if (bNoMemory) {
        // Its message is out; the page was not printed, so the job failed.
        return static_cast<int16_t>(kExitNoMemory);
    }
    if (nPageCount > 0) {
        WriteMessage("INFO: ");
        WriteMessage("The printer is ready to print.\n");
        return 0;
    }
    WriteError("No pages found!\n");
    return 1;
}

int FilterMain(int argc, char** argv) {
    KeepStandardStreamsTaken();
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // A reader that goes away shows as a failed write, not as death by signal.
    ::signal(SIGPIPE, SIG_IGN);
    SetOutputFailureRoutine(AbandonJob);
    // Printer data leaves through one fully buffered stream, flushed only
    // where the printer needs it.
    static char aOutputBuffer[1 << 16];
    std::setvbuf(stdout, aOutputBuffer, _IOFBF, sizeof aOutputBuffer);

    const InfoRequest request = FindInfoRequest(argc, argv);
    if (request != InfoRequest::kNone) {
        return AnswerInfoRequest(request);
    }

    JobInfo job{};
    int32_t nResult = ParseCommandLine(argc, argv, &job);
    if (nResult != 0) {
        if (argc <= 1) {
            WriteMessage(kUsageLine);
        }
        return nResult;
    }
    nResult = ReadSettings(&job);
    if (nResult != 0) {
        return nResult;
    }
    return static_cast<int>(RunJob(&job));
}

}  // namespace ztk
