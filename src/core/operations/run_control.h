#pragma once

#include <cstdint>

#include "core/io/chunk_loop.h"

namespace tarvelin {

// What a front end gives a long run: whether the user asked it to stop, and where to report how far it
// got. Both are asked before every chunk, on the thread doing the run, which need not be the thread that
// made the control; an implementation hands them over through atomics or signal-safe flags. The stop is
// also asked whenever a signal interrupts one of the run's reads or writes (a write held by a reader that
// stopped reading). Nothing else tells a run to stop.
class RunControl {
public:
    virtual ~RunControl() = default;

    // True once the user (Stop, a signal) asked the run to end before its next chunk.
    virtual bool StopRequested() = 0;

    // The bytes of the current pass done so far: a pass reports from 0 up to its size.
    virtual void BytesDone(std::uint64_t done) = 0;
};

// The chunk loop's step for a pass driven by `control`: reports the bytes done, then asks whether to go
// on; a read or write the pass makes that a signal interrupts asks whether to stop.
inline BeforeChunk StepOf(RunControl& control) {
    return BeforeChunk(
        [&control](std::uint64_t done) {
            control.BytesDone(done);
            return !control.StopRequested();
        },
        [&control] { return control.StopRequested(); });
}

}  // namespace tarvelin
