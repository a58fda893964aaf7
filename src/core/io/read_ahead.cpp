#include "core/io/read_ahead.h"

#include <pthread.h>
#include <signal.h>

namespace tarvelin {

std::thread SignalFreeThread(std::function<void()> work) {
    return std::thread([work = std::move(work)] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        work();
    });
}

void CancelAndJoin(std::mutex& mutex, std::condition_variable& changed, bool& cancelled,
                   std::thread& thread) {
    {
        const std::lock_guard lock(mutex);
        cancelled = true;
    }
    changed.notify_all();
    thread.join();
}

}  // namespace tarvelin
