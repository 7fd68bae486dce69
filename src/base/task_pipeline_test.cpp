/*
 * Drives TaskPipeline with real threads and checks what the consumer sees. Work serves as the
 * owner: its Prepare callback fills a slot with numbers derived from the task and notes which
 * worker ran. The tests then read the slots between Acquire and Release, stop a run early, and
 * vary ZTK_THREADS to check how JobThreadCount parses it.
 */
#include "base/task_pipeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ztk {
namespace {

// Each task writes a run of values derived from its number into its slot;
// the consumer checks them in task order and adds them up.
struct Work {
    static constexpr int32_t kValues = 512;
    std::vector<std::vector<int64_t>> aSlot;
    std::vector<int32_t> aPreparedBy;  // by task: the worker that prepared it

    static void Prepare(void* pOwner, int32_t nWorker, int32_t nTask, int32_t nSlot) {
        Work& work = *static_cast<Work*>(pOwner);
        std::vector<int64_t>& slot = work.aSlot[static_cast<size_t>(nSlot)];
        for (int32_t i = 0; i < kValues; ++i) {
            slot[static_cast<size_t>(i)] = int64_t{nTask} * 1000 + i;
        }
        // Workers write this without a lock because each task is claimed once and has an element
        // of its own.
        work.aPreparedBy[static_cast<size_t>(nTask)] = nWorker;
    }
};

TEST(TaskPipelineTest, TasksArriveInOrderWithTheirOwnContentWhateverTheHelpers) {
    for (int32_t nHelpers : {0, 1, 3}) {
        // One slot more than the helpers is the tightest ring that keeps them all; with no helpers
        // it is a single slot, prepared and consumed in turn.
        for (int32_t nSlots : {nHelpers + 1, nHelpers + 3}) {
            SCOPED_TRACE(std::to_string(nHelpers) + " helpers, " + std::to_string(nSlots) + " slots");
            constexpr int32_t kTasks = 200;
            Work work;
            work.aSlot.assign(static_cast<size_t>(nSlots), std::vector<int64_t>(Work::kValues));
            work.aPreparedBy.assign(kTasks, -1);
            TaskPipeline pipeline;
            const int32_t nStarted = pipeline.Start(kTasks, nSlots, nHelpers, Work::Prepare, &work);
            EXPECT_EQ(nStarted, std::min(nHelpers, nSlots - 1));
            for (int32_t t = 0; t < kTasks; ++t) {
                const int32_t nSlot = pipeline.Acquire(t);
                ASSERT_EQ(nSlot, t % nSlots);
                const std::vector<int64_t>& slot = work.aSlot[static_cast<size_t>(nSlot)];
                for (int32_t i = 0; i < Work::kValues; i += 97) {
                    // Task 3 must show 3097 at index 97; a slot overwritten too early would show
                    // another task's thousands.
                    ASSERT_EQ(slot[static_cast<size_t>(i)], int64_t{t} * 1000 + i) << "task " << t;
                }
                pipeline.Release(t);
            }
            pipeline.Stop();
            for (int32_t nBy : work.aPreparedBy) {
                // A remaining -1 would mean that a task was never prepared.
                EXPECT_GE(nBy, 0);
                EXPECT_LE(nBy, nStarted);
            }
        }
    }
}

// A stage that gives up half way (the page cannot be finished) stops the
// helpers with tasks unclaimed and slots full; stopping twice is harmless.
TEST(TaskPipelineTest, StoppingBeforeTheLastTaskJoinsTheHelpers) {
    Work work;
    work.aSlot.assign(3, std::vector<int64_t>(Work::kValues));
    work.aPreparedBy.assign(1000, -1);
    TaskPipeline pipeline;
    pipeline.Start(1000, 3, 2, Work::Prepare, &work);
    for (int32_t t = 0; t < 5; ++t) {
        pipeline.Acquire(t);
        pipeline.Release(t);
    }
    pipeline.Stop();
    pipeline.Stop();
    // Five releases and three slots let claims reach task 7 at most, so the last task cannot have
    // been prepared.
    EXPECT_EQ(work.aPreparedBy[999], -1);
}

TEST(TaskPipelineTest, ThreadCountComesFromTheEnvironmentWithinItsRange) {
    const char* pszOld = std::getenv("ZTK_THREADS");
    // The text is copied because later setenv calls may invalidate what getenv returned.
    const std::string old = pszOld != nullptr ? pszOld : "";
    unsetenv("ZTK_THREADS");
    // The default depends on the machine, so the rejected values below are compared with this
    // result, not with a fixed number.
    const int32_t nDefault = JobThreadCount();
    EXPECT_GE(nDefault, 1);
    EXPECT_LE(nDefault, kDefaultThreadLimit);
    const struct {
        const char* pszValue;
        int32_t nExpected;
    } cases[] = {{"1", 1}, {"3", 3}, {"16", 16}, {"17", nDefault}, {"0", nDefault},
                 {"-2", nDefault}, {"2x", nDefault}, {"", nDefault}};
    for (const auto& c : cases) {
        setenv("ZTK_THREADS", c.pszValue, 1);
        EXPECT_EQ(JobThreadCount(), c.nExpected) << "'" << c.pszValue << "'";
    }
    // An unset variable and an empty one both give an empty copy; the pointer tells them apart.
    if (pszOld != nullptr) {
        setenv("ZTK_THREADS", old.c_str(), 1);
    } else {
        unsetenv("ZTK_THREADS");
    }
}

}  // namespace
}  // namespace ztk
