#include "platform/x11/x11_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/child_environment.hpp"
#include "platform/x11/key_positions.hpp"

namespace moradune::shell::platform::x11 {
namespace {

unsigned modifier_mask_of(Display* display, std::initializer_list<KeySym> symbols, unsigned fallback) {
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return fallback;
    unsigned mask = 0;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k) {
            const KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + k];
            if (!keycode) continue;
            const KeySym symbol = XkbKeycodeToKeysym(display, keycode, 0, 0);
            for (KeySym wanted : symbols)
                if (symbol == wanted) mask |= 1u << modifier;
        }
    XFreeModifiermap(map);
    return mask ? mask : fallback;
}

struct RecordTarget {
    const X11Keyboard* keyboard;
    const std::function<KeyDecision(const KeyStroke&)>* callback;
    KeyStroke (*translate)(const X11Keyboard*, int keycode, unsigned state);
};

void on_recorded(XPointer closure, XRecordInterceptData* data) {
    auto* target = reinterpret_cast<RecordTarget*>(closure);
    if (data->category == XRecordFromServer && data->data_len * 4 >= sizeof(xEvent)) {
        const auto* event = reinterpret_cast<const xEvent*>(data->data);
        if ((event->u.u.type & 0x7F) == KeyPress)
            (*target->callback)(
                target->translate(target->keyboard, event->u.u.detail, event->u.keyButtonPointer.state));
    }
    XRecordFreeData(data);
}

}  // namespace

std::vector<std::string> keyboard_settings_command(std::string_view current_desktop) {
    // $XDG_CURRENT_DESKTOP is a colon-separated list, most specific first.
    size_t start = 0;
    while (start <= current_desktop.size()) {
        size_t end = current_desktop.find(':', start);
        if (end == std::string_view::npos) end = current_desktop.size();
        const std::string_view name = current_desktop.substr(start, end - start);
        if (name == "GNOME" || name == "Unity" || name == "Budgie") return {"gnome-control-center", "keyboard"};
        if (name == "KDE") return {"systemsettings", "kcm_keys"};
        if (name == "XFCE") return {"xfce4-keyboard-settings"};
        if (name == "MATE") return {"mate-keybinding-properties"};
        if (name == "X-Cinnamon" || name == "Cinnamon") return {"cinnamon-settings", "keyboard"};
        start = end + 1;
    }
    return {};
}

