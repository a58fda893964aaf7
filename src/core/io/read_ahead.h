#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace tarvelin {

// Starts `work` on a thread that takes no signals: they go to the threads that handle the chunks, whose
// blocked writes and waits they must interrupt.
std::thread SignalFreeThread(std::function<void()> work);

// Sets `cancelled` under `mutex`, wakes whoever waits on `changed`, and waits for `thread` to end: how
// the owner of such a thread stops it.
void CancelAndJoin(std::mutex& mutex, std::condition_variable& changed, bool& cancelled, std::thread& thread);

// Reading ahead on a thread: items 0, 1, 2, ... are filled in order on a thread of its own (which takes
// no signals), at most kDepth ahead of the caller, who takes them in the same order and gives each back
// when done with it. Item n lives in place n % kDepth, so whatever the caller keeps beside an item (a
// buffer) can be indexed the same way.
template <typename Item, std::size_t kDepth>
class AheadOnThread {
public:
    // Fills `item` as item `n`; returns false once it was the last (an error kept in it makes it the last).
    using Fill = std::function<bool(std::uint64_t n, Item& item)>;

    // `started` false: the thread is there, but fills nothing before Start; the caller then has all it
    // needs in hand, the thread included, before it acts on anything.
    explicit AheadOnThread(Fill fill, bool started = true) : fill_(std::move(fill)), started_(started) {
        thread_ = SignalFreeThread([this] { Run(); });
    }

    // Stops the thread after the item it is filling, if any.
    ~AheadOnThread() { CancelAndJoin(mutex_, changed_, cancelled_, thread_); }

    AheadOnThread(const AheadOnThread&) = delete;
    AheadOnThread& operator=(const AheadOnThread&) = delete;

    void Start() {
        {
            const std::lock_guard lock(mutex_);
            started_ = true;
        }
        changed_.notify_all();
    }

    // Waits for the next item not given back; it stays the caller's until Release.
    Item& Next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return filled_ > released_; });
        return items_[released_ % kDepth];
    }

    // Gives the item Next returned back: its place may be filled again.
    void Release() {
        {
            const std::lock_guard lock(mutex_);
            ++released_;
        }
        changed_.notify_all();
    }

private:
    void Run() {
        for (std::uint64_t n = 0;; ++n) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return cancelled_ || (started_ && n - released_ < kDepth); });
                if (cancelled_) return;
            }
            // Outside the lock: the caller holds only items before this one, never its place.
            const bool more = fill_(n, items_[n % kDepth]);
            {
                const std::lock_guard lock(mutex_);
                ++filled_;
            }
            changed_.notify_all();
            if (!more) return;
        }
    }

    const Fill fill_;
    std::array<Item, kDepth> items_{};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t filled_ = 0;
    std::uint64_t released_ = 0;
    bool started_;
    bool cancelled_ = false;
    std::thread thread_;
};

}  // namespace tarvelin
