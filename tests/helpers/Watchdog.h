#pragma once

// Ends the test process when it is not destroyed in time: a call that never returns (two threads waiting for each
// other, or one thread for itself) then fails the run with a message instead of hanging it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace testing_support {

class Watchdog {
public:
    Watchdog(const char* what, std::chrono::seconds limit)
        : thread([this, what, limit] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!disarmed.wait_for(lock, limit, [this] { return done; })) {
                std::fprintf(stderr,
                             "watchdog: %s did not finish within %d s: the host and the plug-in wait for "
                             "each other\n",
                             what, static_cast<int>(limit.count()));
                std::fflush(stderr);
                std::_Exit(EXIT_FAILURE);
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        disarmed.notify_all();
        thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex;
    std::condition_variable disarmed;
    bool done = false;
    std::thread thread; // last: starts once the members it reads exist
};

} // namespace testing_support
