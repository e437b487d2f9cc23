// What the desktop needs to know of the game's window beyond what freeglut gives it: a class
// that ties the window to the game's desktop entry, and the game's icon. freeglut sets neither,
// so the program's call that makes the window is wrapped at link time; once freeglut has made
// the window, its GL context is current, and the properties go on that window through freeglut's
// own connection to the X server.

#include <GL/glut.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

#include "WindowIcon.h"

// The linker sends the program's calls of glutCreateWindow to the __wrap_ version below.
extern "C" int __real_glutCreateWindow(const char* title);

namespace {

// The instance name is the program's; the class is the name of its desktop entry, by which
// docks and task bars find the entry, and its icon, for the running window.
char instanceName[] = "tolvane";
char className[] = TOLVANE_WINDOW_CLASS;

void identify(Display* display, Window window) {
    XClassHint hint;
    hint.res_name = instanceName;
    hint.res_class = className;
    XSetClassHint(display, window, &hint);

    // Each image is its width, its height and its pixels as 0xAARRGGBB, rows from the top. Xlib
    // takes the 32-bit items of a property as longs, whatever a long's size.
    std::vector<unsigned long> icon(windowIcon, windowIcon + windowIconLength);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(icon.data()),
                    static_cast<int>(icon.size()));
    XFlush(display);
}

}  // namespace

extern "C" int __wrap_glutCreateWindow(const char* title) {
    int id = __real_glutCreateWindow(title);
    Display* display = glXGetCurrentDisplay();
    GLXDrawable drawable = glXGetCurrentDrawable();
    if (display != nullptr && drawable != None) {
        identify(display, drawable);
    }
    return id;
}
