// The records' JSON conversion: any JSON either reads as a record or is refused with a
// RecordError; what reads is written back with the values it was read with, and through the
// text a client receives reads again as the same record.

#include "check.hpp"
#include "records/calendar.hpp"
#include "records/category.hpp"
#include "records/completion_mark.hpp"
#include "records/notification_preferences.hpp"
#include "records/recurring_rule.hpp"
#include "records/task.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

namespace records = moradune::records;
using Json = nlohmann::json;

// Every value written is the one read, field by field (numbers by value: 12.0 reads as the
// integer 12); fields the record does not know are the only ones dropped.
bool written_as_read(const Json& written, const Json& input) {
    if (written.is_object()) {
        if (!input.is_object()) return false;
        for (const auto& [name, value] : written.items())
            if (!input.contains(name) || !written_as_read(value, input[name])) return false;
        return true;
    }
    if (written.is_array()) {
        if (!input.is_array() || input.size() != written.size()) return false;
        for (std::size_t i = 0; i < written.size(); ++i)
            if (!written_as_read(written[i], input[i])) return false;
        return true;
    }
    return written == input;
}

template <class Record>
void round_trip(const Json& input) {
    Record first;
    try {
        first = records::parse<Record>(input);
    } catch (const records::RecordError& refused) {
        FUZZ_CHECK(!refused.problem().empty());
        return;
    }
    const Json written = first;
    FUZZ_CHECK(written_as_read(written, input));
    const std::string text = written.dump();
    try {
        const Record again = records::parse<Record>(Json::parse(text));
        FUZZ_CHECK(again == first);
        FUZZ_CHECK(Json(again) == written);
    } catch (const records::RecordError& refused) {
        std::fprintf(stderr, "written as %s, refused: %s\n", text.c_str(), refused.what());
        FUZZ_CHECK(!"a written record reads back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json input = Json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (input.is_discarded()) return 0;
    round_trip<records::Task>(input);
    round_trip<records::Category>(input);
    round_trip<records::RecurringRule>(input);
    round_trip<records::ConnectedCalendar>(input);
    round_trip<records::GoogleConnection>(input);
    round_trip<records::CalendarOverview>(input);
    round_trip<records::GoogleEvent>(input);
    round_trip<records::CompletionMark>(input);
    round_trip<records::NotificationPreferences>(input);
    round_trip<std::vector<records::Task>>(input);
    return 0;
}