X11Keyboard::X11Keyboard(GdkDisplay* display, bool use_record)
    : gdk_display_(display),
      display_(gdk_x11_display_get_xdisplay(display)),
      root_(DefaultRootWindow(display_)),
      display_name_(DisplayString(display_)) {
    int major = 0, minor = 0;
    record_available_ = use_record && XRecordQueryVersion(display_, &major, &minor);

    code_of_keycode_.fill(kOtherKey);
    if (XkbDescPtr keyboard = XkbGetMap(display_, 0, XkbUseCoreKbd)) {
        if (XkbGetNames(display_, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
            for (int keycode = keyboard->min_key_code; keycode <= keyboard->max_key_code && keycode < 256; ++keycode) {
                char name[XkbKeyNameLength + 1] = {};
                std::memcpy(name, keyboard->names->keys[keycode].name, XkbKeyNameLength);
                if (const auto code = table_code(name)) {
                    code_of_keycode_[keycode] = *code;
                    keycode_of_code_.try_emplace(*code, keycode);
                }
            }
        }
        XkbFreeKeyboard(keyboard, 0, True);
    }
    alt_mask_ = modifier_mask_of(display_, {XK_Alt_L, XK_Alt_R}, Mod1Mask);
    super_mask_ = modifier_mask_of(display_, {XK_Super_L, XK_Super_R}, Mod4Mask);
    num_lock_mask_ = modifier_mask_of(display_, {XK_Num_Lock}, Mod2Mask);

    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    gdk_window_add_filter(nullptr, filter, this);
}

X11Keyboard::~X11Keyboard() {
    gdk_window_remove_filter(nullptr, filter, this);
    if (wake_fd_ >= 0) close(wake_fd_);
}

std::optional<X11Keyboard::Grab> X11Keyboard::to_x(const KeyCombo& combo) const {
    const auto keycode = keycode_of_code_.find(combo.key);
    if (keycode == keycode_of_code_.end()) return std::nullopt;
    unsigned state = 0;
    if (combo.modifiers & kShift) state |= ShiftMask;
    if (combo.modifiers & kControl) state |= ControlMask;
    if (combo.modifiers & kOption) state |= alt_mask_;
    if (combo.modifiers & kCommand) state |= super_mask_;
    return Grab{keycode->second, state};
}

KeyStroke X11Keyboard::from_x(int keycode, unsigned state) const {
    KeyStroke press;
    press.key = keycode >= 0 && keycode < 256 ? code_of_keycode_[keycode] : kOtherKey;
    if (state & ShiftMask) press.modifiers |= kShift;
    if (state & ControlMask) press.modifiers |= kControl;
    if (state & alt_mask_) press.modifiers |= kOption;
    if (state & super_mask_) press.modifiers |= kCommand;
    return press;
}

bool X11Keyboard::grab_variants(const Grab& grab) {
    gdk_x11_display_error_trap_push(gdk_display_);
    for (unsigned locks : {0u, unsigned(LockMask), num_lock_mask_, LockMask | num_lock_mask_})
        XGrabKey(display_, grab.first, grab.second | locks, root_, False, GrabModeAsync, GrabModeAsync);
    if (gdk_x11_display_error_trap_pop(gdk_display_) == 0) return true;
    ungrab_variants(grab);  // the variants that did succeed
    return false;
}

void X11Keyboard::ungrab_variants(const Grab& grab) {
    gdk_x11_display_error_trap_push(gdk_display_);
    for (unsigned locks : {0u, unsigned(LockMask), num_lock_mask_, LockMask | num_lock_mask_})
        XUngrabKey(display_, grab.first, grab.second | locks, root_);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_);
}

bool X11Keyboard::add_owner(const Grab& grab, Owner owner) {
    GrabEntry& entry = grabs_[grab];
    entry.owners |= owner;
    if (!entry.grabbed) entry.grabbed = grab_variants(grab);
    return entry.grabbed;
}

void X11Keyboard::remove_owner(const Grab& grab, Owner owner) {
    const auto it = grabs_.find(grab);
    if (it == grabs_.end()) return;
    it->second.owners &= ~owner;
    if (it->second.owners) return;
    if (it->second.grabbed) ungrab_variants(grab);
    grabs_.erase(it);
}

void X11Keyboard::set_press_handler(std::function<void()> handler) { press_handler_ = std::move(handler); }

std::optional<std::string> X11Keyboard::register_combo(const KeyCombo& combo, std::string_view text) {
    const auto grab = to_x(combo);
    if (!grab) return "このキーボードには " + std::string(text) + " のキーがありません";
    if (!add_owner(*grab, kService)) {
        remove_owner(*grab, kService);
        return std::string(text) + " は他のアプリケーションが使っています";
    }
    service_grab_ = grab;
    return std::nullopt;
}

void X11Keyboard::unregister_all() {
    if (service_grab_) remove_owner(*service_grab_, kService);
    service_grab_.reset();
}

bool X11Keyboard::hold(std::optional<KeyCombo> combo) {
    const std::optional<Grab> wanted = combo ? to_x(*combo) : std::nullopt;
    if (combo && !wanted) {  // no such key on this keyboard
        if (tap_grab_) remove_owner(*tap_grab_, kTap);
        tap_grab_.reset();
        return false;
    }
    if (wanted == tap_grab_) return true;  // a held grab is a successful one
    if (tap_grab_) remove_owner(*tap_grab_, kTap);
    tap_grab_ = wanted;
    if (!tap_grab_ || add_owner(*tap_grab_, kTap)) return true;
    // The observer would still see a press another client grabbed first; acting on it would
    // make one press trigger two programs, so a refused grab is a refusal.
    remove_owner(*tap_grab_, kTap);
    tap_grab_.reset();
    return false;
}

