/*
 * Takes the place of GL, GLU and GLUT at link time. The functions defined here draw nothing: they
 * append their name and arguments to one shared list, and the registration functions also store
 * the callback, so that a test can call it as the main loop would. The query functions read that
 * list back, either as calls or as lines of text to compare with expected ones. The state is
 * global and outlives a test, so reset has to run before calls are counted afresh.
 */
#include "GLRecorder.h"

#include <GL/glut.h>

#include <iomanip>
#include <sstream>

namespace recorder {

std::vector<Call> calls;
std::deque<unsigned> pendingErrors;
Callbacks callbacks;
// No program starts with a count of -1, so this value tells a glutInit that has not run from one
// that was given an argc, even 0.
int initArgc = -1;
char** initArgv = nullptr;
void (*initExit)(int) = nullptr;
void (*createWindowExit)(int) = nullptr;
void (*onGlutInit)() = nullptr;

void reset() {
    calls.clear();
    pendingErrors.clear();
    // A fresh Callbacks has null in its pointers, so a callback registered by an earlier test
    // cannot be mistaken for a new registration.
    callbacks = Callbacks();
    initArgc = -1;
    initArgv = nullptr;
    initExit = nullptr;
    createWindowExit = nullptr;
    onGlutInit = nullptr;
}

std::vector<std::string> names() {
    std::vector<std::string> result;
    for (const Call& c : calls) {
        result.push_back(c.name);
    }
    return result;
}

std::vector<Call> callsNamed(const std::string& name) {
    std::vector<Call> result;
    for (const Call& c : calls) {
        if (c.name == name) {
            result.push_back(c);
        }
    }
    return result;
}

// The result is 0 when pushes and pops balance, and negative when there are more pops than pushes.
int matrixDepth() {
    int depth = 0;
    for (const Call& c : calls) {
        if (c.name == "glPushMatrix") {
            ++depth;
        } else if (c.name == "glPopMatrix") {
            --depth;
        }
    }
    return depth;
}

// Searches from the newest call backwards, so the first match is the colour in force. Pushes and
// pops are passed over, as the matrix stack does not hold the colour.
std::vector<double> currentColor() {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->name == "glColor3f") {
            return it->args;
        }
    }
    return {};
}

static std::string format(const std::string& name, const std::vector<double>& args) {
    std::ostringstream s;
    // Nine significant digits tell any two different floats apart. The float nearest 0.1 therefore
    // prints as 0.100000001, while whole numbers such as 6 stay plain.
    s << std::setprecision(9) << name << "(";
    for (size_t i = 0; i < args.size(); ++i) {
        s << (i == 0 ? "" : ", ") << args[i];
    }
    s << ")";
    return s.str();
}

std::vector<std::string> trace() {
    const std::vector<recorder::Call>& calls = recorder::calls;
    std::vector<std::string> lines;
    for (size_t i = 0; i < calls.size(); ++i) {
        // The fan is folded only if vertices alone stand between glBegin and glEnd; with any other
        // call among them, its calls are listed one by one.
        if (calls[i].name == "glBegin" && calls[i].args == std::vector<double>{GL_TRIANGLE_FAN}) {
            size_t j = i + 1;
            while (j < calls.size() && calls[j].name == "glVertex3f") {
                ++j;
            }
            // With glBegin at i and glEnd at j there are j - i - 1 vertices, which is n + 2, so n
            // is j - i - 3. For n = 4, glBegin at 0 is followed by six vertices and glEnd at 7,
            // giving 7 - 0 - 3 = 4. Requiring a difference of at least 3 keeps the unsigned
            // subtraction from wrapping round.
            if (j < calls.size() && calls[j].name == "glEnd" && j - i >= 3) {
                lines.push_back("drawCircle(" + std::to_string(j - i - 3) + ")");
                // Leaves i on glEnd; the loop's own increment then steps past it.
                i = j;
                continue;
            }
        }
        lines.push_back(format(calls[i].name, calls[i].args));
    }
    return lines;
}

std::string gl(const std::string& name, std::initializer_list<double> args) {
    std::vector<double> asFloats;
    for (double a : args) {
        // The recorded GLfloat arguments went through the same rounding before they were widened,
        // so both sides format to the same digits. Without the cast, 0.1 would print as 0.1 here
        // and as 0.100000001 in the trace.
        asFloats.push_back(static_cast<float>(a));
    }
    return format(name, asFloats);
}

