// The two GL and GLU calls of the program that Emscripten's libraries lack.

#include <GL/gl.h>
#include <GL/glu.h>

// The emulation of fixed-function GL draws nothing for GL_POLYGON; a fan of the four corners
// covers the same pixels.
extern "C" void glRectf(GLfloat x1, GLfloat y1, GLfloat x2, GLfloat y2) {
    glBegin(GL_TRIANGLE_FAN);
    glVertex2f(x1, y1);
    glVertex2f(x2, y1);
    glVertex2f(x2, y2);
    glVertex2f(x1, y2);
    glEnd();
}

// The texts of the errors GL and GLU report; an unknown code has none.
extern "C" const GLubyte* gluErrorString(GLenum code) {
    const char* text = nullptr;
    switch (code) {
        case GL_NO_ERROR:
            text = "no error";
            break;
        case GL_INVALID_ENUM:
        case GLU_INVALID_ENUM:
            text = "invalid enumerant";
            break;
        case GL_INVALID_VALUE:
        case GLU_INVALID_VALUE:
            text = "invalid value";
            break;
        case GL_INVALID_OPERATION:
        case GLU_INVALID_OPERATION:
            text = "invalid operation";
            break;
        case GL_STACK_OVERFLOW:
            text = "stack overflow";
            break;
        case GL_STACK_UNDERFLOW:
            text = "stack underflow";
            break;
        case GL_OUT_OF_MEMORY:
        case GLU_OUT_OF_MEMORY:
            text = "out of memory";
            break;
        case GL_INVALID_FRAMEBUFFER_OPERATION:
            text = "invalid framebuffer operation";
            break;
        default:
            break;
    }
    return reinterpret_cast<const GLubyte*>(text);
}
