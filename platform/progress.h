// What a stage of a run tells the one who runs it while it works.
//
// The stages show their steps on the status line and let a pending
// interruption be acted on at fixed points; both go through this interface,
// which the caller implements and hands down, so that no stage needs to know
// who draws the status line, or on which thread it runs.
#pragma once

#include "platform/interrupt.h"

#include <string>

namespace platform {

class Progress {
  public:
    // The status line's text; "" clears it.
    virtual void show_status(const std::string& text) = 0;
    // Called on every KEYBOARD_POLL_LINES-th line a stage reads. May end the
    // run or throw; the caller decides.
    virtual void poll() = 0;
    // Called on every SEARCH_POLL_STEPS-th step of the comparison's search.
    virtual void search_poll() { poll(); }

  protected:
    ~Progress() = default;
};

// Shows nothing; a poll acts on a pending interruption through poll_break.
// For running a stage by itself, as the tests and tools do.
class QuietProgress final : public Progress {
  public:
    void show_status(const std::string&) override {}
    void poll() override { poll_break(); }
};

// One QuietProgress for the whole process.
Progress& quiet_progress();

} // namespace platform
