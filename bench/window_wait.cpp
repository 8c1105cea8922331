// Waits for a top-level window of a given title to be shown and prints the wall-clock time
// (seconds since the epoch) at which the X server said so. The window's run is timed with
// it: polling with xdotool every few milliseconds took CPU from the run being timed, on a
// machine with two cores. This process sleeps in the X server's event queue until the map.
//
//   zx-bench-window-wait TITLE
// Prints "ready" once it listens, then the time. Exit status 0 when the window appeared, 1 when
// the display could not be opened.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string TitleOf(Display* display, Window window) {
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return title;
}

double Now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zx-bench-window-wait TITLE\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "zx-bench-window-wait: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify) continue;
        const double at = Now();
        if (TitleOf(display, event.xmap.window) == argv[1]) {
            std::printf("%.6f\n", at);
            std::fflush(stdout);
            XCloseDisplay(display);
            return 0;
        }
    }
}
