/*
 * Asks for round-robin real-time priority 1 for the calling thread and names it; a refused
 * priority change is ignored.
 */
#include "engine/StreamForwarder.h"

#include <pthread.h>
#include <sched.h>

namespace zem::engine {

void raiseStreamingThread(const char* name)
{
    sched_param parameter{};
    parameter.sched_priority = 1;
    pthread_setschedparam(pthread_self(), SCHED_RR, &parameter);
    pthread_setname_np(pthread_self(), name);
}

}  // namespace zem::engine
