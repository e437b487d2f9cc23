// The desktop program's window with a scene of Scenes.cpp in it, for the web layer's tests to
// compare its picture with the browser's: `tolvane_scene --scene NAME [KEY=VALUE...]` opens the
// game's 800 x 600 window, lays the named scene with its settings changed by the keys, and
// draws that, held still, until q or ESC.

#include <GL/glut.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Scenes.h"
#include "main.h"

namespace {

SceneSettings scene;

// Every reshape resets the ball and the cannon; the scene is laid after it.
void reshaped(int w, int h) {
    reshapeWindow(w, h);
    layScene(scene);
    isPaused = true;
}

void draw() { drawScene(scene); }

}  // namespace

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    std::string keys;
    for (int i = 3; i < argc; ++i) {
        keys += std::string(keys.empty() ? "" : " ") + argv[i];
    }
    std::string wrong = argc < 3 || std::strcmp(argv[1], "--scene") != 0
                            ? "usage: tolvane_scene --scene NAME [KEY=VALUE...]"
                            : findScene(argv[2], keys, scene);
    if (!wrong.empty()) {
        std::fprintf(stderr, "tolvane_scene: %s\n", wrong.c_str());
        return 2;
    }
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB);
    glutInitWindowPosition(100, 50);
    glutInitWindowSize(800, 600);
    glutCreateWindow("Zanther - Tolvane");
    glutDisplayFunc(draw);
    glutKeyboardFunc(keyboardFn);
    glutReshapeFunc(reshaped);
    glutMainLoop();
    return 0;
}
