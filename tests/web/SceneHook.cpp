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

#include <cmath>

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

// Six colours of 0 and 1, which the emulation, keeping a colour set between glBegin and glEnd
// in bytes, carries exactly as the layer does.
void colour(int i) {
    static const float colours[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                        {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    const float* c = colours[i % 6];
    glColor3f(c[0], c[1], c[2]);
}

// Every primitive that the layer draws, each vertex with a colour of its own, and the first two
// with unfinished triangles and quads at their ends, which GL leaves out.
void drawPrimitives() {
    glClearColor(1, 1, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < 30; ++i) {
        float x = 0.05f + i * 0.04f;
        colour(i);
        glVertex2f(x, 0.05f);
        colour(i + 1);
        glVertex2f(x + 0.035f, 0.05f);
        colour(i + 2);
        glVertex2f(x + 0.0175f, 0.15f);
    }
    colour(0);
    glVertex2f(0.5f, 0.5f);
    colour(1);
    glVertex2f(0.6f, 0.6f);
    glEnd();
    glBegin(GL_QUADS);
    for (int i = 0; i < 12; ++i) {
        float x = 0.05f + i * 0.1f;
        for (int k = 0; k < 4; ++k) {
            colour(i + k);
            glVertex2f(x + (k == 1 || k == 2 ? 0.08f : 0.0f), k < 2 ? 0.35f : 0.45f);
        }
    }
    for (int k = 0; k < 3; ++k) {
        colour(k);
        glVertex2f(0.3f + k * 0.1f, 0.7f + k * 0.05f);
    }
    glEnd();
    glBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i < 101; ++i) {
        colour(i);
        glVertex2f(0.05f + i * 0.012f, i % 2 != 0 ? 0.2f : 0.3f);
    }
    glEnd();
    glBegin(GL_TRIANGLE_FAN);
    colour(3);
    glVertex2f(0.3f, 0.7f);
    for (int i = 0; i <= 100; ++i) {
        float a = i * 6.2831855f / 100;
        colour(i / 17);
        glVertex2f(0.3f + 0.2f * cosf(a), 0.7f + 0.2f * sinf(a));
    }
    glEnd();
    // The emulation draws neither quad strips nor polygons; in one colour a triangle strip of the
    // same vertices covers the same pixels as the quad strip, and a fan is the polygon.
#ifdef TOLVANE_EMULATED_GL
    const GLenum quadStrip = GL_TRIANGLE_STRIP;
    const GLenum polygon = GL_TRIANGLE_FAN;
#else
    const GLenum quadStrip = GL_QUAD_STRIP;
    const GLenum polygon = GL_POLYGON;
#endif
    glColor3f(0, 0, 0);
    glBegin(quadStrip);
    for (int i = 0; i < 82; ++i) {  // 40 quads
        glVertex2f(0.65f + (i / 2) * 0.015f, i % 2 != 0 ? 0.85f : 0.95f);
    }
    glEnd();
    // A colour between 0 and 1, set outside glBegin and glEnd, which the emulation keeps in
    // single precision.
    glColor3f(0.5f, 0.25f, 0.75f);
    glBegin(polygon);
    for (int i = 0; i < 50; ++i) {
        float a = i * 6.2831855f / 50;
        glVertex2f(1.0f + 0.15f * cosf(a), 0.6f + 0.15f * sinf(a));
    }
    glEnd();
    glutSwapBuffers();
    ++nFrames;
}

}  // namespace

// Draws drawPrimitives' picture once in place of the game's.
extern "C" EMSCRIPTEN_KEEPALIVE void scenePrimitives() {
    isPaused = true;
    nFrames = 0;
    glutDisplayFunc(drawPrimitives);
    glutPostRedisplay();
}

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
