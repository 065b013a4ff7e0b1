#pragma once

// One generic JSON mapping for every record: each record lists its fields once in a
// `RecordFields` specialisation, and reading and writing follow from that table.
// Optional members are omitted when absent (never written as null); reading refuses a
// mistyped or missing field with a `RecordError` naming it; unknown fields are ignored.

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace moradune::records {

class RecordError : public std::runtime_error {
public:
    // `field` is a path such as "connections[0].calendars[2].name"; empty for the record itself.
    RecordError(std::string field, std::string problem);

    const std::string& field() const noexcept { return field_; }
    const std::string& problem() const noexcept { return problem_; }

    // The same problem as seen from the record or list that holds this value.
    [[nodiscard]] RecordError inside(std::string_view parent) const;

private:
    std::string field_;
    std::string problem_;
};

template <class Record, class Value>
struct Field {
    std::string_view name;
    Value Record::*member;
};

template <class Record, class Value>
constexpr Field<Record, Value> field(std::string_view name, Value Record::*member) {
    return {name, member};
}

// Specialised per record with `static constexpr auto fields = std::tuple{field(...), ...};`.
template <class Record>
struct RecordFields;

template <class T>
concept Described = requires {
    RecordFields<T>::fields;
};

namespace codec {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class>
inline constexpr bool unsupported = false;

[[noreturn]] void expected(std::string_view what);
// Integral JSON numbers, including floats with no fraction (as JavaScript clients may send).
std::optional<std::int64_t> integer_of(const nlohmann::json& value);

template <class V>
V read_value(const nlohmann::json& value);

template <Described R>
R read_record(const nlohmann::json& value) {
    if (!value.is_object()) expected("object");
    R record{};
    std::apply(
        [&](const auto&... fields) {
            const auto read_field = [&](const auto& f) {
                using Member = std::remove_cvref_t<decltype(record.*f.member)>;
                const auto found = value.find(f.name);
                try {
                    if constexpr (is_optional<Member>::value) {
                        if (found == value.end()) return;
                        record.*f.member = read_value<typename Member::value_type>(*found);
                    } else {
                        if (found == value.end()) throw RecordError("", "required field is missing");
                        record.*f.member = read_value<Member>(*found);
                    }
                } catch (const RecordError& error) {
                    throw error.inside(f.name);
                }
            };
            (read_field(fields), ...);
        },
        RecordFields<R>::fields);
    return record;
}

template <class V>
V read_value(const nlohmann::json& value) {
    if constexpr (std::is_same_v<V, nlohmann::json>) {
        return value;
    } else if constexpr (std::is_same_v<V, bool>) {
        if (!value.is_boolean()) expected("boolean");
        return value.get<bool>();
    } else if constexpr (std::is_integral_v<V>) {
        const auto number = integer_of(value);
        if (!number || !std::in_range<V>(*number)) expected("integer");
        return static_cast<V>(*number);
    } else if constexpr (std::is_floating_point_v<V>) {
        if (!value.is_number()) expected("number");
        return value.get<V>();
    } else if constexpr (std::is_same_v<V, std::string>) {
        if (!value.is_string()) expected("string");
        return value.get_ref<const std::string&>();
    } else if constexpr (is_vector<V>::value) {
        if (!value.is_array()) expected("array");
        V items;
        items.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            try {
                items.push_back(read_value<typename V::value_type>(value[i]));
            } catch (const RecordError& error) {
                throw error.inside("[" + std::to_string(i) + "]");
            }
        }
        return items;
    } else if constexpr (Described<V>) {
        return read_record<V>(value);
    } else {
        static_assert(unsupported<V>, "no JSON reading for this field type");
    }
}

}  // namespace codec

template <Described R>
void to_json(nlohmann::json& out, const R& record) {
    out = nlohmann::json::object();
    std::apply(
        [&](const auto&... fields) {
            const auto write_field = [&](const auto& f) {
                const auto& member = record.*f.member;
                if constexpr (codec::is_optional<std::remove_cvref_t<decltype(member)>>::value) {
                    if (member) out[f.name] = *member;
                } else {
                    out[f.name] = member;
                }
            };
            (write_field(fields), ...);
        },
        RecordFields<R>::fields);
}

template <Described R>
void from_json(const nlohmann::json& in, R& record) {
    record = codec::read_record<R>(in);
}

// Reads a record, or a list of records, with errors naming the offending field.
template <class T>
T parse(const nlohmann::json& value) {
    return codec::read_value<T>(value);
}

}  // namespace moradune::records
