/*
 * Provides X11 clients for tests, each working over its own display connection: one owns PRIMARY
 * and the keyboard focus, one grabs a key combination, and one covers the screen with a pattern. A
 * free function injects key strokes through XTest on a connection the caller supplies. The
 * selection owner answers requests from a background thread, and other threads steer it through
 * flags instead of touching its connection. The key grabber has no thread, so its events wait in
 * the queue until a caller drains them.
 */
#include "x_clients.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <stdexcept>

namespace moradune::testing {

SelectionOwner::SelectionOwner(const std::string& display, std::string text)
    : display_(XOpenDisplay(display.c_str())), text_(std::move(text)) {
    if (!display_) throw std::runtime_error("cannot open " + display);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100, 0, 0, 0xffffff);
    XStoreName(display_, window_, "Editor");
    XSelectInput(display_, window_, StructureNotifyMask | KeyPressMask);
    XMapWindow(display_, window_);
    XEvent event;
    // Focusing a window that is not yet viewable is a BadMatch error in X, so this waits for
    // MapNotify, which StructureNotifyMask selects.
    do XNextEvent(display_, &event);
    while (event.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSetSelectionOwner(display_, XA_PRIMARY, window_, CurrentTime);
    XSync(display_, False);
    // XSetSelectionOwner returns no usable result, so ownership is confirmed by asking the server.
    if (XGetSelectionOwner(display_, XA_PRIMARY) != window_) throw std::runtime_error("could not own PRIMARY");
    // Started last, so serve() sees a finished window and a throw above leaves no running thread.
    // From here on the connection belongs to that thread until it is joined.
    thread_ = std::thread([this] { serve(); });
}

SelectionOwner::~SelectionOwner() {
    stop_ = true;
    // serve() uses the connection until it returns, so the join must precede the close. An idle
    // loop notices stop_ after its poll of at most 20 ms.
    thread_.join();
    XCloseDisplay(display_);
}

// Hands the work to the serve() thread and blocks until that thread clears the flag.
void SelectionOwner::take_focus_and_selection() {
    retake_ = true;
    while (retake_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Asks the window manager, where one runs, to bring the window forward as a pager would.
void SelectionOwner::activate() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    // Window managers listen for such requests on the root window through the substructure masks,
    // so the event goes there, not to window_.
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void SelectionOwner::serve() {
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const Atom targets = XInternAtom(display_, "TARGETS", False);
    while (!stop_) {
        if (retake_) {
            activate();
            XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
            XSetSelectionOwner(display_, XA_PRIMARY, window_, CurrentTime);
            // Syncing before the flag is cleared means the server has processed the requests when
            // take_focus_and_selection() returns.
            XSync(display_, False);
            retake_ = false;
        }
        if (!XPending(display_)) {
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            // The timeout bounds how long stop_ or retake_ can go unnoticed while no X events
            // arrive.
            poll(&fd, 1, 20);
            continue;
        }
        XEvent event;
        XNextEvent(display_, &event);
        // Modifier presses are left out, so Ctrl+C adds one, not two.
        if (event.type == KeyPress && !IsModifierKey(XLookupKeysym(&event.xkey, 0))) ++key_presses_;
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = request.property;
        if (request.target == utf8) {
            XChangeProperty(display_, request.requestor, request.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
        } else if (request.target == targets) {
            // Format 32 property data is passed to Xlib as an array of longs, which Atom matches,
            // and the length counts elements, not bytes.
            const Atom offered[] = {targets, utf8};
            XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
        } else {
            // A property of None tells the requestor that the conversion was refused; it still
            // gets a reply and need not wait for a timeout.
            reply.xselection.property = None;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }
}

KeyHolder::KeyHolder(const std::string& display, const char* keysym, unsigned modifiers)
    : display_(XOpenDisplay(display.c_str())), modifiers_(modifiers) {
    if (!display_) throw std::runtime_error("cannot open " + display);
    keycode_ = XKeysymToKeycode(display_, XStringToKeysym(keysym));
    // A grab matches the exact modifier state, so each lock combination needs its own. With
    // ControlMask (4) the grabbed states are 4, 6, 20 and 22.
    for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XGrabKey(display_, keycode_, modifiers_ | locks, DefaultRootWindow(display_), False, GrabModeAsync,
                 GrabModeAsync);
    XSync(display_, False);
}

KeyHolder::~KeyHolder() {
    release();
    XCloseDisplay(display_);
}

void KeyHolder::release() {
    if (!held_) return;
    // AnyModifier drops all the lock variants in one call.
    XUngrabKey(display_, keycode_, AnyModifier, DefaultRootWindow(display_));
    XSync(display_, False);
    held_ = false;
}

// Drains the queue, so the result covers only presses since the previous call, and other events
// are discarded. An empty queue gives 0.
int KeyHolder::presses_received() {
    int presses = 0;
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        presses += event.type == KeyPress;
    }
    return presses;
}

Backdrop::Backdrop(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) throw std::runtime_error("cannot open " + display);
    const Window root = DefaultRootWindow(display_);
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    // Keeps a window manager from framing, moving or restacking the window.
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, root, 0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    // Diagonal stripes of two mid colours: neither black nor white, never uniform.
    const Pixmap tile = XCreatePixmap(display_, window_, 16, 16, DefaultDepth(display_, screen));
    const GC gc = XCreateGC(display_, tile, 0, nullptr);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The colour changes every 4 steps of x + y: sums 0 to 3 give 0xc09060, 4 to 7 give
            // 0x5f8fb0. The period of 8 divides 16, so the stripes continue unbroken across tile
            // edges.
            XSetForeground(display_, gc, ((x + y) / 4) % 2 ? 0x5f8fb0 : 0xc09060);
            XDrawPoint(display_, tile, gc, x, y);
        }
    XFreeGC(display_, gc);
    XSetWindowBackgroundPixmap(display_, window_, tile);
    // The server keeps the pixmap alive while it serves as a background, so the client's reference
    // can go.
    XFreePixmap(display_, tile);
    XMapWindow(display_, window_);
    XLowerWindow(display_, window_);
    XSync(display_, False);
}

// Closing the connection also destroys the window.
Backdrop::~Backdrop() { XCloseDisplay(display_); }

void press_keys(Display* display, const std::vector<std::string>& modifiers, const std::string& key) {
    const auto keycode = [display](const std::string& name) {
        return XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
    };
    for (const auto& modifier : modifiers) XTestFakeKeyEvent(display, keycode(modifier), True, CurrentTime);
    XTestFakeKeyEvent(display, keycode(key), True, CurrentTime);
    XTestFakeKeyEvent(display, keycode(key), False, CurrentTime);
    // Modifiers go up in reverse order, after the key, so the key's press and release both happen
    // with them held.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        XTestFakeKeyEvent(display, keycode(*it), False, CurrentTime);
    // Sends the events without waiting for the server or any client to handle them.
    XFlush(display);
}

}  // namespace moradune::testing
