// What the game needs of the browser beyond Emscripten's GLUT: the keys as typed on the focused
// canvas, the pointer where it is now, full screen left by the browser, and an end on exit.

#include <GL/glut.h>
#include <emscripten.h>
#include <emscripten/eventloop.h>

#include <cstdio>
#include <iostream>

#include "main.h"

// In library_web.js.
extern "C" {
void webListen();
int webPointerX();
int webPointerY();
void webGameEnded(int status);
}

// The linker sends the program's calls of these to the __wrap_ versions below.
extern "C" {
void __real_glutInit(int* argc, char** argv);
void __real_glutPassiveMotionFunc(void (*callback)(int, int));
}

namespace {

void (*keyboardCallback)(unsigned char, int, int) = nullptr;
void (*motionCallback)(int, int) = nullptr;
bool ended = false;

// Emscripten's GLUT hands the motion callback the pointer's previous position, not its new one.
void motionNow(int, int) {
    if (motionCallback != nullptr) {
        motionCallback(webPointerX(), webPointerY());
    }
}

}  // namespace

extern "C" void __wrap_glutInit(int* argc, char** argv) {
    __real_glutInit(argc, argv);
    webListen();
}

// Keys come from the canvas alone, as typed, rather than from GLUT's window-wide key codes.
extern "C" void __wrap_glutKeyboardFunc(void (*callback)(unsigned char, int, int)) {
    keyboardCallback = callback;
}

extern "C" void __wrap_glutPassiveMotionFunc(void (*callback)(int, int)) {
    motionCallback = callback;
    __real_glutPassiveMotionFunc(callback != nullptr ? motionNow : nullptr);
}

extern "C" EMSCRIPTEN_KEEPALIVE void webKey(int key, int x, int y) {
    if (keyboardCallback != nullptr && !ended) {
        keyboardCallback(static_cast<unsigned char>(key), x, y);
    }
}

// Esc in full screen, or the browser's own controls, leave it without a key for the game.
extern "C" EMSCRIPTEN_KEEPALIVE void webLeftFullScreen() { doFullScreen = false; }

// exit() in a page ends neither GLUT's idle loop nor its event listeners: the game would go on.
// This stops the game's callbacks, tells the page, and returns to the browser's event loop.
extern "C" [[noreturn]] void __wrap_exit(int status) {
    ended = true;
    glutIdleFunc(nullptr);
    glutMouseFunc(nullptr);
    __real_glutPassiveMotionFunc(nullptr);
    glutReshapeFunc(nullptr);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    webGameEnded(status);
    emscripten_unwind_to_js_event_loop();
}
