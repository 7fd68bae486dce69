/*
 * Runs numbered tasks through a ring in which task n occupies slot n % m_nSlots. Start resets the
 * counters and launches helpers; the helpers and the stage's thread inside Acquire both take task
 * numbers from ClaimLocked, prepare them outside the mutex and record them in m_aSlotTask. Release
 * moves m_nConsumed on, which opens the next slot to claims, and Stop wakes and joins the helpers.
 */
#include "base/task_pipeline.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>

namespace ztk {
namespace {

// The helpers only compute: a small stack is plenty, and keeps the address
// space of a job under a tight limit for its page.
constexpr size_t kHelperStack = size_t{1} << 20;

int32_t AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return std::max(CPU_COUNT(&set), 1);
}

}  // namespace

int32_t JobThreadCount() {
    if (const char* pszValue = std::getenv("ZTK_THREADS"); pszValue != nullptr && *pszValue != '\0') {
        char* pEnd = nullptr;
        const long nValue = std::strtol(pszValue, &pEnd, 10);
        // The whole string must be a number: "2x" leaves pEnd at the x and falls through to the
        // processor count.
        if (*pEnd == '\0' && nValue >= 1 && nValue <= kMaxThreads) {
            return static_cast<int32_t>(nValue);
        }
    }
    return std::min(AvailableProcessors(), kDefaultThreadLimit);
}

bool StartHelperThread(pthread_t* pThread, void* (*pMain)(void*), void* pArg) {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so blocking before pthread_create leaves no moment
    // in which the helper could take a signal.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    const bool bAttr = pthread_attr_init(&attr) == 0;
    if (bAttr) {
        pthread_attr_setstacksize(&attr, kHelperStack);
    }
    const bool bStarted = pthread_create(pThread, bAttr ? &attr : nullptr, pMain, pArg) == 0;
    if (bAttr) {
        pthread_attr_destroy(&attr);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return bStarted;
}

int32_t TaskPipeline::Start(int32_t nTasks, int32_t nSlots, int32_t nHelpers, PrepareFn pPrepare, void* pOwner) {
    // Helpers of an earlier run must be joined first, because the fields below are written without
    // the lock.
    Stop();
    m_nTasks = std::max(nTasks, int32_t{0});
    m_nSlots = std::clamp(nSlots, int32_t{1}, kMaxSlots);
    m_nNextTask = 0;
    m_nConsumed = 0;
    m_bStop = false;
    // Zero is a valid task number, so a zeroed entry would make Acquire(0) return an unprepared
    // slot.
    std::fill(std::begin(m_aSlotTask), std::end(m_aSlotTask), -1);
    m_pPrepare = pPrepare;
    m_pOwner = pOwner;
    nHelpers = std::clamp(nHelpers, int32_t{0}, std::min(kMaxThreads, m_nSlots - 1));

    for (int32_t i = 0; i < nHelpers; ++i) {
        m_aArg[m_nHelpers] = HelperArg{this, m_nHelpers + 1};
        if (!StartHelperThread(&m_aThread[m_nHelpers], HelperMain, &m_aArg[m_nHelpers])) {
            break;  // fewer helpers; the stage's thread does the rest
        }
        ++m_nHelpers;
    }
    return m_nHelpers;
}

int32_t TaskPipeline::ClaimLocked() {
    // With 3 slots and 2 tasks consumed, tasks 2 to 4 may be claimed; task 5 would overwrite slot
    // 2 while task 2 still needs it.
    if (m_bStop || m_nNextTask >= m_nTasks || m_nNextTask >= m_nConsumed + m_nSlots) {
        return -1;
    }
    return m_nNextTask++;
}

void TaskPipeline::Prepare(int32_t nWorker, int32_t nTask) {
    m_pPrepare(m_pOwner, nWorker, nTask, nTask % m_nSlots);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_aSlotTask[nTask % m_nSlots] = nTask;
    }
    m_ready.notify_one();
}

int32_t TaskPipeline::Acquire(int32_t nTask) {
    const int32_t nSlot = nTask % m_nSlots;
    std::unique_lock<std::mutex> lock(m_mutex);
    // The slot may still name an older task: of 3 slots, slot 1 reads 1 until task 4 is ready.
    while (m_aSlotTask[nSlot] != nTask) {
        const int32_t nClaimed = ClaimLocked();
        if (nClaimed >= 0) {
            lock.unlock();
            Prepare(0, nClaimed);
            lock.lock();
        } else {
            m_ready.wait(lock);
        }
    }
    return nSlot;
}

void TaskPipeline::Release(int32_t nTask) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nConsumed = std::max(m_nConsumed, nTask + 1);
    }
    m_free.notify_all();
}

void TaskPipeline::Stop() {
    {
        // Setting the flag under the mutex keeps a helper from missing the wake-up between its
        // test and its wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_free.notify_all();
    for (int32_t i = 0; i < m_nHelpers; ++i) {
        pthread_join(m_aThread[i], nullptr);
    }
    m_nHelpers = 0;
}

void* TaskPipeline::HelperMain(void* pArg) {
    const HelperArg& arg = *static_cast<const HelperArg*>(pArg);
    TaskPipeline& pipeline = *arg.pPipeline;
    std::unique_lock<std::mutex> lock(pipeline.m_mutex);
    while (!pipeline.m_bStop && pipeline.m_nNextTask < pipeline.m_nTasks) {
        const int32_t nClaimed = pipeline.ClaimLocked();
        // The loop condition has ruled out stop and the end of the tasks, so -1 here means a full
        // ring.
        if (nClaimed < 0) {
            pipeline.m_free.wait(lock);
            continue;
        }
        lock.unlock();
        pipeline.Prepare(arg.nWorker, nClaimed);
        lock.lock();
    }
    return nullptr;
}

}  // namespace ztk
