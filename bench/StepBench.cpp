// The simulation step, moveAll, over the pellet list, beside a loop that does the same work for
// the ball and each pellet over a contiguous array, with no list and no calls.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "BenchMain.h"
#include "Scene.h"
#include "main.h"

namespace {

// Times moveAll over the program's list against referenceStep over a vector, with pellets that all
// stay in flight, all hit the ball or all leave the canvas. refBall and refPellets copy the
// program's objects into flat structs, so both sides start from the same numbers; setUpWorld must
// run before refBall reads theBall. After the steps each benchmark checks how many pellets remain,
// and a wrong count becomes an error that makes runBenchmarks fail.
struct RefPellet {
    double cx, cy, r, vx, vy;
};

struct RefBall {
    double r, cx, cy, angle, vx, vy, spin, minVx, minVy, maxVx, maxVy;
};

RefBall refBall(const Ball& b) {
    // The values are matched by position, so their order must follow the fields of RefBall.
    return RefBall{b.radius,        b.center.x,      b.center.y,        b.angle,
                   b.velocity.x,    b.velocity.y,    b.angularVelocity, b.minVelocity.x,
                   b.minVelocity.y, b.maxVelocity.x, b.maxVelocity.y};
}

std::vector<RefPellet> refPellets(const std::vector<Pellet>& pellets) {
    std::vector<RefPellet> out;
    out.reserve(pellets.size());
    for (const Pellet& p : pellets) {
        out.push_back({p.center.x, p.center.y, p.radius, p.velocity.x, p.velocity.y});
    }
    return out;
}

// Limits each velocity component on its own, not the speed as a whole.
inline void clamp(RefBall& b) {
    if (b.vx < b.minVx) {
        b.vx = b.minVx;
    } else if (b.vx > b.maxVx) {
        b.vx = b.maxVx;
    }
    if (b.vy < b.minVy) {
        b.vy = b.minVy;
    } else if (b.vy > b.maxVy) {
        b.vy = b.maxVy;
    }
}

// Handles one wall: p and vn are the ball's position and velocity across it and refer to fields of
// b, while vt is the velocity along it. With r = 0.1, p = 0.08, vn = -0.4 and vt = 0.2 at the left
// wall, p becomes 0.1, vn 0.3 and the spin 0.25 * 0.2 / 0.1 = 0.5.
inline void bounce(RefBall& b, double& p, double& vn, double vt, bool low, bool xAxis,
                   double wall) {
    // Testing the direction as well keeps a ball that already moves away from being turned back
    // into the wall.
    if (low ? (p - b.r < wall && vn < 0) : (p + b.r > wall && vn > 0)) {
        p = low ? wall + b.r : wall - b.r;
        vn = -0.75 * vn;
        double spin = 0.25 * vt / b.r;
        // Positive at the left and top walls, negative at the right and bottom ones.
        b.spin = xAxis == low ? spin : -spin;
    }
    clamp(b);
}

// One step of the same rules, the pellets moved, tested and compacted in a single pass.
inline void referenceStep(std::vector<RefPellet>& ps, RefBall& b, double dt, double w, double h) {
    b.vy += -0.1 * dt;
    clamp(b);
    b.cx += b.vx * dt;
    b.cy += b.vy * dt;
    b.angle += dt * b.spin;
    // The order matters in a corner: the later wall overwrites the spin, computed from a velocity
    // the earlier one has already reversed.
    bounce(b, b.cx, b.vx, b.vy, true, true, 0.0);
    bounce(b, b.cx, b.vx, b.vy, false, true, w);
    bounce(b, b.cy, b.vy, b.vx, true, false, 0.0);
    bounce(b, b.cy, b.vy, b.vx, false, false, h);

    // kept never runs ahead of i, so survivors can be moved down in place without overwriting an
    // unread pellet, and their order holds.
    size_t kept = 0;
    size_t n = ps.size();
    for (size_t i = 0; i < n; ++i) {
        RefPellet p = ps[i];
        p.cx += p.vx * dt;
        p.cy += p.vy * dt;
        double dx = b.cx - p.cx;
        double dy = b.cy - p.cy;
        bool gone;
        // Only a true overlap counts; surfaces that just touch do not.
        if (std::sqrt(dx * dx + dy * dy) - p.r - b.r < 0) {
            double dd = dx * dx + dy * dy;
            // The ball gains a fifth of the pellet's velocity along the line of centres. With d =
            // (0.05, 0) and v = (0.5, 0.3), c is -10, so b.vx grows by 0.2 * 0.5 = 0.1.
            double c = -(p.vx * dx + p.vy * dy) / dd;  // along -d
            b.vx += 0.2 * (-dx * c);
            b.vy += 0.2 * (-dy * c);
            double k = (p.vx * dx + p.vy * dy) / dd;
            // What remains is the velocity across that line, here (0, 0.3), and the spin changes
            // by 10 * (0 - 0.3 * 0.05) = -0.15.
            double ox = p.vx - dx * k;
            double oy = p.vy - dy * k;
            b.spin += 10 * (ox * dy - oy * dx);
            // Clamping after each hit, not once at the end, makes the result depend on the order
            // of the pellets.
            clamp(b);
            gone = true;
        } else {
            gone = p.cx <= 0 || p.cx >= w || p.cy <= 0 || p.cy >= h;
        }
        // The write is unconditional; a pellet that is gone does not advance kept, so the next one
        // overwrites its slot or resize cuts it off.
        ps[kept] = p;
        kept += !gone;
    }
    ps.resize(kept);
}

void perPellet(benchmark::State& state, int n) {
    state.counters["pellets"] = n;
    // The inverted rate is time / (n * iterations): 1000 pellets over 2000 iterations in 10 ms
    // give 5 ns.
    state.counters["per_pellet"] = benchmark::Counter(
        n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- Pellets in flight: none hits, none leaves --------------------------------------------------

void stepList(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    setUpWorld(pelletsInFlight(n));
    for (auto _ : state) {
        moveAll();
    }
    if (thePellets.size() != static_cast<size_t>(n)) {
        state.SkipWithError("a pellet hit or left during the measurement");
    }
    perPellet(state, n);
}

void stepArray(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    setUpWorld({});
    std::vector<RefPellet> ps = refPellets(pelletsInFlight(n));
    RefBall b = refBall(theBall);
    for (auto _ : state) {
        // At speed 0.5 a pellet moves 5e-10 a step, so the 0.03 to the nearest edge would take 60
        // million steps.
        referenceStep(ps, b, kTinyStep, canvasWidth, canvasHeight);
        // Makes the compiler assume the pellets in memory are read, so it cannot drop a step's
        // writes.
        benchmark::ClobberMemory();
    }
    if (ps.size() != static_cast<size_t>(n)) {
        state.SkipWithError("a pellet hit or left during the measurement");
    }
    perPellet(state, n);
}

// ---- Every pellet goes in one step: the world is laid anew outside the timing ------------------

template <std::vector<Pellet> (*place)(int)>
void goneList(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    std::vector<Pellet> pellets = place(n);
    bool allGone = true;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous step emptied the list, so every iteration needs its pellets back.
        setUpWorld(pellets);
        state.ResumeTiming();
        moveAll();
        allGone = allGone && thePellets.empty();
    }
    if (!allGone) {
        state.SkipWithError("a pellet stayed");
    }
    perPellet(state, n);
}

template <std::vector<Pellet> (*place)(int)>
void goneArray(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    setUpWorld({});
    std::vector<RefPellet> pellets = refPellets(place(n));
    RefBall start = refBall(theBall);
    std::vector<RefPellet> ps;
    // With room reserved, refilling ps in the loop needs no allocation.
    ps.reserve(pellets.size());
    bool allGone = true;
    for (auto _ : state) {
        state.PauseTiming();
        ps.assign(pellets.begin(), pellets.end());
        // Hits change the ball's velocity and spin, so each iteration starts from a fresh copy.
        RefBall b = start;
        state.ResumeTiming();
        referenceStep(ps, b, kTinyStep, canvasWidth, canvasHeight);
        // b dies with the iteration; without this its updates could be optimised away.
        benchmark::DoNotOptimize(b);
        allGone = allGone && ps.empty();
    }
    if (!allGone) {
        state.SkipWithError("a pellet stayed");
    }
    perPellet(state, n);
}

// Each list run beside its array run, so that both see the same machine.
void registerAll() {
    for (int n : {100, 1000, 10000, 100000}) {
        benchmark::RegisterBenchmark("step/list", stepList)->Arg(n);
        benchmark::RegisterBenchmark("step/array", stepArray)->Arg(n);
    }
    for (int n : {10000, 100000}) {
        benchmark::RegisterBenchmark("hit/list", goneList<pelletsHitting>)->Arg(n);
        benchmark::RegisterBenchmark("hit/array", goneArray<pelletsHitting>)->Arg(n);
    }
    for (int n : {10000, 100000}) {
        benchmark::RegisterBenchmark("edge/list", goneList<pelletsLeaving>)->Arg(n);
        benchmark::RegisterBenchmark("edge/array", goneArray<pelletsLeaving>)->Arg(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    return runBenchmarks(argc, argv);
}
