// The worker thread of platform.h: its jobs in order, at most kWorkerJobs in
// hand, on the host's thread and gate (host_thread.h).
#include <new>

#include "platform/host_thread.h"
#include "platform/platform.h"

namespace velm {
namespace platform {

struct Worker {
  WorkerJob job = nullptr;
  void* arg = nullptr;
  host::Gate* gate = nullptr;
  host::Thread* thread = nullptr;
  // The jobs in hand, oldest at `first`; the oldest stays counted until it
  // is done, so a Post that finds no room waits for it.
  const void* jobs[kWorkerJobs] = {};
  int first = 0;
  int count = 0;
  bool stop = false;
};

namespace {

void WorkerMain(void* p) {
  Worker* w = static_cast<Worker*>(p);
  host::Enter(w->gate);
  for (;;) {
    while (w->count == 0 && !w->stop) host::Await(w->gate);
    if (w->count == 0) break;  // stopped, nothing left to do
    const void* next = w->jobs[w->first];
    host::Leave(w->gate);
    w->job(w->arg, next);
    host::Enter(w->gate);
    w->first = (w->first + 1) % kWorkerJobs;
    --w->count;
    host::WakeAll(w->gate);
  }
  host::Leave(w->gate);
}

// Returns with no more than `most` jobs in hand, inside the gate.
void EnterWithRoom(Worker* w, int most) {
  host::Enter(w->gate);
  while (w->count > most) host::Await(w->gate);
}

}  // namespace

Worker* StartWorker(WorkerJob job, void* arg) {
  Worker* w = new (std::nothrow) Worker;
  if (w == nullptr) return nullptr;
  w->job = job;
  w->arg = arg;
  w->gate = host::NewGate();
  if (w->gate != nullptr) w->thread = host::StartThread(WorkerMain, w);
  if (w->thread == nullptr) {
    host::DeleteGate(w->gate);
    delete w;
    return nullptr;
  }
  return w;
}

void PostWork(Worker* w, const void* job) {
  EnterWithRoom(w, kWorkerJobs - 1);
  w->jobs[(w->first + w->count) % kWorkerJobs] = job;
  ++w->count;
  host::WakeAll(w->gate);
  host::Leave(w->gate);
}

void WaitWorker(Worker* w) {
  EnterWithRoom(w, 0);
  host::Leave(w->gate);
}

void StopWorker(Worker* w) {
  if (w == nullptr) return;
  EnterWithRoom(w, 0);
  w->stop = true;
  host::WakeAll(w->gate);
  host::Leave(w->gate);
  host::JoinThread(w->thread);
  host::DeleteGate(w->gate);
  delete w;
}

}  // namespace platform
}  // namespace velm
