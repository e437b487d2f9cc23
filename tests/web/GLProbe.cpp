// Fixed-function calls that the web layer does not implement: a program that makes them must not
// link, so that no such call can fail quietly in a page.

#include <GL/gl.h>

int main() {
    glOrtho(0, 1, 0, 1, -1, 1);
    glBegin(GL_TRIANGLES);
    glVertex2i(0, 0);
    glEnd();
    return 0;
}
