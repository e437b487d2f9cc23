// One frame, drawAll followed by glFinish, in a real 800 x 600 GLUT window, beside a replay of
// the same calls from a flat array recorded beforehand by frame_record. Needs a display.

#include <GL/freeglut.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "BenchMain.h"
#include "GLStream.h"
#include "Scene.h"
#include "main.h"

namespace {

// main opens the window, has readFrames run frame_record as a child process for these pellet
// counts, then registers a program and a replay benchmark for each frame read back. Both sides lay
// the same world and end each iteration with glFinish, so their times differ by what drawAll does
// beyond issuing its calls. The registered benchmarks keep pointers into the global frames vector,
// so it must be full before the first registration and must not grow afterwards.
const int kCounts[] = {0, 100, 1000, 10000};

std::vector<GLFrame> frames;
// Both stay zero until the first reshape callback, which is what openWindow waits for.
int reshapedWidth = 0;
int reshapedHeight = 0;

// Runs the recorder with the counts as arguments, "0 100 1000 10000", and reads its binary output
// through a pipe.
bool readFrames() {
    std::string command = FRAME_RECORD;
    for (int n : kCounts) {
        command += " " + std::to_string(n);
    }
    std::FILE* in = popen(command.c_str(), "r");
    if (in == nullptr) {
        return false;
    }
    uint32_t header[2];
    // Headers and calls arrive as raw structs, so both programs must be built with the same GLCall
    // layout.
    while (std::fread(header, sizeof header, 1, in) == 1) {
        GLFrame frame{header[0], std::vector<GLCall>(header[1])};
        if (std::fread(frame.calls.data(), sizeof(GLCall), header[1], in) != header[1]) {
            // A frame cut short is not stored, so the count check below fails.
            break;
        }
        frames.push_back(std::move(frame));
    }
    // pclose comes first so that the child is waited for even when frames are missing; its exit
    // status counts as well.
    return pclose(in) == 0 && frames.size() == std::size(kCounts);
}

// The recorded calls, one after another, with nothing decided but which call comes next.
void replay(const std::vector<GLCall>& calls) {
    for (const GLCall& c : calls) {
        switch (c.op) {
            case GLOp::clearColor:
                glClearColor(c.f[0], c.f[1], c.f[2], c.f[3]);
                break;
            case GLOp::clear:
                glClear(c.bits);
                break;
            case GLOp::color3f:
                glColor3f(c.f[0], c.f[1], c.f[2]);
                break;
            case GLOp::pushMatrix:
                glPushMatrix();
                break;
            case GLOp::popMatrix:
                glPopMatrix();
                break;
            case GLOp::translatef:
                glTranslatef(c.f[0], c.f[1], c.f[2]);
                break;
            case GLOp::rotatef:
                glRotatef(c.f[0], c.f[1], c.f[2], c.f[3]);
                break;
            case GLOp::scalef:
                glScalef(c.f[0], c.f[1], c.f[2]);
                break;
            case GLOp::begin:
                glBegin(c.bits);
                break;
            case GLOp::end:
                glEnd();
                break;
            case GLOp::vertex3f:
                glVertex3f(c.f[0], c.f[1], c.f[2]);
                break;
            case GLOp::rectf:
                glRectf(c.f[0], c.f[1], c.f[2], c.f[3]);
                break;
            case GLOp::swapBuffers:
                glutSwapBuffers();
                break;
            case GLOp::getError:
                // The result is dropped, since the recording holds only that the call was made.
                glGetError();
                break;
        }
    }
}

void frameCounters(benchmark::State& state, size_t calls) {
    state.counters["pellets"] = static_cast<double>(state.range(0));
    state.counters["calls"] = static_cast<double>(calls);
}

void frameProgram(benchmark::State& state, const GLFrame* frame) {
    setUpWorld(pelletsOnGrid(static_cast<int>(state.range(0))));
    // The world is laid before the loop, so only drawing and the wait for its completion are
    // timed.
    for (auto _ : state) {
        drawAll();
        glFinish();
    }
    frameCounters(state, frame->calls.size());
}

void frameReplay(benchmark::State& state, const GLFrame* frame) {
    setUpWorld(pelletsOnGrid(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        replay(frame->calls);
        glFinish();
    }
    frameCounters(state, frame->calls.size());
}

// GLUT requires a display callback for a window; an empty one keeps the event loop from drawing a
// frame of its own.
void noDisplay() {}

void reshaped(int w, int h) {
    reshapedWidth = w;
    reshapedHeight = h;
}

// The window as the program opens it, shown and at its size before anything is measured.
bool openWindow(int* argc, char** argv) {
    glutInit(argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB);
    glutInitWindowPosition(100, 50);
    glutInitWindowSize(800, 600);
    glutCreateWindow("Zanther - Tolvane");
    glutDisplayFunc(noDisplay);
    glutReshapeFunc(reshaped);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reshapedWidth == 0 && std::chrono::steady_clock::now() < deadline) {
        // This freeglut call handles the pending events and returns, where glutMainLoop would
        // never hand control back to the benchmarks.
        glutMainLoopEvent();
    }
    // A timeout ends here too, with a size of 0 x 0.
    if (reshapedWidth != 800 || reshapedHeight != 600) {
        std::fprintf(stderr, "frame_bench: the window is %d x %d, not 800 x 600\n", reshapedWidth,
                     reshapedHeight);
        return false;
    }
    // GLUT calls only reshaped, so the program's own handler is called by hand, once the size is
    // certain.
    reshapeWindow(800, 600);
    // llvmpipe builds its code at the first draw; that belongs to start-up, not to a frame.
    setUpWorld(pelletsOnGrid(100));
    drawAll();
    glFinish();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // glutInit takes its own options out of argv, which the benchmark library would otherwise
    // reject as unrecognized.
    if (!openWindow(&argc, argv)) {
        return 1;
    }
    if (!readFrames()) {
        std::fprintf(stderr, "frame_bench: could not record the frames with %s\n", FRAME_RECORD);
        return 1;
    }
    for (const GLFrame& frame : frames) {
        int n = static_cast<int>(frame.pellets);
        // Wall-clock time is used because CPU time would miss the spells in which glFinish only
        // waits.
        benchmark::RegisterBenchmark("frame/program", frameProgram, &frame)
            ->Arg(n)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("frame/replay", frameReplay, &frame)
            ->Arg(n)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    // Needs the current context that openWindow created; without one the result can be null.
    const GLubyte* renderer = glGetString(GL_RENDERER);
    benchmark::AddCustomContext("gl_renderer",
                                renderer ? reinterpret_cast<const char*>(renderer) : "unknown");
    return runBenchmarks(argc, argv);
}
