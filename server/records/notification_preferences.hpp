/*
 * A user's notification settings: two independent groups held in one record, each with its own
 * field table. Both groups and all their fields are required when read from JSON, so a partial
 * object is refused, not filled from the defaults.
 */
#pragma once

#include "records/basic_types.hpp"
#include "records/codec.hpp"

namespace moradune::records {

struct DailyReview {
    bool enabled = false;
    // Empty in a default-built record, which is not a valid "HH:MM"; set it before use.
    TimeOfDay timeOfDay;
    bool skipWeekends = false;  // Monday to Friday only

    bool operator==(const DailyReview&) const = default;
};

struct TaskNotify {
    bool enabled = false;
    // The codec accepts any integer here; it does not enforce the listed values.
    Minutes leadMin = 0;  // 0, 5, 10, 15 or 30
    bool includeBlocks = false;

    bool operator==(const TaskNotify&) const = default;
};

struct NotificationPreferences {
    DailyReview dailyReview;
    TaskNotify taskNotify;

    bool operator==(const NotificationPreferences&) const = default;
};

template <>
struct RecordFields<DailyReview> {
    static constexpr auto fields = std::tuple{
        field("enabled", &DailyReview::enabled),
        field("timeOfDay", &DailyReview::timeOfDay),
        field("skipWeekends", &DailyReview::skipWeekends),
    };
};

template <>
struct RecordFields<TaskNotify> {
    static constexpr auto fields = std::tuple{
        field("enabled", &TaskNotify::enabled),
        field("leadMin", &TaskNotify::leadMin),
        field("includeBlocks", &TaskNotify::includeBlocks),
    };
};

template <>
struct RecordFields<NotificationPreferences> {
    static constexpr auto fields = std::tuple{
        field("dailyReview", &NotificationPreferences::dailyReview),
        field("taskNotify", &NotificationPreferences::taskNotify),
    };
};

}  // namespace moradune::records
