// A progress that says the run is stopping, as the run's does once an
// interruption is pending, for tests of the helpers that must then give up.
#pragma once

#include "platform/progress.h"

#include <string>

namespace testsupport {

class StoppingProgress final : public platform::Progress {
  public:
    void show_status(const std::string&) override {}
    void poll() override {}
    bool stopping() const override { return true; }
};

} // namespace testsupport
