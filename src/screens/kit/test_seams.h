#pragma once

#include <functional>
#include <utility>

namespace tarvelin {

// A step that would wait for a person (a dialog) or start a process, and that tests replace with a
// stand-in. Every such step of the screens is a Seam declared beside the step itself: calling it runs the
// stand-in when a test has set one, the program's own step otherwise. An empty stand-in restores it.
template <class Signature>
class Seam;

template <class Result, class... Args>
class Seam<Result(Args...)> {
public:
    using Step = std::function<Result(Args...)>;

    explicit Seam(Step own) : own_(std::move(own)) {}

    Result operator()(Args... args) const {
        return stand_in_ ? stand_in_(std::forward<Args>(args)...) : own_(std::forward<Args>(args)...);
    }

    void ReplaceForTests(Step stand_in) { stand_in_ = std::move(stand_in); }

private:
    Step own_;
    Step stand_in_;
};

}  // namespace tarvelin
