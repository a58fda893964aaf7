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

// Reading ahead on a thread, whatever is read: the thread (which takes no signals: they go to the threads
// that handle the chunks, whose blocked writes and waits they must interrupt), the lock it shares with its
// owner, the wake-up for either side, and the stop. The thread waits until `room`, asked under the lock,
// lets it go on, then takes a `step` outside the lock, which publishes what it read through Change; it
// ends after a step that was the last, or when its owner goes away.
class ThreadAhead {
public:
    ThreadAhead() = default;
    // Stops the thread after the step it is taking, if any.
    ~ThreadAhead();

    ThreadAhead(const ThreadAhead&) = delete;
    ThreadAhead& operator=(const ThreadAhead&) = delete;

    // Starts the thread. `step` returns false once it was the last.
    void Run(std::function<bool()> room, std::function<bool()> step);
    bool Running() const { return thread_.joinable(); }

    // Runs `change` under the lock, then wakes the other side: the only way either side changes what
    // the other waits for.
    template <typename F>
    decltype(auto) Change(F&& change) {
        struct Wake {
            std::condition_variable& changed;
            ~Wake() { changed.notify_all(); }
        } wake{changed_};
        const std::lock_guard lock(mutex_);
        return change();
    }

    // Runs `look` under the lock, waking no one.
    template <typename F>
    decltype(auto) Look(F&& look) const {
        const std::lock_guard lock(mutex_);
        return look();
    }

    // For a wait of the owner's: the lock, and what a Change wakes.
    std::mutex& Mutex() { return mutex_; }
    std::condition_variable& Changed() { return changed_; }

private:
    void Loop(const std::function<bool()>& room, const std::function<bool()>& step);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
    std::thread thread_;
};

// Items 0, 1, 2, ... filled in order on a thread ahead, at most kDepth ahead of the caller, who takes them
// in the same order and gives each back when done with it. Item n lives in place n % kDepth, so whatever
// the caller keeps beside an item (a buffer) can be indexed the same way.
template <typename Item, std::size_t kDepth>
class AheadOnThread {
public:
    // Fills `item` as item `n`; returns false once it was the last (an error kept in it makes it the last).
    using Fill = std::function<bool(std::uint64_t n, Item& item)>;

    // `started` false: the thread is there, but fills nothing before Start; the caller then has all it
    // needs in hand, the thread included, before it acts on anything.
    explicit AheadOnThread(Fill fill, bool started = true) : fill_(std::move(fill)), started_(started) {
        thread_.Run([this] { return started_ && filled_ - released_ < kDepth; },
                    [this] {
                        // Only this thread counts the items filled. Outside the lock: the caller holds
                        // only items before this one, never its place.
                        const std::uint64_t n = filled_;
                        const bool more = fill_(n, items_[n % kDepth]);
                        thread_.Change([this] { ++filled_; });
                        return more;
                    });
    }

    AheadOnThread(const AheadOnThread&) = delete;
    AheadOnThread& operator=(const AheadOnThread&) = delete;

    void Start() {
        thread_.Change([this] { started_ = true; });
    }

    // Waits for the next item not given back; it stays the caller's until Release.
    Item& Next() {
        std::unique_lock lock(thread_.Mutex());
        thread_.Changed().wait(lock, [this] { return filled_ > released_; });
        return items_[released_ % kDepth];
    }

    // Gives the item Next returned back: its place may be filled again.
    void Release() {
        thread_.Change([this] { ++released_; });
    }

private:
    const Fill fill_;
    std::array<Item, kDepth> items_{};
    std::uint64_t filled_ = 0;
    std::uint64_t released_ = 0;
    bool started_;
    // Last: it stops before what it fills goes.
    ThreadAhead thread_;
};

}  // namespace tarvelin
