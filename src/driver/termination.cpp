// SIGTERM handling. The handler only records the request: the cancel
// sequence prints, flushes and releases memory, none of which is safe inside
// a signal that may have interrupted stdio or the allocator. It runs instead
// at the next safe point (a band, a read piece, a chunk of encoding). The
// handler is installed without SA_RESTART, so a read stalled on an input
// pipe returns at once and the reader reaches a safe point.
#include "driver/termination.h"

#include <signal.h>

#include <cstdlib>

#include "base/cancel.h"
#include "output/output.h"
#include "driver/job.h"
#include "driver/page_input.h"
#include "family/family.h"

namespace ztk {
namespace {

extern "C" void OnTerminate(int) {
    RequestTermination();
}

void SetDisposition(void (*pHandler)(int)) {
    struct sigaction action {};
    action.sa_handler = pHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
}

// The signal mask from before HoldTermination, restored by ReleaseTermination.
sigset_t g_heldMask;
bool g_bHeld = false;

// The cancel sequence: form feed, cleanup, flush, releases, exit status 0.
[[noreturn]] void CancelJob() {
    // The job is being cancelled: output that can no longer be written does
    // not turn that into a failure.
    SetOutputFailureRoutine(nullptr);
    FunctionTable& table = ActiveFunctionTable();
    if (table.AbortPage != nullptr) {
        table.AbortPage();
    }
    IgnoreTermination();
    if (table.EndJobCleanup != nullptr) {
        table.EndJobCleanup();
    }
    FlushOutput();
    FreeJobMemory();
    FreePageBuffer();
    FreeBandWork();
    // A cancelled job leaves no page of the user's raster behind.
    DiscardSpoolFile();
    std::exit(0);
}

}  // namespace

void InstallTerminationHandler() {
    SetCancelRoutine(CancelJob);
    SetDisposition(OnTerminate);
}

void IgnoreTermination() {
    SetDisposition(SIG_IGN);
}

void HoldTermination() {
    if (g_bHeld) {
        return;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, &g_heldMask);
    g_bHeld = true;
}

void ReleaseTermination() {
    if (g_bHeld) {
        g_bHeld = false;
        sigprocmask(SIG_SETMASK, &g_heldMask, nullptr);
    }
}

}  // namespace ztk
