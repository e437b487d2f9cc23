// What the game needs of the browser beyond Emscripten's GLUT: the keys as typed on the focused
// canvas, the pointer where it is now, fingers as aim and fire, a drawing buffer that follows the
// page, full screen that the page keeps whole, and an end on exit or failure.

#include <GL/glut.h>
#include <emscripten.h>
#include <emscripten/eventloop.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "main.h"

// In library_web.js, which owns the shell's state: whether the game has stopped, full screen,
// the pointer. The game's callbacks below are called only through it, and never once stopped.
extern "C" {
void webListen();
void webFitCanvas();
void webWantFullScreen(int on);
void webEnd(int status);
void webOutOfMemory();
void webPaused(int paused);
}

// The linker sends the program's calls of these to the __wrap_ versions below.
extern "C" {
void __real_glutInit(int* argc, char** argv);
void __real_glutMainLoop();
void __real_glutMouseFunc(void (*callback)(int, int, int, int));
}

namespace {

void (*keyboardCallback)(unsigned char, int, int) = nullptr;
void (*mouseCallback)(int, int, int, int) = nullptr;
void (*motionCallback)(int, int) = nullptr;

// A heap that can grow no further aborts the runtime; the page says first what the cause is.
void outOfMemory() {
    webOutOfMemory();
    std::abort();
}

}  // namespace

extern "C" void __wrap_glutInit(int* argc, char** argv) {
    __real_glutInit(argc, argv);
    std::set_new_handler(outOfMemory);
    webListen();
}

// The window is the canvas as the page lays it out, in the screen's pixels, from the first frame.
extern "C" void __wrap_glutMainLoop() {
    webFitCanvas();
    __real_glutMainLoop();
}

// Keys come from the canvas alone, as typed, rather than from GLUT's window-wide key codes.
extern "C" void __wrap_glutKeyboardFunc(void (*callback)(unsigned char, int, int)) {
    keyboardCallback = callback;
}

extern "C" void __wrap_glutMouseFunc(void (*callback)(int, int, int, int)) {
    mouseCallback = callback;
    __real_glutMouseFunc(callback);
}

// The pointer's moves come from the page with its place in them (webAim), rather than from GLUT,
// which hands the callback the pointer's previous place.
extern "C" void __wrap_glutPassiveMotionFunc(void (*callback)(int, int)) {
    motionCallback = callback;
}

// The page, not GLUT, goes in and out of full screen, so that the canvas never leaves its place.
// The windowed size is the page's too: the game's 800 x 600 is what the page gives a desktop.
extern "C" void __wrap_glutFullScreen() { webWantFullScreen(1); }

extern "C" void __wrap_glutPositionWindow(int, int) { webWantFullScreen(0); }

extern "C" void __wrap_glutReshapeWindow(int, int) {
    webWantFullScreen(0);
    glutPostRedisplay();
}

extern "C" EMSCRIPTEN_KEEPALIVE void webKey(int key, int x, int y) {
    if (keyboardCallback != nullptr) {
        keyboardCallback(static_cast<unsigned char>(key), x, y);
        // Only a key pauses or resumes; the page shows which, and keeps the screen lit in play.
        webPaused(isPaused);
    }
}

// The pointer moving over the canvas aims; so does a finger that slides. One that lands is a
// pointer that moves there and clicks.
extern "C" EMSCRIPTEN_KEEPALIVE void webAim(int x, int y) {
    if (motionCallback != nullptr) {
        motionCallback(x, y);
    }
}

extern "C" EMSCRIPTEN_KEEPALIVE void webTap(int x, int y) {
    webAim(x, y);
    if (mouseCallback != nullptr) {
        mouseCallback(GLUT_LEFT_BUTTON, GLUT_DOWN, x, y);
        mouseCallback(GLUT_LEFT_BUTTON, GLUT_UP, x, y);
    }
}

// Esc in full screen, the browser's own controls, or a refusal leave it without a key for the
// game.
extern "C" EMSCRIPTEN_KEEPALIVE void webLeftFullScreen() { doFullScreen = false; }

// exit() in a page ends neither GLUT's idle loop nor its event listeners: the game would go on.
// This stops the game (webEnd tells the page too) and returns to the browser's event loop.
extern "C" [[noreturn]] void __wrap_exit(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    webEnd(status);
    emscripten_unwind_to_js_event_loop();
}
