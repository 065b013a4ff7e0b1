#include "wayland_compositor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace moradune::testing {
namespace {

using namespace std::chrono_literals;

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

WestonServer start_weston(const std::string& home, const std::map<std::string, std::string>& env) {
    // XWayland listens in the usual folder, which only an X server that ran before made.
    ::mkdir("/tmp/.X11-unix", 01777);
    const std::string log = home + "/weston.log";
    WestonServer server;
    server.wayland_socket = "wayland-moradune";
    auto weston_env = env;
    weston_env["XDG_RUNTIME_DIR"] = home + "/runtime";
    // Windows appear and go at once: a screenshot shows them whole or not at all.
    const std::string config = home + "/weston.ini";
    std::ofstream(config) << "[shell]\nanimation=none\nclose-animation=none\nstartup-animation=none\n";
    // --debug lets weston-screenshooter read the output.
    server.process = Process(
        {"weston", "--backend=headless-backend.so", "--use-pixman", "--xwayland", "--debug", "--width=1280",
         "--height=800", "--idle-time=0", "--socket=" + server.wayland_socket, "--config=" + config, "--log=" + log},
        weston_env);
    const std::regex listening(R"(xserver listening on display (:\d+))");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch found;
        const std::string text = read_all(log);
        if (std::regex_search(text, found, listening)) {
            server.x_display = found[1];
            return server;
        }
        if (!server.process.running())
            throw std::runtime_error("weston ended (are weston and xwayland installed?): " + text);
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("weston never offered XWayland: " + read_all(log));
}

Screenshot compositor_screenshot(const DesktopSession& session) {
    const std::string folder = session.home() + "/screenshots";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // It writes wayland-screenshot-<time>.png into its working folder.
    Process shooter({"sh", "-c", "cd \"$1\" && exec weston-screenshooter", "sh", folder}, session.env());
    if (shooter.wait(20s) != 0) throw std::runtime_error("weston-screenshooter failed");
    std::string png;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) png = entry.path();
    if (png.empty()) throw std::runtime_error("weston-screenshooter wrote nothing");
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (!pixbuf) {
        const std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("cannot read the screenshot: " + message);
    }
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    Screenshot shot{{0, 0, width, height}, {}};
    shot.pixels.reserve(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const guchar* p = data + y * stride + x * channels;
            shot.pixels.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    g_object_unref(pixbuf);
    return shot;
}

WaylandWindow::WaylandWindow(const DesktopSession& session) {
    process_ = Process({"weston-flower"}, session.env());
    std::this_thread::sleep_for(500ms);  // mapped by the shell
    if (!process_.running()) throw std::runtime_error("weston-simple-shm did not start");
}

}  // namespace moradune::testing
