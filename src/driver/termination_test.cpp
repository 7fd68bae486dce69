#include "driver/termination.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace ztk {
namespace {

// Each case runs in a child process, where a SIGTERM cannot disturb the tests.

TEST(TerminationDeathTest, SigtermHeldBackBeforeTheHandlerStillCancelsTheJob) {
    EXPECT_EXIT(
        {
            HoldTermination();
            raise(SIGTERM);  // default action, but held back
            InstallTerminationHandler();
            ReleaseTermination();  // delivered to the handler now
            if (!TerminationRequested()) std::exit(3);
            PollTermination();  // the cancel sequence ends the process
            std::exit(4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(TerminationDeathTest, SigtermIsIgnoredBetweenPagesAndOnlyRecordedDuringAPage) {
    EXPECT_EXIT(
        {
            IgnoreTermination();
            raise(SIGTERM);
            if (TerminationRequested()) std::exit(3);
            PollTermination();  // nothing to do
            InstallTerminationHandler();
            raise(SIGTERM);
            std::exit(TerminationRequested() ? 5 : 4);
        },
        testing::ExitedWithCode(5), "");
}

TEST(TerminationDeathTest, ReleaseRestoresTheMaskFoundAtTheHold) {
    EXPECT_EXIT(
        {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            sigprocmask(SIG_BLOCK, &set, nullptr);  // blocked by whoever started us
            HoldTermination();
            ReleaseTermination();
            sigset_t now;
            sigprocmask(SIG_SETMASK, nullptr, &now);
            std::exit(sigismember(&now, SIGTERM) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ztk