static void record(const char* name, std::vector<double> args = {}, std::string text = "") {
    calls.push_back(Call{name, std::move(args), std::move(text)});
}

}  // namespace recorder

using recorder::record;

#if defined(_WIN32) && defined(__GNUC__)
// MinGW's GL/gl.h declares the GL functions dllimport, which these definitions override.
#pragma GCC diagnostic ignored "-Wattributes"
#endif

extern "C" {

// ---- GL ----

void APIENTRY glBegin(GLenum mode) { record("glBegin", {double(mode)}); }
void APIENTRY glEnd(void) { record("glEnd"); }
void APIENTRY glVertex3f(GLfloat x, GLfloat y, GLfloat z) { record("glVertex3f", {x, y, z}); }
void APIENTRY glRectf(GLfloat x1, GLfloat y1, GLfloat x2, GLfloat y2) {
    record("glRectf", {x1, y1, x2, y2});
}
void APIENTRY glColor3f(GLfloat r, GLfloat g, GLfloat b) { record("glColor3f", {r, g, b}); }
void APIENTRY glPushMatrix(void) { record("glPushMatrix"); }
void APIENTRY glPopMatrix(void) { record("glPopMatrix"); }
void APIENTRY glTranslatef(GLfloat x, GLfloat y, GLfloat z) { record("glTranslatef", {x, y, z}); }
void APIENTRY glRotatef(GLfloat a, GLfloat x, GLfloat y, GLfloat z) {
    record("glRotatef", {a, x, y, z});
}
void APIENTRY glScalef(GLfloat x, GLfloat y, GLfloat z) { record("glScalef", {x, y, z}); }
void APIENTRY glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) {
    record("glClearColor", {r, g, b, a});
}
// Inside braces, converting a non-constant integer to double is a narrowing the language rejects,
// hence the explicit cast; float arguments widen without one.
void APIENTRY glClear(GLbitfield mask) { record("glClear", {double(mask)}); }
void APIENTRY glViewport(GLint x, GLint y, GLsizei w, GLsizei h) {
    record("glViewport", {double(x), double(y), double(w), double(h)});
}
void APIENTRY glMatrixMode(GLenum mode) { record("glMatrixMode", {double(mode)}); }
void APIENTRY glLoadIdentity(void) { record("glLoadIdentity"); }
void APIENTRY glFinish(void) { record("glFinish"); }

GLenum APIENTRY glGetError(void) {
    // The query is recorded even when no error is waiting. A caller that loops until GL_NO_ERROR
    // with two codes queued thus leaves three glGetError calls.
    record("glGetError");
    if (recorder::pendingErrors.empty()) {
        return GL_NO_ERROR;
    }
    GLenum code = recorder::pendingErrors.front();
    recorder::pendingErrors.pop_front();
    return code;
}

// ---- GLU ----

void APIENTRY gluOrtho2D(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top) {
    // These arguments stay doubles: a width of 4/3 is formatted as 1.33333333, where a float would
    // give 1.33333337.
    record("gluOrtho2D", {left, right, bottom, top});
}

// Texts for the core GL codes; like GLU, nothing for a code it does not know.
const GLubyte* APIENTRY gluErrorString(GLenum code) {
    record("gluErrorString", {double(code)});
    const char* text = nullptr;
    switch (code) {
        case GL_NO_ERROR:
            text = "no error";
            break;
        case GL_INVALID_ENUM:
            text = "invalid enumerant";
            break;
        case GL_INVALID_VALUE:
            text = "invalid value";
            break;
        case GL_INVALID_OPERATION:
            text = "invalid operation";
            break;
        case GL_STACK_OVERFLOW:
            text = "stack overflow";
            break;
        case GL_STACK_UNDERFLOW:
            text = "stack underflow";
            break;
        case GL_OUT_OF_MEMORY:
            text = "out of memory";
            break;
        default:
            break;
    }
    // The texts are string literals, so the pointer stays valid after the return.
    return reinterpret_cast<const GLubyte*>(text);
}

// ---- GLUT ----

