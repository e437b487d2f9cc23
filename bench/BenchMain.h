#ifndef TOLVANE_BENCH_BENCHMAIN_H
#define TOLVANE_BENCH_BENCHMAIN_H

#include <benchmark/benchmark.h>

#include <cstdio>

// Runs the registered benchmarks and fails, unlike the library's own main, when one of them
// reported an error: a smoke run must not pass over a benchmark that measured the wrong thing.
inline int runBenchmarks(int argc, char** argv) {
    class Reporter : public benchmark::ConsoleReporter {
    public:
        Reporter() : ConsoleReporter(OO_Tabular) {}
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const Run& run : runs) {
                if (run.error_occurred) {
                    ++errors;
                    std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(),
                                 run.error_message.c_str());
                }
            }
            ConsoleReporter::ReportRuns(runs);
        }
        int errors = 0;
    };
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    Reporter reporter;
    size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return ran == 0 || reporter.errors > 0 ? 1 : 0;
}

#endif
