// Scenes for the picture tests and the web benchmark, laid from the page: Module._sceneLay(n,
// ball angle, cannon angle, frozen, cover) puts n pellets on the grid of bench/Scene.cpp, turns
// the ball and the cannon, and draws. A frozen scene stays as laid (the game paused); otherwise
// the game runs at a speed that moves nothing visibly, so that every frame draws the same world.
// With cover, each frame first paints the canvas red, which the game's clear must then wipe.
// Module._sceneFrames() and Module._sceneStepMillis() count the frames drawn and the time spent
// in the simulation step since the scene was laid, and Module._sceneSteps() the steps.

#include <GL/glut.h>
#include <emscripten.h>

#include "Scene.h"
#include "main.h"

namespace {

int nFrames = 0;
int nSteps = 0;
double stepMillis = 0;
bool cover = false;

void countedDraw() {
    if (cover) {
        glColor3f(1, 0, 0);
        glRectf(0, 0, 2, 1);
    }
    drawAll();
    ++nFrames;
}

void timedIdle() {
    double start = emscripten_get_now();
    myIdle();
    if (!isPaused) {
        stepMillis += emscripten_get_now() - start;
        ++nSteps;
    }
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void sceneLay(int n, double ballAngle, double cannonAngle,
                                              int frozen, int covered) {
    setUpWorld(pelletsOnGrid(n));
    theBall.angle = ballAngle;
    theCannon.angle = cannonAngle;
    isPaused = frozen != 0;
    cover = covered != 0;
    speedupFactor = 1e-9;
    nFrames = 0;
    nSteps = 0;
    stepMillis = 0;
    glutDisplayFunc(countedDraw);
    glutIdleFunc(timedIdle);
    glutPostRedisplay();
}

extern "C" EMSCRIPTEN_KEEPALIVE int sceneFrames() { return nFrames; }

extern "C" EMSCRIPTEN_KEEPALIVE int sceneSteps() { return nSteps; }

extern "C" EMSCRIPTEN_KEEPALIVE double sceneStepMillis() { return stepMillis; }
