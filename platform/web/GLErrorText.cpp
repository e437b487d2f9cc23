// GLU's texts for the errors that GL and GLU report, which Emscripten's libraries lack.

#include <GL/gl.h>
#include <GL/glu.h>

// An unknown code has no text.
extern "C" const GLubyte* gluErrorString(GLenum code) {
    // Stays null unless a case matches; checkGLerror tests for that and prints the number instead.
    const char* text = nullptr;
    switch (code) {
        case GL_NO_ERROR:
            text = "no error";
            break;
        // GL and GLU number the same kind of error differently, so both codes lead to one text.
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
    // GLubyte is unsigned char, hence the cast; the texts are string literals, valid for the whole
    // run and not for the caller to free or change.
    return reinterpret_cast<const GLubyte*>(text);
}
