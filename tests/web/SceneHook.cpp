// Scenes for the picture tests and the web benchmark, laid from the page: Module._sceneLay(n,
// ball angle, cannon angle, frozen, cover, in flight) puts n pellets on the grid of
// bench/Scene.cpp (or, in flight, where its pelletsInFlight puts them, clear of the ball and the
// edges), turns the ball and the cannon, and draws. A frozen scene stays as laid (the game paused);
// otherwise the game runs at a speed that moves nothing visibly, so that every frame draws the same
// world. With cover, each frame first paints the canvas red, which the game's clear must then wipe.
// Since the scene was laid, Module._sceneFrames() counts the frames drawn and _sceneDrawMillis()
// the time spent drawing them. Module._sceneStepMillis(n, steps) lays n pellets in flight as the
// desktop's step benchmark does and gives the mean time of one of that many simulation steps.

#include <GL/glut.h>
#include <emscripten.h>

#include "Scene.h"
#include "Utilities.h"
#include "main.h"

namespace {

int nFrames = 0;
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
    drawMillis = 0;
    glutDisplayFunc(countedDraw);
    glutPostRedisplay();
}

extern "C" EMSCRIPTEN_KEEPALIVE int sceneFrames() { return nFrames; }

// The page's clock counts in steps of 0.1 ms or more: many steps are timed at once.
extern "C" EMSCRIPTEN_KEEPALIVE double sceneStepMillis(int n, int steps) {
    setUpWorld(pelletsInFlight(n));
    isPaused = true;  // the game's own steps would come between
    double start = emscripten_get_now();
    for (int i = 0; i < steps; ++i) {
        moveAll();
    }
    return (emscripten_get_now() - start) / steps;
}

extern "C" EMSCRIPTEN_KEEPALIVE double sceneDrawMillis() { return drawMillis; }

// GL called wrongly, in the ways that GL answers with an error, then the errors reported with
// the label "misuse" as the game reports its own. The matrix stacks are left as they were.
extern "C" EMSCRIPTEN_KEEPALIVE void sceneMisuse(int which) {
    switch (which) {
        case 0:  // one push more than the modelview stack's 32
            for (int i = 0; i < 32; ++i) {
                glPushMatrix();
            }
            for (int i = 0; i < 31; ++i) {
                glPopMatrix();
            }
            break;
        case 1:
            glPopMatrix();
            break;
        case 2:
            glMatrixMode(GL_PROJECTION);
            glPushMatrix();
            glPushMatrix();
            glPopMatrix();
            glPopMatrix();
            glPopMatrix();
            glMatrixMode(GL_MODELVIEW);
            break;
        case 3:
            glMatrixMode(GL_COLOR);
            break;
        case 4:  // not a primitive that the layer draws: glVertex3f goes nowhere, glEnd is alone
            glBegin(GL_POINTS);
            glVertex3f(0.5f, 0.5f, 0);
            glEnd();
            break;
        case 5:
            glBegin(GL_TRIANGLE_FAN);
            glPushMatrix();
            glEnd();
            break;
        case 6:
            glClear(GL_COLOR_BUFFER_BIT | 0x1);
            break;
        case 7:
            glViewport(0, 0, -1, 600);
            break;
        case 8:
            glEnd();
            break;
        case 9:  // only the first error is kept until it is read
            glEnd();
            glMatrixMode(GL_COLOR);
            break;
        default:
            break;
    }
    checkGLerror("misuse");
}
