// What the worker thread needs of the host, the few calls that differ between
// POSIX and Windows; the worker's own rules are written once, in worker.cpp.
#ifndef VELM_PLATFORM_HOST_THREAD_H
#define VELM_PLATFORM_HOST_THREAD_H

namespace velm {
namespace platform {
namespace host {

// A lock with a wake-up of the threads that sleep on it.
struct Gate;
// Null when the host gives none.
Gate* NewGate();
void DeleteGate(Gate* gate);
void Enter(Gate* gate);
void Leave(Gate* gate);
// Leaves the gate, sleeps until a WakeAll, and enters it again.
void Await(Gate* gate);
void WakeAll(Gate* gate);

// A thread running main(arg), its signals kept from the host's handlers
// where the host has them. Null when the host gives none.
struct Thread;
Thread* StartThread(void (*main)(void*), void* arg);
// Waits for the thread's end and releases it.
void JoinThread(Thread* thread);

}  // namespace host
}  // namespace platform
}  // namespace velm

#endif
