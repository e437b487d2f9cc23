#include "Scenes.h"

#include <GL/glut.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "Scene.h"
#include "Utilities.h"
#include "main.h"

namespace {

// Six colours of 0 and 1, which the emulation, keeping a colour set between glBegin and glEnd
// in bytes, carries exactly as the layer does.
void colour(int i) {
    static const float colours[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                        {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    const float* c = colours[i % 6];
    glColor3f(c[0], c[1], c[2]);
}

// The emulation draws neither quad strips nor polygons: the reference draws a fan for a polygon,
// and the quads of a quad strip one by one, as the layer divides them into triangles.
#ifdef TOLVANE_EMULATED_GL
constexpr bool kEmulated = true;
const GLenum kPolygon = GL_TRIANGLE_FAN;
#else
constexpr bool kEmulated = false;
const GLenum kPolygon = GL_POLYGON;
#endif

void clearWhite() {
    glClearColor(1, 1, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Every primitive that the layer draws, each vertex with a colour of its own, and the first two
// with unfinished triangles and quads at their ends, which GL leaves out.
void drawPrimitives() {
    clearWhite();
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
    // In one colour a triangle strip of the same vertices covers the same pixels as the quad
    // strip.
    glColor3f(0, 0, 0);
    glBegin(kEmulated ? GL_TRIANGLE_STRIP : GL_QUAD_STRIP);
    for (int i = 0; i < 82; ++i) {  // 40 quads
        glVertex2f(0.65f + (i / 2) * 0.015f, i % 2 != 0 ? 0.85f : 0.95f);
    }
    glEnd();
    // A colour between 0 and 1, set outside glBegin and glEnd, which the emulation keeps in
    // single precision.
    glColor3f(0.5f, 0.25f, 0.75f);
    glBegin(kPolygon);
    for (int i = 0; i < 50; ++i) {
        float a = i * 6.2831855f / 50;
        glVertex2f(1.0f + 0.15f * cosf(a), 0.6f + 0.15f * sinf(a));
    }
    glEnd();
}

// Vertex i of quad strip `strip`: pairs across the strip, its edges waving, a colour each.
void stripVertex(int strip, int i) {
    colour(i + strip);
    float x = 0.05f + (i / 2) * 0.026f;
    float y = 0.1f + strip * 0.22f + 0.03f * sinf(i * 0.7f) + (i % 2 != 0 ? 0.15f : 0.0f);
    glVertex2f(x, y);
}

// Four quad strips of 21 quads, each after a lone vertex of a triangle list (left out, as an
// unfinished triangle) so that it starts at an odd place in the stream: in a stream of 40
// vertices each is broken after an odd vertex, where the next stream carries three of its
// vertices, not two.
void drawQuadStrips() {
    clearWhite();
    for (int strip = 0; strip < 4; ++strip) {
        glBegin(GL_TRIANGLES);
        glVertex2f(0.0f, 0.0f);
        glEnd();
        glBegin(kEmulated ? GL_QUADS : GL_QUAD_STRIP);
        for (int i = 0; i + 1 < 44; i += 2) {
            if (kEmulated && i > 0) {  // the quad of pairs i - 2 and i, around its edge
                stripVertex(strip, i - 2);
                stripVertex(strip, i - 1);
                stripVertex(strip, i + 1);
                stripVertex(strip, i);
            } else if (!kEmulated) {
                stripVertex(strip, i);
                stripVertex(strip, i + 1);
            }
        }
        glEnd();
    }
}

// A fan in a colour between 0 and 1 first, then 30,000 vertices in colours of 0 and 1, in one
// stream of the layer: the fan's vertices keep the whole stream in its full form, floats of
// position and colour, 30,052 vertices of it.
void drawStreamForms() {
    clearWhite();
    glColor3f(0.5f, 0.25f, 0.75f);
    glBegin(GL_TRIANGLE_FAN);
    glVertex2f(1.15f, 0.5f);
    for (int i = 0; i <= 50; ++i) {
        float a = i * 6.2831855f / 50;
        glVertex2f(1.15f + 0.15f * cosf(a), 0.5f + 0.15f * sinf(a));
    }
    glEnd();
    for (int strip = 0; strip < 50; ++strip) {
        float y = 0.05f + strip * 0.018f;
        glBegin(GL_TRIANGLE_STRIP);
        for (int i = 0; i < 600; ++i) {
            colour(i / 2 + strip);
            glVertex2f(0.05f + (i / 2) * 0.003f, i % 2 != 0 ? y + 0.012f : y);
        }
        glEnd();
    }
}

// A square over the whole canvas in each of three viewports, one after another, and a fan in the
// window's own viewport again. What each viewport draws stays in it.
void drawViewports() {
    clearWhite();
    int w = glutGet(GLUT_WINDOW_WIDTH);
    int h = glutGet(GLUT_WINDOW_HEIGHT);
    const int views[3][4] = {
        {0, 0, w / 2, h / 2}, {w / 2, h / 2, w / 2, h / 2}, {w / 4, h / 8, w / 4, h / 3}};
    for (int v = 0; v < 3; ++v) {
        glViewport(views[v][0], views[v][1], views[v][2], views[v][3]);
        glBegin(GL_QUADS);
        for (int k = 0; k < 4; ++k) {
            colour(v + k);
            glVertex2f(k == 1 || k == 2 ? 0.3f : 1.0f, k < 2 ? 0.2f : 0.8f);
        }
        glEnd();
    }
    glViewport(0, 0, w, h);
    glColor3f(0, 0, 0);
    glBegin(GL_TRIANGLE_FAN);
    for (int i = 0; i < 20; ++i) {
        float a = i * 6.2831855f / 20;
        glVertex2f(0.66f + 0.05f * cosf(a), 0.5f + 0.05f * sinf(a));
    }
    glEnd();
}

struct Scene {
    const char* name;
    const char* keys;
    void (*picture)();
};

// The worlds that the tests compare with the emulation and the desktop, the benchmark's, and the
// pictures of what the layer's stream and viewport must carry.
const Scene scenes[] = {
    {"empty", "", nullptr},
    {"ball-turned", "ball=2.2", nullptr},
    {"aimed-100", "pellets=100 ball=1.0 cannon=30", nullptr},
    {"aimed-1000", "pellets=1000 ball=4.0 cannon=155", nullptr},
    {"upright-1000", "pellets=1000", nullptr},
    {"covered-100", "pellets=100 ball=1.0 cannon=30 cover=1", nullptr},
    {"in-flight", "flight=1 frozen=0", nullptr},  // the benchmark's, with its pellets by key
    {"primitives", "", drawPrimitives},
    {"quad-strips", "", drawQuadStrips},
    {"stream-forms", "", drawStreamForms},
    {"viewports", "", drawViewports},
};

bool number(const std::string& text, double& out) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    out = std::strtod(start, &end);
    return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(out);
}

// One "key=value" into the settings, or what is wrong with it.
std::string setKey(const std::string& item, SceneSettings& out) {
    std::string::size_type equals = item.find('=');
    std::string key = item.substr(0, equals);
    double value = 0;
    if (equals == std::string::npos || !number(item.substr(equals + 1), value)) {
        return "not key=number: " + item;
    }
    bool flag = value == 0 || value == 1;
    if (key == "pellets" && value >= 0 && value <= 1000000 && value == std::floor(value)) {
        out.pellets = static_cast<int>(value);
    } else if (key == "ball") {
        out.ball = value;
    } else if (key == "cannon") {
        out.cannon = value;
    } else if (key == "flight" && flag) {
        out.flight = value != 0;
    } else if (key == "frozen" && flag) {
        out.frozen = value != 0;
    } else if (key == "cover" && flag) {
        out.cover = value != 0;
    } else {
        return "no such key or no such value of it: " + item;
    }
    return "";
}

std::string setKeys(const std::string& keys, SceneSettings& out) {
    std::istringstream items(keys);
    std::string item;
    while (items >> item) {
        std::string wrong = setKey(item, out);
        if (!wrong.empty()) {
            return wrong;
        }
    }
    return "";
}

// `pushes` pushes onto the stack of `mode`, then `pops` pops, and back to the modelview.
void pushPop(GLenum mode, int pushes, int pops) {
    glMatrixMode(mode);
    for (int i = 0; i < pushes; ++i) {
        glPushMatrix();
    }
    for (int i = 0; i < pops; ++i) {
        glPopMatrix();
    }
    glMatrixMode(GL_MODELVIEW);
}

struct Misuse {
    const char* name;
    void (*call)();
};

// The stacks are Mesa's: 32 matrices of modelview and of projection, 10 of texture. A call that
// GL accepts is among them too, where the layer could take it for a wrong one.
const Misuse misuses[] = {
    {"none", [] {}},  // only what others left pending
    {"modelview-full", [] { pushPop(GL_MODELVIEW, 31, 31); }},
    {"modelview-overflow", [] { pushPop(GL_MODELVIEW, 32, 31); }},
    {"modelview-underflow", [] { glPopMatrix(); }},
    {"projection-full", [] { pushPop(GL_PROJECTION, 31, 31); }},
    {"projection-overflow", [] { pushPop(GL_PROJECTION, 32, 31); }},
    {"projection-underflow", [] { pushPop(GL_PROJECTION, 2, 3); }},
    {"texture-full", [] { pushPop(GL_TEXTURE, 9, 9); }},
    {"texture-overflow", [] { pushPop(GL_TEXTURE, 10, 9); }},
    {"matrix-mode-colour", [] { glMatrixMode(GL_COLOR); }},
    {"points",  // not a primitive that the layer draws: glVertex3f goes nowhere, glEnd is alone
     [] {
         glBegin(GL_POINTS);
         glVertex3f(0.5f, 0.5f, 0);
         glEnd();
     }},
    {"push-inside",
     [] {
         glBegin(GL_TRIANGLE_FAN);
         glPushMatrix();
         glEnd();
     }},
    {"get-error-inside",  // answered with no error, and an invalid operation kept for later
     [] {
         glBegin(GL_TRIANGLES);
         glGetError();
         glEnd();
     }},
    {"clear-unknown-bit", [] { glClear(GL_COLOR_BUFFER_BIT | 0x1); }},
    {"clear-accumulation-buffer", [] { glClear(GL_ACCUM_BUFFER_BIT); }},
    {"viewport-negative", [] { glViewport(0, 0, -1, 600); }},
    {"end-alone", [] { glEnd(); }},
    {"two-errors",  // only the first is kept until it is read
     [] {
         glEnd();
         glMatrixMode(GL_COLOR);
     }},
};

}  // namespace

std::string findScene(const std::string& name, const std::string& keys, SceneSettings& out) {
    for (const Scene& scene : scenes) {
        if (name == scene.name) {
            out = SceneSettings();
            out.picture = scene.picture;
            std::string wrong = setKeys(scene.keys, out);
            return wrong.empty() ? setKeys(keys, out) : wrong;
        }
    }
    return "no such scene: " + name;
}

void layScene(const SceneSettings& scene) {
    setUpWorld(scene.flight ? pelletsInFlight(scene.pellets) : pelletsOnGrid(scene.pellets));
    theBall.angle = scene.ball;
    theCannon.angle = scene.cannon;
    isPaused = scene.frozen;
    speedupFactor = 1e-9;  // running, a frame moves nothing by a visible amount
}

void drawScene(const SceneSettings& scene) {
    if (scene.cover) {
        glColor3f(1, 0, 0);
        glRectf(0, 0, 2, 1);
    }
    if (scene.picture == nullptr) {
        drawAll();
        return;
    }
    scene.picture();
    glutSwapBuffers();
    checkGLerror("after drawing");
}

std::string misuse(const std::string& name) {
    for (const Misuse& m : misuses) {
        if (name == m.name) {
            m.call();
            checkGLerror("misuse");
            return "";
        }
    }
    return "no such misuse: " + name;
}

std::string misuseNames() {
    std::string names;
    for (const Misuse& m : misuses) {
        names += names.empty() ? "" : " ";
        names += m.name;
    }
    return names;
}
