// Threads of a run besides its main one, and the processors they may use.
#pragma once

#include <sched.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace platform {

// Blocks every signal on the calling thread while it lives, then restores
// the mask it found.
class SignalsBlocked {
  public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

  private:
    sigset_t old_;
};

// Starts body on a new thread that has every signal blocked, so that an
// interruption always reaches the main thread, whose polls and blocking
// calls act on it. Throws what std::thread throws (no thread, no memory).
template <typename Body> std::thread start_signal_quiet_thread(Body&& body)
{
    const SignalsBlocked quiet; // the new thread inherits the mask
    return std::thread(std::forward<Body>(body));
}

// The processors this process may run on; false (and an empty set) when
// they cannot be found.
bool allowed_processors(cpu_set_t& set);

// How many processors this process may run on, as counted once; 0 when
// unknown.
int allowed_processor_count();

} // namespace platform
