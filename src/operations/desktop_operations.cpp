/*
 * Serves the page's notification and link-opening operations through the platform's desktop
 * interface. One shared map ties each notification id to its text and to the window that posted
 * it: notify adds an entry once the desktop reports an id, a click looks up the window's label
 * there, and closing or cancelling removes the entry. Questions about the notification service are
 * answered later, through the reply passed to its callback.
 */
#include <map>
#include <memory>

#include "operations/operations.hpp"
#include "operations/url_scope.hpp"

namespace moradune::shell {
namespace {

// Notifications on the screen now, with the window that posted each.
struct ShownNotifications {
    struct Shown {
        // The label is kept instead of the view, so an entry does not depend on the window still
        // existing.
        std::string label;
        platform::Notification notification;
    };
    // Ordered by id, so notification.active lists the entries in ascending order.
    std::map<uint32_t, Shown> by_id;
};

}  // namespace

void register_desktop_operations(Bridge& bridge, platform::Desktop& desktop) {
    // Shared ownership keeps the map alive for the handlers after this function returns. The
    // desktop and the bridge are captured by reference and have to outlive the handlers that use
    // them.
    auto shown = std::make_shared<ShownNotifications>();
    desktop.set_notification_clicked([&bridge, shown](uint32_t id) {
        const auto it = shown->by_id.find(id);
        // A click on an id without an entry, such as one already cancelled, emits nothing.
        if (it != shown->by_id.end()) bridge.emit("notification-action", {{"id", id}}, it->second.label);
    });
    // Erasing an absent id does nothing, so a close report that follows a cancel does no harm.
    desktop.set_notification_closed([shown](uint32_t id) { shown->by_id.erase(id); });

    // Freedesktop notifications know no permission: they are allowed when a service runs and
    // answers its capabilities, refused when none does. There is nothing to prompt for.
    const auto service_state = [&desktop](Reply reply) {
        // The reply moves into the callback because the answer may come after the handler has
        // returned.
        desktop.query_notification_service(
            [reply = std::move(reply)](bool available) { reply(Answer::ok(available ? "granted" : "denied")); });
    };
    bridge.add_async_operation(
        "notification.permissionState",
        [service_state](const ShellView&, const Json&, Reply reply) { service_state(std::move(reply)); });
    bridge.add_async_operation(
        "notification.requestPermission",
        [service_state](const ShellView&, const Json&, Reply reply) { service_state(std::move(reply)); });
    bridge.add_async_operation("notification.isPermissionGranted",
                               [&desktop](const ShellView&, const Json&, Reply reply) {
                                   // Asks the same question as service_state but answers a
                                   // boolean, not "granted" or "denied".
                                   desktop.query_notification_service(
                                       [reply = std::move(reply)](bool available) { reply(Answer::ok(available)); });
                               });
    bridge.add_async_operation("notification.notify", [&desktop, shown](const ShellView& caller, const Json& args,
                                                                        Reply reply) {
        // The arguments are read before the desktop is called, so a bad one shows no notification.
        platform::Notification notification{require_string(args, "title"), optional_string(args, "body").value_or("")};
        desktop.notify(notification,
                       [shown, label = caller.label, notification, reply = std::move(reply)](uint32_t id) {
                           // Id 0 stands for a notification that was not shown: it fails the call
                           // and gets no entry. Real ids therefore start at 1, which matches the
                           // range that cancel accepts.
                           if (id == 0) {
                               reply(Answer::fail("notification not shown"));
                               return;
                           }
                           // Assignment replaces an entry that already has this id, so the latest
                           // text and window count.
                           shown->by_id[id] = {label, notification};
                           reply(Answer::ok(id));
                       });
    });
    bridge.add_operation("notification.cancel", [&desktop, shown](const ShellView&, const Json& args) {
        const Json& id = require_field(args, "id", Json::value_t::number_integer);
        // The range is checked in 64 bits before narrowing. Otherwise 4294967297 would wrap to 1
        // and close another notification.
        if (!id.is_number_integer() || id.get<int64_t>() <= 0 || id.get<int64_t>() > UINT32_MAX)
            throw CommandError("invalid argument id: expected a notification id");
        desktop.close_notification(id.get<uint32_t>());
        // The entry goes at once, without waiting for the close report, so notification.active
        // stops listing it right away.
        shown->by_id.erase(id.get<uint32_t>());
        return Json();
    });
    bridge.add_operation("notification.active", [shown](const ShellView&, const Json&) {
        // Starting from an array makes the answer [] and not null when nothing is shown.
        Json list = Json::array();
        for (const auto& [id, entry] : shown->by_id)
            list.push_back({{"id", id}, {"title", entry.notification.title}, {"body", entry.notification.body}});
        return list;
    });
    // Notifications are shown at once; none waits for a later moment.
    bridge.add_operation("notification.pending", [](const ShellView&, const Json&) { return Json::array(); });

    bridge.add_operation("opener.openUrl", [&desktop](const ShellView&, const Json& args) {
        const std::string url = require_string(args, "url");
        // The scope check has to come before open_uri, so that a refused address never reaches the
        // desktop.
        if (!http::opener_allows(url)) throw CommandError("url not allowed: " + url);
        if (!desktop.open_uri(url)) throw CommandError("could not open " + url);
        return Json();
    });
}

}  // namespace moradune::shell
