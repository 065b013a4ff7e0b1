#pragma once

// The JSON Schema of a record, read from the same field table its JSON mapping follows, so
// that the function reference shows exactly what the codec writes.

#include "records/codec.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <type_traits>

namespace moradune::records {

template <class V>
nlohmann::json schema_of();

namespace codec {

template <Described R>
nlohmann::json record_schema() {
    nlohmann::json properties = nlohmann::json::object();
    nlohmann::json required = nlohmann::json::array();
    std::apply(
        [&](const auto&... fields) {
            const auto describe = [&](const auto& f) {
                using Member = std::remove_cvref_t<decltype(std::declval<R&>().*f.member)>;
                const std::string name(f.name);
                if constexpr (is_optional<Member>::value) {
                    properties[name] = schema_of<typename Member::value_type>();
                } else {
                    properties[name] = schema_of<Member>();
                    required.push_back(name);
                }
            };
            (describe(fields), ...);
        },
        RecordFields<R>::fields);
    // Readers ignore fields they do not know, so a record may grow.
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

}  // namespace codec

template <class V>
nlohmann::json schema_of() {
    if constexpr (std::is_same_v<V, nlohmann::json>) {
        return nlohmann::json::object();  // any value
    } else if constexpr (std::is_same_v<V, bool>) {
        return {{"type", "boolean"}};
    } else if constexpr (std::is_integral_v<V>) {
        return {{"type", "integer"}};
    } else if constexpr (std::is_floating_point_v<V>) {
        return {{"type", "number"}};
    } else if constexpr (std::is_same_v<V, std::string>) {
        return {{"type", "string"}};
    } else if constexpr (codec::is_vector<V>::value) {
        return {{"type", "array"}, {"items", schema_of<typename V::value_type>()}};
    } else if constexpr (Described<V>) {
        return codec::record_schema<V>();
    } else {
        static_assert(codec::unsupported<V>, "no JSON Schema for this field type");
    }
}

}  // namespace moradune::records