#ifdef _WIN32
// The Windows GLUT header routes glutInit and glutCreateWindow here, with the program's exit.
void APIENTRY __glutInitWithExit(int* argc, char** argv, void(__cdecl* exitFunc)(int)) {
    record("glutInit");
    recorder::initArgc = *argc;
    recorder::initArgv = argv;
    recorder::initExit = exitFunc;
    // The hook runs last, so it already finds the call and the arguments recorded.
    if (recorder::onGlutInit != nullptr) {
        recorder::onGlutInit();
    }
}
int APIENTRY __glutCreateWindowWithExit(const char* title, void(__cdecl* exitFunc)(int)) {
    record("glutCreateWindow", {}, title);
    recorder::createWindowExit = exitFunc;
    return 1;
}
#else
void glutInit(int* argc, char** argv) {
    record("glutInit");
    // The count is copied, but the vector is kept as the caller's own pointer, usable only while
    // that array lives. Neither is altered: no option is taken out of them.
    recorder::initArgc = *argc;
    recorder::initArgv = argv;
    if (recorder::onGlutInit != nullptr) {
        recorder::onGlutInit();
    }
}
int glutCreateWindow(const char* title) {
    record("glutCreateWindow", {}, title);
    // GLUT numbers its windows from 1.
    return 1;
}
#endif
void glutInitDisplayMode(unsigned int mode) { record("glutInitDisplayMode", {double(mode)}); }
void glutInitWindowPosition(int x, int y) {
    record("glutInitWindowPosition", {double(x), double(y)});
}
void glutInitWindowSize(int w, int h) { record("glutInitWindowSize", {double(w), double(h)}); }
void glutDisplayFunc(void (*f)(void)) {
    record("glutDisplayFunc");
    recorder::callbacks.display = f;
}
void glutKeyboardFunc(void (*f)(unsigned char, int, int)) {
    record("glutKeyboardFunc");
    recorder::callbacks.keyboard = f;
}
void glutMouseFunc(void (*f)(int, int, int, int)) {
    record("glutMouseFunc");
    recorder::callbacks.mouse = f;
}
void glutPassiveMotionFunc(void (*f)(int, int)) {
    record("glutPassiveMotionFunc");
    recorder::callbacks.passiveMotion = f;
}
void glutIdleFunc(void (*f)(void)) {
    record("glutIdleFunc");
    recorder::callbacks.idle = f;
}
void glutReshapeFunc(void (*f)(int, int)) {
    record("glutReshapeFunc");
    recorder::callbacks.reshape = f;
}
// Returns at once, unlike GLUT's loop, so main runs on to its return and the test then drives the
// stored callbacks itself.
void glutMainLoop(void) { record("glutMainLoop"); }
void glutPostRedisplay(void) { record("glutPostRedisplay"); }
void glutSwapBuffers(void) { record("glutSwapBuffers"); }
void glutFullScreen(void) { record("glutFullScreen"); }
void glutPositionWindow(int x, int y) { record("glutPositionWindow", {double(x), double(y)}); }
// No reshape callback follows, so the program's window size stays as it was until a test calls
// that callback.
void glutReshapeWindow(int w, int h) { record("glutReshapeWindow", {double(w), double(h)}); }

#if defined(_WIN32) && defined(__GNUC__)
// Callers of a dllimport function jump through its __imp_ pointer, which opengl32's import
// library would fill; these point it here instead.
#define TOLVANE_IMPORT_POINTER(fn) decltype(&fn) __imp_##fn = &fn
// Expands to a pointer named __imp_glBegin that holds the address of glBegin above. A dllimport GL
// function added to this recorder needs a line here as well.
TOLVANE_IMPORT_POINTER(glBegin);
TOLVANE_IMPORT_POINTER(glEnd);
TOLVANE_IMPORT_POINTER(glVertex3f);
TOLVANE_IMPORT_POINTER(glRectf);
TOLVANE_IMPORT_POINTER(glColor3f);
TOLVANE_IMPORT_POINTER(glPushMatrix);
TOLVANE_IMPORT_POINTER(glPopMatrix);
TOLVANE_IMPORT_POINTER(glTranslatef);
TOLVANE_IMPORT_POINTER(glRotatef);
TOLVANE_IMPORT_POINTER(glScalef);
TOLVANE_IMPORT_POINTER(glClearColor);
TOLVANE_IMPORT_POINTER(glClear);
TOLVANE_IMPORT_POINTER(glViewport);
TOLVANE_IMPORT_POINTER(glMatrixMode);
TOLVANE_IMPORT_POINTER(glLoadIdentity);
TOLVANE_IMPORT_POINTER(glFinish);
TOLVANE_IMPORT_POINTER(glGetError);
#endif

}  // extern "C"
