// Scenes for the web layer's tests and the web benchmark, laid from the page by their names in
// Scenes.cpp: Module.ccall('sceneLay', 'string', ['string', 'string'], [name, keys]) lays the
// scene with its settings changed by keys ("pellets=1000 frozen=0"), and draws it; it answers
// what is wrong with the name or the keys, or nothing. A frozen scene stays as laid (the game
// paused); otherwise the game runs at a speed that moves nothing visibly, so that every frame
// draws the same world. Since the scene was laid, Module._sceneFrames() counts the frames drawn,
// _sceneDrawMillis() the time spent drawing them, and _scenePellets() gives the pellets in it.
// sceneMisuse(name) calls GL wrongly as Scenes.cpp names it, and sceneMisuseNames() lists those
// names. Module._sceneStepMillis(n, steps) lays n pellets in flight as the desktop's step
// benchmark does and gives the mean time of one of that many simulation steps.

#include <GL/glut.h>
#include <emscripten.h>

#include <string>

#include "Scene.h"
#include "Scenes.h"
#include "main.h"

namespace {

SceneSettings laid;
int nFrames = 0;
double drawMillis = 0;
std::string answer;  // the last text given to the page, kept until the next

void countedDraw() {
    double start = emscripten_get_now();
    drawScene(laid);
    drawMillis += emscripten_get_now() - start;
    ++nFrames;
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE const char* sceneLay(const char* name, const char* keys) {
    SceneSettings scene;
    answer = findScene(name, keys, scene);
    if (!answer.empty()) {
        return answer.c_str();
    }
    laid = scene;
    layScene(laid);
    nFrames = 0;
    drawMillis = 0;
    glutDisplayFunc(countedDraw);
    glutPostRedisplay();
    return "";
}

extern "C" EMSCRIPTEN_KEEPALIVE int sceneFrames() { return nFrames; }

extern "C" EMSCRIPTEN_KEEPALIVE int scenePellets() { return static_cast<int>(thePellets.size()); }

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

extern "C" EMSCRIPTEN_KEEPALIVE const char* sceneMisuse(const char* name) {
    answer = misuse(name);
    return answer.c_str();
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* sceneMisuseNames() {
    answer = misuseNames();
    return answer.c_str();
}