SessionHints X11Keyboard::session_hints() {
    SessionHints hints;
    if (const char* desktop = g_getenv("XDG_CURRENT_DESKTOP")) hints.current_desktop = desktop;
    // The window manager names itself on the window that _NET_SUPPORTING_WM_CHECK points at.
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    gdk_x11_display_error_trap_push(gdk_display_);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, root_, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1 && format == 32) {
        const Window wm = *reinterpret_cast<Window*>(data);
        unsigned char* text = nullptr;
        if (XGetWindowProperty(display_, wm, name, 0, 256, False, utf8, &type, &format, &count, &after, &text) ==
                Success &&
            text && format == 8)
            hints.window_manager.assign(reinterpret_cast<char*>(text), count);
        if (text) XFree(text);
    }
    if (data) XFree(data);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_);
    for (const char* variable : {"XMODIFIERS", "GTK_IM_MODULE", "QT_IM_MODULE"})
        if (const char* value = g_getenv(variable)) hints.input_method.emplace_back(value);
    // An XIM server owns the selection "@server=NAME" while it runs.
    for (const char* server : {"@server=ibus", "@server=fcitx"}) {
        if (XGetSelectionOwner(display_, XInternAtom(display_, server, False)) != None)
            hints.input_method.emplace_back(server);
    }
    return hints;
}

void X11Keyboard::capture_keyboard(bool on) {
    if (on == keyboard_captured_) return;
    if (on) {
        keyboard_captured_ =
            XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    } else {
        XUngrabKeyboard(display_, CurrentTime);
        keyboard_captured_ = false;
    }
    XFlush(display_);
}

GdkFilterReturn X11Keyboard::filter(GdkXEvent* xevent, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<X11Keyboard*>(self_ptr);
    const auto* event = static_cast<XEvent*>(xevent);
    if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.window != self->root_)
        return GDK_FILTER_CONTINUE;
    // Key events on the root window come only from our grabs: none of them is GTK's.
    if (event->type == KeyPress && self->service_grab_ && !self->keyboard_captured_) {
        const unsigned state = event->xkey.state & ~(LockMask | self->num_lock_mask_);
        if (Grab{int(event->xkey.keycode), state} == *self->service_grab_ && self->press_handler_)
            self->press_handler_();
    }
    return GDK_FILTER_REMOVE;
}

void X11Keyboard::open_trust_settings() {
    const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
    const std::vector<std::string> command = keyboard_settings_command(desktop ? desktop : "");
    if (command.empty()) return;
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    gchar** environment = environment_for_other_programs();
    g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
    g_strfreev(environment);
}

void X11Keyboard::stop() {
    const uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
}

bool X11Keyboard::run(const std::function<void()>& started,
                      const std::function<KeyDecision(const KeyStroke&)>& callback) {
    if (!record_available_) return false;
    // RECORD wants two connections: one to control the context, one that carries its data.
    Display* control = XOpenDisplay(display_name_.c_str());
    Display* data = XOpenDisplay(display_name_.c_str());
    XRecordContext context = 0;
    XRecordRange* range = nullptr;
    const auto close_all = [&] {
        if (context) {
            XRecordDisableContext(control, context);
            XRecordFreeContext(control, context);
            XSync(control, False);
        }
        if (range) XFree(range);
        if (data) XCloseDisplay(data);
        if (control) XCloseDisplay(control);
    };
    if (control && data) {
        range = XRecordAllocRange();
        if (range) {
            range->device_events.first = KeyPress;
            range->device_events.last = KeyPress;
            XRecordClientSpec clients = XRecordAllClients;
            context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
            XSync(control, False);
        }
    }
    RecordTarget target{this, &callback, [](const X11Keyboard* self, int keycode, unsigned state) {
                            return self->from_x(keycode, state);
                        }};
    if (!context || !XRecordEnableContextAsync(data, context, on_recorded, reinterpret_cast<XPointer>(&target))) {
        close_all();
        return false;
    }
    started();
    pollfd fds[2] = {{ConnectionNumber(data), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (true) {
        XRecordProcessReplies(data);
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) break;
        if (fds[0].revents & (POLLERR | POLLHUP)) break;
    }
    close_all();
    return true;
}

}  // namespace moradune::shell::platform::x11
