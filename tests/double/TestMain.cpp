// The unit tests' entry. A test whose code reaches exit() would end the process before GoogleTest
// reports it, and with status 0 CTest would count that as a pass; here it fails instead.
// Death tests (EXPECT_EXIT) are meant to exit, in a child process, and are left alone.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

bool testsFinished = false;
long mainProcess = 0;

void failUnlessFinished() {
    // A death test's forked child shares this handler; only the process that ran main judges.
    if (!testsFinished && getpid() == mainProcess) {
        std::fputs("test process exited before its tests finished\n", stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A death test run in a process of its own is started with this flag.
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i) {
        deathTestChild =
            deathTestChild || std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0;
    }
    testing::InitGoogleTest(&argc, argv);
    if (!deathTestChild) {
        mainProcess = getpid();
        std::atexit(failUnlessFinished);
    }
    int status = RUN_ALL_TESTS();
    testsFinished = true;
    return status;
}
