// Records the calls that one drawAll makes, for each pellet count of the frame benchmark, and
// writes them to standard output. The GL functions that drawAll reaches are defined here, so
// they take the place of the libraries' own; nothing is drawn and no display is needed.

#include <GL/glut.h>

#include <cstdio>

#include "GLStream.h"
#include "Scene.h"
#include "main.h"

namespace {

std::vector<GLCall> calls;

void add(GLOp op, uint32_t bits = 0, float a = 0, float b = 0, float c = 0, float d = 0) {
    calls.push_back(GLCall{op, bits, {a, b, c, d}});
}

}  // namespace

extern "C" {
void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) {
    add(GLOp::clearColor, 0, r, g, b, a);
}
void glClear(GLbitfield mask) { add(GLOp::clear, mask); }
void glColor3f(GLfloat r, GLfloat g, GLfloat b) { add(GLOp::color3f, 0, r, g, b); }
void glPushMatrix() { add(GLOp::pushMatrix); }
void glPopMatrix() { add(GLOp::popMatrix); }
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) { add(GLOp::translatef, 0, x, y, z); }
void glRotatef(GLfloat a, GLfloat x, GLfloat y, GLfloat z) { add(GLOp::rotatef, 0, a, x, y, z); }
void glScalef(GLfloat x, GLfloat y, GLfloat z) { add(GLOp::scalef, 0, x, y, z); }
void glBegin(GLenum mode) { add(GLOp::begin, mode); }
void glEnd() { add(GLOp::end); }
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) { add(GLOp::vertex3f, 0, x, y, z); }
void glRectf(GLfloat x1, GLfloat y1, GLfloat x2, GLfloat y2) {
    add(GLOp::rectf, 0, x1, y1, x2, y2);
}
void glutSwapBuffers() { add(GLOp::swapBuffers); }
GLenum glGetError() {
    add(GLOp::getError);
    return GL_NO_ERROR;
}
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        int n = 0;
        if (std::sscanf(argv[i], "%d", &n) != 1 || n < 0) {
            std::fprintf(stderr, "frame_record: not a pellet count: %s\n", argv[i]);
            return 2;
        }
        setUpWorld(pelletsOnGrid(n));
        calls.clear();
        drawAll();
        uint32_t header[2] = {static_cast<uint32_t>(n), static_cast<uint32_t>(calls.size())};
        std::fwrite(header, sizeof header, 1, stdout);
        std::fwrite(calls.data(), sizeof(GLCall), calls.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
