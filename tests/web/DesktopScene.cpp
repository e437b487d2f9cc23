// The desktop program's window with a scene of Scenes.cpp in it, for the web layer's tests to
// compare its picture with the browser's: `tolvane_scene --scene NAME [KEY=VALUE...]` opens the
// game's 800 x 600 window, lays the named scene with its settings changed by the keys, and
// draws that, held still, until q or ESC. `tolvane_scene --misuse` calls GL wrongly in each of the
// ways that Scenes.cpp names, after its first frame, each after a line "misuse NAME" and the last
// followed by "misuse end" on standard error, where the errors go.

#include <GL/glut.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "Scenes.h"
#include "main.h"

namespace {

SceneSettings scene;
bool misusing = false;

// Every reshape resets the ball and the cannon; the scene is laid after it.
void reshaped(int w, int h) {
    reshapeWindow(w, h);
    layScene(scene);
    isPaused = true;
}

void draw() {
    drawScene(scene);
    if (misusing) {
        misusing = false;
        std::istringstream names(misuseNames());
        std::string name;
        while (names >> name) {
            std::cerr << "misuse " << name << std::endl;
            misuse(name);
        }
        std::cerr << "misuse end" << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    std::string keys;
    for (int i = 3; i < argc; ++i) {
        keys += std::string(keys.empty() ? "" : " ") + argv[i];
    }
    misusing = argc == 2 && std::strcmp(argv[1], "--misuse") == 0;
    std::string wrong = misusing ? findScene("empty", "", scene)
                        : argc < 3 || std::strcmp(argv[1], "--scene") != 0
                            ? "usage: tolvane_scene --scene NAME [KEY=VALUE...] | --misuse"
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
