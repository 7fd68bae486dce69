// Helper threads for the stages of a job. A stage that runs in two steps,
// a preparing step that may run ahead and a consuming step that must run in
// order (the halftoning and output of raster lines, the entropy coding of
// JPEG rows), numbers its work in tasks. Helper threads prepare tasks ahead
// into a ring of slots; the stage's own thread consumes them in order and,
// while the task it needs is not ready, prepares later ones itself. The
// threads meet once per task, never inside a task's loops, and live only as
// long as the pipeline: the stage stops it before it returns.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ztk {

// Threads a job may run: ZTK_THREADS from the environment (1 runs everything
// on the job's own thread), else the processors the process may use, at most
// kDefaultThreadLimit. A value that is no number from 1 to kMaxThreads is
// ignored.
inline constexpr int32_t kMaxThreads = 16;
inline constexpr int32_t kDefaultThreadLimit = 4;
int32_t JobThreadCount();

// Starts a helper thread of a stage with a small stack and every signal
// blocked (SIGTERM must reach the job's own thread, which acts on it at a
// safe point). False when the system refuses it; the stage then does the
// work itself.
bool StartHelperThread(pthread_t* pThread, void* (*pMain)(void*), void* pArg);

class TaskPipeline {
public:
    // Prepares task nTask into slot nSlot. nWorker names the thread: 0 the
    // stage's own, 1 .. helpers the helper threads, so each may keep
    // scratch state of its own.
    using PrepareFn = void (*)(void* pOwner, int32_t nWorker, int32_t nTask, int32_t nSlot);

    TaskPipeline() = default;
    TaskPipeline(const TaskPipeline&) = delete;
    TaskPipeline& operator=(const TaskPipeline&) = delete;
    ~TaskPipeline() { Stop(); }

    // Starts up to nHelpers helper threads (fewer when the system refuses
    // them; with none, the stage's thread prepares every task itself).
    // nSlots must exceed the helpers started, so that each can be busy while
    // the stage consumes. Returns the helpers running.
    int32_t Start(int32_t nTasks, int32_t nSlots, int32_t nHelpers, PrepareFn pPrepare, void* pOwner);
    // Waits until task nTask is prepared, preparing later tasks meanwhile,
    // and returns its slot. Tasks are acquired in order, each once.
    int32_t Acquire(int32_t nTask);
    // Task nTask has been consumed: its slot may take a later task.
    void Release(int32_t nTask);
    // Lets the helpers finish the task in hand and joins them. Safe to call
    // again.
    void Stop();

    static constexpr int32_t kMaxSlots = kMaxThreads + 2;

private:
    static void* HelperMain(void* pArg);
    struct HelperArg {
        TaskPipeline* pPipeline;
        int32_t nWorker;
    };
    // Claims the next task while it has a free slot; -1 when there is none
    // to claim now. Called with the lock held.
    int32_t ClaimLocked();
    void Prepare(int32_t nWorker, int32_t nTask);

    std::mutex m_mutex;
    std::condition_variable m_ready;  // a task was prepared
    std::condition_variable m_free;   // a slot was released, or stop
    int32_t m_nTasks = 0;
    int32_t m_nSlots = 0;
    int32_t m_nNextTask = 0;  // the next task to claim
    int32_t m_nConsumed = 0;  // tasks released by the stage
    bool m_bStop = false;
    int32_t m_aSlotTask[kMaxSlots] = {};  // the task prepared in each slot, -1 none
    PrepareFn m_pPrepare = nullptr;
    void* m_pOwner = nullptr;
    pthread_t m_aThread[kMaxThreads] = {};
    HelperArg m_aArg[kMaxThreads] = {};
    int32_t m_nHelpers = 0;
};

}  // namespace ztk
