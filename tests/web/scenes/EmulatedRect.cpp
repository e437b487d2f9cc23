// glRectf for the build over Emscripten's emulation of fixed-function GL, which lacks it.

#include <GL/gl.h>

// The emulation draws nothing for GL_POLYGON; a fan of the four corners covers the same pixels.
extern "C" void glRectf(GLfloat x1, GLfloat y1, GLfloat x2, GLfloat y2) {
    glBegin(GL_TRIANGLE_FAN);
    glVertex2f(x1, y1);
    glVertex2f(x2, y1);
    glVertex2f(x2, y2);
    glVertex2f(x1, y2);
    glEnd();
}
