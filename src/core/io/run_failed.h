#pragma once

#include <stdexcept>
#include <string>

namespace tarvelin {

// A run that could not go on: a read or write the system refused, a key that cannot serve, a source that
// is not a regular file. The message is the system's own text where there is one.
class RunFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user pressed Stop; the destination keeps what was written before.
class RunStopped : public RunFailed {
public:
    RunStopped() : RunFailed("stopped") {}
};

}  // namespace tarvelin
