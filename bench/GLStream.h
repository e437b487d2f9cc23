#ifndef TOLVANE_BENCH_GLSTREAM_H
#define TOLVANE_BENCH_GLSTREAM_H

// A frame's GL, GLU and GLUT calls as a flat array, recorded from drawAll by frame_record and
// replayed by frame_bench.

#include <cstdint>
#include <vector>

enum class GLOp : uint32_t {
    clearColor,
    clear,
    color3f,
    pushMatrix,
    popMatrix,
    translatef,
    rotatef,
    scalef,
    begin,
    end,
    vertex3f,
    rectf,
    swapBuffers,
    getError,
};

struct GLCall {
    GLOp op;
    uint32_t bits;  // the mask of glClear, the mode of glBegin
    float f[4];
};

// The recorded frames, one per pellet count, as frame_record writes them: the pellet count, the
// number of calls, then the calls.
struct GLFrame {
    uint32_t pellets;
    std::vector<GLCall> calls;
};

#endif
