// Scenes for the picture tests and the web benchmark, laid from the page: Module._sceneLay(n,
// ball angle, cannon angle, frozen, cover, in flight) puts n pellets on the grid of
// bench/Scene.cpp (or, in flight, where its pelletsInFlight puts them, clear of the ball and the
// edges), turns the ball and the cannon, and draws. A frozen scene stays as laid (the game paused);
// otherwise the game runs at a speed that moves nothing visibly, so that every frame draws the same
// world. With cover, each frame first paints the canvas red, which the game's clear must then wipe.
// Since the scene was laid, Module._sceneFrames() counts the frames drawn, _sceneDrawMillis() the
// time spent drawing them, _sceneSteps() the simulation steps and _sceneStepMillis() their time.

#include <GL/glut.h>
#include <emscripten.h>

#include "Scene.h"
#include "main.h"

namespace {

int nFrames = 0;
int nSteps = 0;
double stepMillis = 0;
double drawMillis = 0;
bool cover = false;

void countedDraw() {
    double start = emscripten_get_now();
    if (cover) {
        glColor3f(1, 0, 0);
        glRectf(0, 0, 2, 1);
    }
    drawAll();
    drawMillis += emscripten_get_now() - start;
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
                                              int frozen, int covered, int inFlight) {
    setUpWorld(inFlight != 0 ? pelletsInFlight(n) : pelletsOnGrid(n));
    theBall.angle = ballAngle;
    theCannon.angle = cannonAngle;
    isPaused = frozen != 0;
    cover = covered != 0;
    speedupFactor = 1e-9;
    nFrames = 0;
    nSteps = 0;
    stepMillis = 0;
    drawMillis = 0;
    glutDisplayFunc(countedDraw);
    glutIdleFunc(timedIdle);
    glutPostRedisplay();
}

extern "C" EMSCRIPTEN_KEEPALIVE int sceneFrames() { return nFrames; }

extern "C" EMSCRIPTEN_KEEPALIVE int sceneSteps() { return nSteps; }

extern "C" EMSCRIPTEN_KEEPALIVE double sceneStepMillis() { return stepMillis; }

extern "C" EMSCRIPTEN_KEEPALIVE double sceneDrawMillis() { return drawMillis; }
