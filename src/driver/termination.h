// SIGTERM: the handler only records the request; the cancel sequence (form
// feed, flush, releases, exit status 0) runs at the next safe point, never
// inside stdio or the allocator.
#pragma once

namespace ztk {

// From the start of a page until it has ended: a SIGTERM cancels the job.
void InstallTerminationHandler();
// Between pages and during the end of the job: SIGTERM is ignored.
void IgnoreTermination();
// Holds SIGTERM back (pending) until ReleaseTermination.
void HoldTermination();
void ReleaseTermination();
// True once a SIGTERM was received while the handler was installed.
bool TerminationRequested();
// Runs the cancel sequence and exits when a SIGTERM was received; returns otherwise.
void PollTermination();

}  // namespace ztk
