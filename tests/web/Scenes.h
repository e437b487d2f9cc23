#ifndef TOLVANE_TESTS_SCENES_H
#define TOLVANE_TESTS_SCENES_H

// The scenes that the web layer's tests and the web benchmark lay, each asked for by its name,
// in the browser (SceneHook.cpp) and in the desktop program's window (DesktopScene.cpp); and GL
// called wrongly in named ways, for the layer's errors. A scene is either the game's world, laid
// with bench/Scene.cpp, or a picture of its own drawn in place of the game's.

#include <string>

// What a scene lays and draws. Each can be set by a key, as "pellets=1000 ball=4 frozen=0".
struct SceneSettings {
    int pellets = 0;      // pellets: so many pellets ...
    bool flight = false;  // flight: ... in flight, clear of the ball and the edges, else on a grid
    double ball = 0;      // ball: the ball's angle in radians
    double cannon = 90;   // cannon: the cannon's angle in degrees
    bool frozen = true;   // frozen: the game paused, else running at a speed that moves nothing
    bool cover = false;   // cover: the canvas painted red before each frame, for its clear to wipe
    void (*picture)() = nullptr;  // drawn in place of the game's frame, the world left empty
};

// The named scene's settings, then those of `keys` ("key=value", apart by spaces), in `out`.
// Returns what is wrong (an unknown name, key or value), or an empty string.
std::string findScene(const std::string& name, const std::string& keys, SceneSettings& out);

// The scene's world in the game's globals (an 800 x 600 window): its pellets, the ball and the
// cannon turned, the game paused or running at a speed that moves nothing. GL is not called.
void layScene(const SceneSettings& scene);

// One frame of the scene, swapped, its GL errors reported as the game's frame reports them.
void drawScene(const SceneSettings& scene);

// Calls GL wrongly in the named way and reports the errors with the label "misuse", as the game
// reports its own; the matrix stacks are left as they were. Returns what is wrong (an unknown
// name) or an empty string.
std::string misuse(const std::string& name);

// The names of all the ways of misuse, apart by spaces.
std::string misuseNames();

#endif
