/*
 * Swaps the calling thread's signal mask for a scope, and asks the kernel which processors may be
 * used.
 */
#include "platform/threads.h"

#include <pthread.h>

namespace platform {

SignalsBlocked::SignalsBlocked()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
}

SignalsBlocked::~SignalsBlocked()
{
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

bool allowed_processors(cpu_set_t& set)
{
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return true;
    CPU_ZERO(&set);
    return false;
}

int allowed_processor_count()
{
    // Set by the first call and kept, so a later affinity change goes unseen.
    static const int count = [] {
        cpu_set_t set;
        return allowed_processors(set) ? CPU_COUNT(&set) : 0;
    }();
    return count;
}

} // namespace platform
