/*
 * Keeps the termination flag and the cancel routine: a request only sets the flag, and the routine
 * runs later, from a PollTermination call.
 */
#include "base/cancel.h"

#include <signal.h>

namespace ztk {
namespace {

volatile sig_atomic_t g_bTerminate = 0;
CancelRoutine g_pCancelRoutine = nullptr;

}  // namespace

void SetCancelRoutine(CancelRoutine pRoutine) {
    g_pCancelRoutine = pRoutine;
}

void RequestTermination() {
    g_bTerminate = 1;
}

bool TerminationRequested() {
    return g_bTerminate != 0;
}

void PollTermination() {
    if (g_bTerminate != 0 && g_pCancelRoutine != nullptr) {
        g_pCancelRoutine();
    }
}

}  // namespace ztk
