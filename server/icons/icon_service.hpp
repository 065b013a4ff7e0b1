#pragma once

#include "icons/icon_store.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace moradune::server::icons {

// Where the icon service lives under the backend's address: "/icons/fluent-emoji.json?icons=..."
// and "/icons/fluent-emoji/NAME.svg", the two request forms of the public icon services.
inline constexpr std::string_view kIconServicePath = "/icons";

struct IconAnswer {
    unsigned status = 200;
    std::string contentType;
    std::string body;
};

// A flip or turn an alias puts on its parent; turns are quarter turns clockwise.
struct IconTransform {
    bool hFlip = false;
    bool vFlip = false;
    int rotate = 0;
};

// The whole SVG document of an icon `body` of `width` × `height`, with `transform` applied.
std::string svg_document(std::string_view body, double width, double height, const IconTransform& transform);

// Answers the icon requests from the store. No store (not packed or not installed): every
// icon request is answered 503, and the rest of the backend runs as usual.
class IconService {
public:
    explicit IconService(std::shared_ptr<const IconStore> store);

    // None when `target` (path and query) is not a request for the icon service.
    std::optional<IconAnswer> answer(std::string_view target) const;

private:
    IconAnswer icon_set_document(std::string_view query) const;
    IconAnswer svg(std::string_view name) const;

    std::shared_ptr<const IconStore> store_;
};

}  // namespace moradune::server::icons
