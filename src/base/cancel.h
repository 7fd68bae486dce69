// The termination request the long loops poll. The driver's SIGTERM handler
// raises it and installs the cancel sequence; a stage only polls, at points
// where stopping is safe (after a band, a read piece, a chunk of encoding).
#pragma once

namespace ztk {

using CancelRoutine = void (*)();

// The routine PollTermination runs once a termination was requested; it
// does not return. Null: polling only reports.
void SetCancelRoutine(CancelRoutine pRoutine);
// Called from the signal handler: async-signal-safe.
void RequestTermination();
// True once a termination was requested.
bool TerminationRequested();
// Runs the cancel routine when a termination was requested; returns otherwise.
void PollTermination();

}  // namespace ztk
