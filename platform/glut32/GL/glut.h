#ifndef TOLVANE_PLATFORM_GLUT32_GL_GLUT_H
#define TOLVANE_PLATFORM_GLUT32_GL_GLUT_H

// The part of the GLUT 3 interface that tolvane uses, declared for a glut32.dll on Windows.
// Where no GLUT is installed, the program is built and checked against these declarations and
// an import library made from glut32.def; at run time any GLUT 3 compatible glut32.dll serves.

#ifdef _WIN32
// GL/gl.h and GL/glu.h on Windows need these words of windows.h, which is not included for
// them: it would bring macros such as near, far and RGB along. Each is defined here as windows.h
// defines it, so that including windows.h afterwards redefines nothing.
#ifndef WINAPI
#define WINAPI __stdcall
#endif
#ifndef APIENTRY
#define APIENTRY WINAPI
#endif
#ifndef CALLBACK
#define CALLBACK __stdcall
#endif
#ifndef DECLSPEC_IMPORT
#define DECLSPEC_IMPORT __declspec(dllimport)
#endif
#ifndef WINGDIAPI
#define WINGDIAPI DECLSPEC_IMPORT
#endif
#include <stddef.h>  // wchar_t, for GLU in C
#endif

#include <stdlib.h>

#include <GL/gl.h>
#include <GL/glu.h>

#ifdef _WIN32
// glut32.dll exports __stdcall functions on 32-bit Windows and calls back with __cdecl; on
// x86_64 both words name the one convention there is.
#define TOLVANE_GLUT_API __stdcall
#define TOLVANE_GLUT_CALLBACK __cdecl
#else
#define TOLVANE_GLUT_API
#define TOLVANE_GLUT_CALLBACK
#endif

// Display modes.
#define GLUT_RGB 0
#define GLUT_DOUBLE 2

// Mouse buttons and their states.
#define GLUT_LEFT_BUTTON 0
#define GLUT_MIDDLE_BUTTON 1
#define GLUT_RIGHT_BUTTON 2
#define GLUT_DOWN 0
#define GLUT_UP 1

#ifdef __cplusplus
extern "C" {
#endif

// Initialisation and the window.
void TOLVANE_GLUT_API glutInit(int* argcp, char** argv);
void TOLVANE_GLUT_API glutInitDisplayMode(unsigned int mode);
void TOLVANE_GLUT_API glutInitWindowPosition(int x, int y);
void TOLVANE_GLUT_API glutInitWindowSize(int width, int height);
int TOLVANE_GLUT_API glutCreateWindow(const char* title);
void TOLVANE_GLUT_API glutFullScreen(void);
void TOLVANE_GLUT_API glutPositionWindow(int x, int y);
void TOLVANE_GLUT_API glutReshapeWindow(int width, int height);

// Callbacks.
void TOLVANE_GLUT_API glutDisplayFunc(void(TOLVANE_GLUT_CALLBACK* func)(void));
void TOLVANE_GLUT_API glutKeyboardFunc(void(TOLVANE_GLUT_CALLBACK* func)(unsigned char key, int x,
                                                                         int y));
void TOLVANE_GLUT_API glutMouseFunc(void(TOLVANE_GLUT_CALLBACK* func)(int button, int state, int x,
                                                                      int y));
void TOLVANE_GLUT_API glutPassiveMotionFunc(void(TOLVANE_GLUT_CALLBACK* func)(int x, int y));
void TOLVANE_GLUT_API glutIdleFunc(void(TOLVANE_GLUT_CALLBACK* func)(void));
void TOLVANE_GLUT_API glutReshapeFunc(void(TOLVANE_GLUT_CALLBACK* func)(int width, int height));

// The main loop and frames.
void TOLVANE_GLUT_API glutMainLoop(void);
void TOLVANE_GLUT_API glutPostRedisplay(void);
void TOLVANE_GLUT_API glutSwapBuffers(void);

#ifdef _WIN32
// The DLL has its own C runtime, so it is handed the program's exit to end the program with.
// Programs enter GLUT through these; glutInit and glutCreateWindow below lead here.
void TOLVANE_GLUT_API __glutInitWithExit(int* argcp, char** argv,
                                         void(TOLVANE_GLUT_CALLBACK* exitFunc)(int));
int TOLVANE_GLUT_API __glutCreateWindowWithExit(const char* title,
                                                void(TOLVANE_GLUT_CALLBACK* exitFunc)(int));
#endif

#ifdef __cplusplus
}
#endif

#ifdef _WIN32
static inline void TOLVANE_GLUT_API glutInitPassingExit(int* argcp, char** argv) {
    __glutInitWithExit(argcp, argv, exit);
}
static inline int TOLVANE_GLUT_API glutCreateWindowPassingExit(const char* title) {
    return __glutCreateWindowWithExit(title, exit);
}
#define glutInit glutInitPassingExit
#define glutCreateWindow glutCreateWindowPassingExit
#endif

#endif
