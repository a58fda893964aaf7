/*
 * Runs ThreadAhead's thread: Run starts it with every signal blocked, Loop waits under the lock
 * for room and takes each step outside it, and the destructor stops it through Change before
 * joining.
 */
#include "core/io/read_ahead.h"

#include <pthread.h>
#include <signal.h>

namespace tarvelin {

ThreadAhead::~ThreadAhead() {
    if (!thread_.joinable()) return;
    // Change wakes a thread waiting for room; a thread mid-step sees cancelled_ at its next wait.
    Change([this] { cancelled_ = true; });
    thread_.join();
}

void ThreadAhead::Run(std::function<bool()> room, std::function<bool()> step) {
    thread_ = std::thread([this, room = std::move(room), step = std::move(step)] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        Loop(room, step);
    });
}

void ThreadAhead::Loop(const std::function<bool()>& room, const std::function<bool()>& step) {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return cancelled_ || room(); });
            if (cancelled_) return;
        }
        if (!step()) return;
    }
}

}  // namespace tarvelin
