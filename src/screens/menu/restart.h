#pragma once

#include "screens/kit/test_seams.h"

namespace tarvelin {

// Starts the program's own executable (the path the system reports for this process) as a new process
// with no arguments, in the same working directory, with this process's environment and standard
// streams, without waiting for it. Throws Glib::SpawnError when it cannot be started.
void StartOwnExecutable();

// The start itself; tests count starts in its place.
Seam<void()>& OwnExecutableStartSeam();

}  // namespace tarvelin
