// While a NoNewThreads lives, the system cannot create a thread (POSIX
// threads): the paths that must say so when a thread cannot be started.
#pragma once

#include <pthread.h>

#include <cstddef>

// Every new thread asks for a stack larger than any address space.
class NoNewThreads {
public:
    NoNewThreads() {
        pthread_getattr_default_np(&old_);
        pthread_attr_t huge;
        pthread_getattr_default_np(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~NoNewThreads() {
        pthread_setattr_default_np(&old_);
        pthread_attr_destroy(&old_);
    }

private:
    pthread_attr_t old_;
};
