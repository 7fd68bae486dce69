// SIGTERM: the handler only records the request; the cancel sequence (form
// feed, flush, releases, exit status 0) runs at the next safe point, never
// inside stdio or the allocator.
#pragma once

#include "base/cancel.h"

namespace ztk {

// From the start of a page until it has ended: a SIGTERM cancels the job.
void InstallTerminationHandler();
// Between pages and during the end of the job: SIGTERM is ignored.
void IgnoreTermination();
// Holds SIGTERM back (pending) until ReleaseTermination.
void HoldTermination();
void ReleaseTermination();

}  // namespace ztk
