// Peak memory per pellet with 100,000 pellets in flight, fired through the mouse handler and
// stepped once, beside the bytes that the pellet and its list node hold.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <list>

#include "BenchMain.h"
#include "Scene.h"
#include "main.h"

namespace {

// A field of /proc/self/status in bytes: VmRSS is the resident size now, VmHWM its peak.
long statusBytes(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) {
        return -1;
    }
    char line[256];
    long kb = -1;
    size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
            std::sscanf(line + len + 1, "%ld", &kb);
            break;
        }
    }
    std::fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

// What one pellet needs at the least: the value and the list's two links.
constexpr double kNodeBytes = sizeof(Pellet) + 2 * sizeof(void*);

void peakPerPellet(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    double perPellet = 0;
    for (auto _ : state) {
        setUpWorld({});
        long before = statusBytes("VmRSS");
        // The cannon points up from the bottom edge; its pellets stay in flight for a tiny step.
        for (int i = 0; i < n; ++i) {
            mouseFn(0, 0, 0, 0);
        }
        moveAll();
        long peak = statusBytes("VmHWM");
        if (before < 0 || peak < 0) {
            state.SkipWithError("no /proc/self/status");
            return;
        }
        if (thePellets.size() != static_cast<size_t>(n)) {
            state.SkipWithError("a pellet hit or left");
            return;
        }
        perPellet = static_cast<double>(peak - before) / n;
        thePellets.clear();
    }
    state.counters["pellets"] = n;
    state.counters["bytes_per_pellet"] = perPellet;
    state.counters["node_bytes"] = kNodeBytes;
    state.counters["ratio"] = perPellet / kNodeBytes;
}

}  // namespace

// One iteration in a fresh process: the peak must belong to this run alone.
BENCHMARK(peakPerPellet)->Arg(100000)->Iterations(1);

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
