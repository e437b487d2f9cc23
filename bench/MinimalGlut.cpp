// The least a GLUT program does to show a frame: one 800 x 600 double-buffered window, cleared
// and swapped.

#include <GL/glut.h>

static void display() {
    glClear(GL_COLOR_BUFFER_BIT);
    glutSwapBuffers();
}

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB);
    glutInitWindowSize(800, 600);
    glutCreateWindow("minimal");
    glutDisplayFunc(display);
    glutMainLoop();
    return 0;
}
