// Thread creation with the program's failure message.
#pragma once

#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "common/failure.h"

// The thread gets decayed copies of the arguments, so whatever a passed pointer refers to must
// outlive it, and the caller must join or detach the returned thread.
template <typename Body, typename... Args>
std::thread start_thread_or_die(Body&& body, Args&&... args) {
  try {
    return std::thread(std::forward<Body>(body), std::forward<Args>(args)...);
  } catch (const std::system_error&) {
    lock_for_exit();
    std::fputs("ERROR :  cant create thread\n", stderr);
    std::fputs("please use mono-threaded sarn\n", stderr);
    exit_locked(1);
  }
}
