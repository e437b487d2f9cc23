// Start-up: from exec to the first completed buffer swap, for tolvane and for a minimal GLUT
// program, run in turn so that both see the same machine; medians of the runs. Needs a display.
//
// Usage: startup_bench [--runs=N] [benchmark flags]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "BenchMain.h"

extern char** environ;

namespace {

int runs = 21;

int64_t nowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Milliseconds from the spawn to the first swap, or a negative number when the run failed.
double timeToFirstSwap(const char* program) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back(std::string("LD_PRELOAD=") + FIRST_SWAP_SHIM);
    env.push_back("TOLVANE_FIRST_SWAP_FD=" + std::to_string(fds[1]));
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program), nullptr};

    int64_t start = nowNs();
    pid_t pid;
    int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    int64_t swapped = -1;
    bool got = false;
    if (spawned == 0) {
        // A program that never reaches its swap is stopped rather than waited for.
        pollfd ready{fds[0], POLLIN, 0};
        got =
            poll(&ready, 1, 20000) == 1 && read(fds[0], &swapped, sizeof swapped) == sizeof swapped;
        if (!got) {
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        got = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    close(fds[0]);
    return got ? (swapped - start) / 1e6 : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void startup(benchmark::State& state) {
    std::vector<double> program;
    std::vector<double> minimal;
    for (auto _ : state) {
        // One warm-up run of each fills the page cache and Mesa's shader cache for both alike.
        for (int i = -1; i < runs; ++i) {
            double p = timeToFirstSwap(TOLVANE_PROGRAM);
            double m = timeToFirstSwap(MINIMAL_GLUT);
            if (p < 0 || m < 0) {
                state.SkipWithError("a program did not reach its first swap");
                return;
            }
            if (i >= 0) {
                program.push_back(p);
                minimal.push_back(m);
                state.SetIterationTime((p + m) / 1e3);
            }
        }
    }
    state.counters["runs"] = runs;
    state.counters["tolvane_ms"] = median(program);
    state.counters["minimal_ms"] = median(minimal);
    state.counters["ratio"] = median(program) / median(minimal);
}

}  // namespace

int main(int argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::sscanf(argv[i], "--runs=%d", &runs) == 1) {
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    if (runs < 1) {
        std::fprintf(stderr, "startup_bench: --runs must be at least 1\n");
        return 2;
    }
    benchmark::RegisterBenchmark("startup", startup)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    return runBenchmarks(argc, argv);
}
