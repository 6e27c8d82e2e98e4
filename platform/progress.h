// What a stage of a run tells the one who runs it while it works.
//
// The stages show their steps on the status line and let a pending
// interruption be acted on at fixed points; both go through this interface,
// which the caller implements and hands down, so that no stage needs to know
// who draws the status line, or on which thread it runs.
#pragma once

#include "platform/interrupt.h"

#include <atomic>
#include <string>
#include <vector>

namespace platform {

class Progress {
  public:
    // The status line's text; "" clears it.
    virtual void show_status(const std::string& text) = 0;
    // Called on every LINES_PER_POLL-th line a stage reads. May end the
    // run or throw; the caller decides.
    virtual void poll() = 0;
    // Called on every SEARCH_POLL_STEPS-th step of the comparison's search.
    virtual void search_poll() { poll(); }
    // Whether the stage is to stop at its next poll: the helper threads of
    // a stage ask this of their caller's progress, and give up their work
    // when it says so. May be called from any thread.
    virtual bool stopping() const = 0;

  protected:
    ~Progress() = default;
};

// Shows nothing; a poll acts on a pending interruption through poll_break.
// For running a stage by itself, as the tests and tools do.
class QuietProgress final : public Progress {
  public:
    void show_status(const std::string&) override {}
    void poll() override { poll_break(); }
    bool stopping() const override { return break_pending(); }
};

// One QuietProgress for the whole process.
Progress& quiet_progress();

// The progress of work done on a helper thread for a stage. It draws
// nothing: the texts it is shown are kept, in order, for the thread that
// takes the work over to show in their place. At a poll it gives up the
// work (throws GivenUp) once the work was cancelled or its parent, the
// progress of the thread that handed the work out, says the run is
// stopping; that thread then acts on the stop at its own poll.
class HelperProgress final : public Progress {
  public:
    struct GivenUp {};
    explicit HelperProgress(const Progress& parent) : parent_(parent) {}
    void show_status(const std::string& text) override { statuses.push_back(text); }
    void poll() override
    {
        if (stopping())
            throw GivenUp{};
    }
    bool stopping() const override
    {
        return cancelled_.load(std::memory_order_relaxed) || parent_.stopping();
    }
    // From any thread: the work is no longer wanted.
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }

    std::vector<std::string> statuses;

  private:
    const Progress& parent_;
    std::atomic<bool> cancelled_{false};
};

} // namespace platform
