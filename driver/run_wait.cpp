#include "driver/run_wait.h"

#include "driver/status_line.h"
#include "platform/console.h"
#include "platform/run_lock.h"
#include "platform/threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace driver {

namespace {

// A wait that ends sooner is the ordinary hand-over between two runs started
// together (by a script or a build) and not worth a line in a log; a longer
// one usually means a run left in a pager or stopped, which the user should
// be told about.
constexpr std::chrono::milliseconds NOTICE_DELAY{1000};

// Off a terminal nothing is drawn, so a helper thread writes the notice line
// once the wait has lasted NOTICE_DELAY, while the run itself stays
// blocked in the lock (a wait that costs no processor time and is woken the
// moment the other run ends). The line is written under the mutex that
// ending the wait takes too, so it is either complete before the run goes on
// or never written; nothing the run writes afterwards can cut into it.
class DelayedNotice {
  public:
    explicit DelayedNotice(const std::string& text) : line_(text + "\n")
    {
        // The helper blocks every signal, so that an interruption always
        // reaches the waiting thread, whose blocked lock call then returns
        // and acts on it.
        try {
            helper_ = platform::start_signal_quiet_thread([this] { write_after_delay(); });
        } catch (const std::system_error&) {
            // No thread: the run waits without the notice.
        }
    }
    DelayedNotice(const DelayedNotice&) = delete;
    DelayedNotice& operator=(const DelayedNotice&) = delete;

    // Also on the way out of an interrupted wait.
    ~DelayedNotice()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waited_ = true;
        }
        woken_.notify_one();
        if (helper_.joinable())
            helper_.join();
    }

  private:
    void write_after_delay()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!woken_.wait_for(lock, NOTICE_DELAY, [this] { return waited_; }))
            platform::console_write(line_);
    }

    const std::string line_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool waited_ = false;
    std::thread helper_;
};

} // namespace

void wait_for_other_run()
{
    if (platform::try_lock_run_directory() != platform::RunLock::BUSY)
        return;
    show_status("Waiting for another KORVALE run in this directory");
    {
        std::optional<DelayedNotice> notice;
        if (!platform::console_is_terminal())
            notice.emplace(current_status());
        platform::wait_for_run_directory();
    }
    show_status("");
}

} // namespace driver
