/*
 * Reads the PRIMARY selection over a short-lived X connection, and only when one client owns both
 * the focused window and the selection. A read runs in one direction: find focus and owner,
 * compare them, create a requestor window, ask for UTF-8 and then for Latin-1, and collect the
 * answer from a property on that window. One deadline, fixed at the start, bounds the waits of
 * both conversions. A failed step yields an empty result.
 */
#include "platform/x11/x11_selection.hpp"

#include <poll.h>

#include <thread>

#include <X11/Xatom.h>
// For the connection's resource mask; its min and max macros go at once.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace moradune::shell::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// Enough for any selection worth a task title; a larger transfer is cut here.
constexpr size_t kLongestTransfer = 1 << 20;

// Owns one Display, so each early return of a read closes it. Copying is deleted because two
// owners would close the same Display twice. get() is null when the display could not be opened.
class Connection {
public:
    explicit Connection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
    ~Connection() {
        if (display_) XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return display_; }

private:
    Display* display_;
};

// Every window of one client shares the bits above the server's resource mask.
bool same_client(Display* display, Window a, Window b) {
    // With a mask of 0x1fffff, windows 0x2400001 and 0x2400007 both reduce to 0x2400000 and match,
    // while 0x2600001 reduces to 0x2600000 and does not.
    const XID mask = reinterpret_cast<_XDisplay*>(display)->resource_mask;
    return (a & ~mask) == (b & ~mask);
}

// May return None, either because nothing has the focus or because the pointer is over no child of
// the root; the caller then reports no selection.
Window focused_window(Display* display) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus != PointerRoot) return focus;
    // Focus follows the pointer: the top-level window under it has the keyboard.
    Window root = None, child = None;
    int rx, ry, wx, wy;
    unsigned mask;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return child;
}

// Waits for the next event of this window and type; false at the deadline.
bool wait_for(Display* display, Window window, int type, XEvent& event, Clock::time_point deadline) {
    while (true) {
        // XPending also flushes queued requests, so the conversion request leaves here. It must
        // come before poll, which watches the socket only and would miss events Xlib has already
        // read. Events that do not match are dropped.
        while (XPending(display)) {
            XNextEvent(display, &event);
            if (event.type == type && event.xany.window == window) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The remainder is cut to whole milliseconds, so less than one left counts as expired.
        if (left <= 0) return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left));
    }
}

struct Property {
    Atom type = None;
    std::string bytes;
};

// Reads the property in steps of 65536 four-byte units (256 KiB) until nothing is left or the
// limit is reached, then deletes it. A missing property gives type None and no bytes.
Property take_property(Display* display, Window window, Atom property) {
    Property result;
    long offset = 0;
    while (true) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, offset, 65536, False, AnyPropertyType, &type, &format, &items,
                               &after, &data) != Success)
            break;
        result.type = type;
        if (data) {
            // Xlib hands out format 32 items as longs, which take 8 bytes each on 64-bit Linux,
            // though the offset below still counts them as 4.
            const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
            result.bytes.append(reinterpret_cast<char*>(data), items * unit);
            XFree(data);
        }
        // A full step of format 8 returns 262144 items, and 262144 * 1 / 4 moves the offset on by
        // 65536.
        offset += static_cast<long>(items * static_cast<unsigned long>(format / 8) / 4);  // in 32-bit units
        if (after == 0 || result.bytes.size() >= kLongestTransfer) break;
    }
    // In an incremental transfer this deletion tells the owner to write the next chunk, so it must
    // follow the reading.
    XDeleteProperty(display, window, property);
    return result;
}

// One conversion of PRIMARY to the target, with the incremental protocol for large ones.
std::optional<std::string> convert(Display* display, Window window, Atom target, Clock::time_point deadline) {
    const Atom primary = XA_PRIMARY;
    const Atom property = XInternAtom(display, "MORADUNE_SELECTION", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    XConvertSelection(display, primary, target, property, window, CurrentTime);
    XEvent event;
    // A property of None means the owner refused this target.
    if (!wait_for(display, window, SelectionNotify, event, deadline) || event.xselection.property == None)
        return std::nullopt;
    Property first = take_property(display, window, property);
    // An empty selection of the right type still counts as success and returns an empty string.
    if (first.type == target) return first.bytes;
    if (first.type != incr) return std::nullopt;
    std::string text;
    // Taking the INCR property above has already started the transfer. Each chunk arrives as a new
    // property value and an empty one ends it. A timeout discards the chunks gathered so far;
    // reaching the limit keeps them.
    while (text.size() < kLongestTransfer) {
        if (!wait_for(display, window, PropertyNotify, event, deadline)) return std::nullopt;
        // Our own deletions raise PropertyNotify too, with state PropertyDelete, and are skipped
        // here.
        if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue) continue;
        Property chunk = take_property(display, window, property);
        if (chunk.bytes.empty()) break;
        text += chunk.bytes;
    }
    return text;
}

}  // namespace

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    // The bytes must be unsigned, or those from 0x80 up could be negative and pass as ASCII. For
    // example 0xE9 becomes 0xC3 0xA9.
    for (const unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

X11Selection::X11Selection(std::string display_name, bool trusted)
    : display_name_(std::move(display_name)), trusted_(trusted) {}

FocusedSelection X11Selection::focused_selection(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Connection connection(display_name_);
    Display* display = connection.get();
    if (!display) return {};
    const Window focus = focused_window(display);
    const Window owner = XGetSelectionOwner(display, XA_PRIMARY);
    if (focus == None || owner == None || !same_client(display, focus, owner)) return {};

    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Needed before the conversion, since incremental chunks are announced only by PropertyNotify.
    // The window is never mapped and goes away when the connection closes.
    XSelectInput(display, window, PropertyChangeMask);
    if (auto text = convert(display, window, XInternAtom(display, "UTF8_STRING", False), deadline))
        return {true, std::move(*text)};
    // The fallback has only the time the first attempt left over.
    if (auto text = convert(display, window, XA_STRING, deadline)) return {true, latin1_to_utf8(*text)};
    return {};
}

void X11Selection::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// Steady clock time: good for measuring intervals, unrelated to the calendar.
std::chrono::milliseconds X11Selection::now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
}

}  // namespace moradune::shell::platform::x11
