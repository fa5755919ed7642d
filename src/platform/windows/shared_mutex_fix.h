#pragma once

// Force-included into every C++ file of the Windows build (see the mingw-w64 toolchain file).
//
// libstdc++ builds std::shared_mutex and std::shared_timed_mutex on pthread_rwlock_t with a
// static initialiser. winpthreads sets such a lock up lazily on its first use, and that set-up
// is not safe when several threads use a fresh lock at once: readers then see writes half
// done and the lock can hang. Without this macro libstdc++ builds both from std::mutex and
// std::condition_variable instead, which are safe from the first use.
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_T
