#pragma once

#include <string>

namespace tarvelin::cli {

// SIGINT, SIGTERM and SIGHUP only raise a flag, which every run asks through its run control (Progress)
// before its next chunk and whenever one of its reads or writes is interrupted, like the screens' Stop:
// the destination keeps an exact start of the result. Waits for a password or a key end on them too (see
// StopSignalDescriptor).
void InstallStopSignals();

// The signal that asked to stop, or 0.
int StopSignal();

// A descriptor that turns readable once a stop signal came (-1 when it could not be made): a wait that
// polls it beside what it waits for ends on a signal whenever the signal came.
int StopSignalDescriptor();

// Throws the outcome of a stopped run (status 128 + the signal: 130, 143, 129), saying what `what` is left
// holding.
[[noreturn]] void ThrowStopped(const std::string& what);

}  // namespace tarvelin::cli
