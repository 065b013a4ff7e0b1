/*
 * Answers icon requests, either with a JSON document of several entries or with one finished SVG.
 * IconService::answer() splits the target and picks the form. The JSON form hands out aliases as
 * stored, together with the entries they lead to, and leaves the flips to the reader. The SVG form
 * uses resolve() to fold an alias chain into one body, size and transform, which svg_document()
 * then draws. Nothing here changes after construction; the shared state is the store, which is
 * only read.
 */
#include "icons/icon_service.hpp"

#include "icons/icon_names.hpp"
#include "log/log.hpp"
#include "storage/storage_error.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <map>
#include <vector>

namespace moradune::server::icons {
namespace {

using nlohmann::json;

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
// An alias may name another alias; a longer chain is a broken set, not a reason to loop.
constexpr int kMaxAliasDepth = 8;

IconAnswer plain(unsigned status, std::string text) { return {status, std::string(kPlainText), std::move(text)}; }

std::string number(double value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// Gives the value of the first pair with this key, undecoded, as a view into `query`. The '=' must
// follow the key directly, so "iconset=a" does not match "icons". "icons=" gives an empty view,
// which differs from none.
std::optional<std::string_view> query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=') {
            return pair.substr(key.size() + 1);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// An alias followed to its icon: the icon's entry, the alias chain's flips and turns, and
// the sizes an alias sets over its parent's.
struct Resolved {
    json icon;
    IconTransform transform;
    std::optional<double> width;
    std::optional<double> height;
};

bool flag(const json& entry, const char* key) {
    const auto found = entry.find(key);
    return found != entry.end() && found->is_boolean() && found->get<bool>();
}

// The remainder is taken before the cast, so a huge stored number still fits an int. It may be
// negative; svg_document() brings the sum into 0 to 3.
int quarter_turns(const json& entry) {
    const auto found = entry.find("rotate");
    return found != entry.end() && found->is_number_integer() ? static_cast<int>(found->get<std::int64_t>() % 4) : 0;
}

// Walks from the asked name up through its parents, gathering sizes and transforms, until it meets
// an entry without a parent. None when a name on the way is absent, an entry is not a JSON object,
// the icon has no body text, or the chain is too long.
std::optional<Resolved> resolve(const IconStore& store, std::string_view name) {
    Resolved resolved;
    std::string current(name);
    // Depth 0 is the asked name itself, so up to eight parents follow it. Aliases that name each
    // other end here after nine lookups.
    for (int depth = 0; depth <= kMaxAliasDepth; ++depth) {
        auto entry = store.find(current);
        if (!entry) return std::nullopt;
        // With exceptions off, bad JSON gives a discarded value, which fails the is_object() test.
        auto parsed = json::parse(entry->json, nullptr, false);
        if (!parsed.is_object()) return std::nullopt;
        // The first size met wins, so the entry nearest the asked name overrides its parents.
        // Width and height are settled separately.
        if (!resolved.width && parsed.contains("width") && parsed["width"].is_number()) {
            resolved.width = parsed["width"].get<double>();
        }
        if (!resolved.height && parsed.contains("height") && parsed["height"].is_number()) {
            resolved.height = parsed["height"].get<double>();
        }
        if (!entry->parent) {
            if (!parsed.contains("body") || !parsed["body"].is_string()) return std::nullopt;
            resolved.icon = std::move(parsed);
            return resolved;
        }
        // Flips toggle, so two horizontal flips along the chain cancel out; turns add up.
        resolved.transform.hFlip ^= flag(parsed, "hFlip");
        resolved.transform.vFlip ^= flag(parsed, "vFlip");
        resolved.transform.rotate += quarter_turns(parsed);
        current = *entry->parent;
    }
    return std::nullopt;
}

}  // namespace

// Builds the transform list for the body and the outer box to match. SVG applies such a list from
// right to left, so the turn, inserted at the front, acts after the flip. A flip mirrors about the
// axis and then shifts the picture back into view: with width 16, x = 3 becomes -3 and then 13.
std::string svg_document(std::string_view body, double width, double height, const IconTransform& transform) {
    std::vector<std::string> steps;
    int turns = transform.rotate;
    if (transform.hFlip && transform.vFlip) {
        turns += 2;  // both flips are half a turn
    } else if (transform.hFlip) {
        steps.push_back("translate(" + number(width) + " 0)");
        steps.push_back("scale(-1 1)");
    } else if (transform.vFlip) {
        steps.push_back("translate(0 " + number(height) + ")");
        steps.push_back("scale(1 -1)");
    }
    // Brings any sum into 0 to 3, negative ones too: -1 becomes 3 and 5 becomes 1.
    turns = ((turns % 4) + 4) % 4;
    // The pivots keep a turned oblong at the origin. For 20 × 10, a quarter turn about (5, 5)
    // takes (x, y) to (10 - y, x), which fills 10 × 20. The turn the other way needs half the
    // width instead.
    if (turns == 1) steps.insert(steps.begin(), "rotate(90 " + number(height / 2) + " " + number(height / 2) + ")");
    if (turns == 2) steps.insert(steps.begin(), "rotate(180 " + number(width / 2) + " " + number(height / 2) + ")");
    if (turns == 3) steps.insert(steps.begin(), "rotate(-90 " + number(width / 2) + " " + number(width / 2) + ")");
    // Swapped only now, because the steps above are worked out in the body's own, unturned size.
    if (turns % 2 == 1) std::swap(width, height);

    std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
        number(width) + "\" height=\"" + number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
        "\">";
    if (steps.empty()) {
        svg += body;
    } else {
        svg += "<g transform=\"";
        for (std::size_t i = 0; i < steps.size(); ++i) svg += (i ? " " : "") + steps[i];
        svg += "\">";
        svg += body;
        svg += "</g>";
    }
    return svg + "</svg>";
}

IconService::IconService(std::shared_ptr<const IconStore> store) : store_(std::move(store)) {}

std::optional<IconAnswer> IconService::answer(std::string_view target) const {
    const auto start = kIconServicePath.size() + 1;
    // `start` is the index just past "/icons/". The slash is tested separately so that a path such
    // as "/iconset" is left to the rest of the backend.
    if (!target.starts_with(kIconServicePath) || target.size() < start || target[start - 1] != '/') return std::nullopt;
    const auto question = target.find('?');
    const auto path =
        target.substr(start, question == std::string_view::npos ? std::string_view::npos : question - start);
    const auto query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
    if (!store_) return plain(503, "the icon store is not installed\n");

    const std::string& prefix = store_->facts().prefix;
    try {
        if (path == prefix + ".json") return icon_set_document(query);
        if (path.starts_with(prefix + "/") && path.ends_with(".svg")) {
            // The 4 is the length of ".svg". A path of just the prefix, a slash and ".svg" gives
            // an empty name, which is answered 400.
            const auto name = path.substr(prefix.size() + 1, path.size() - prefix.size() - 1 - 4);
            if (!is_icon_name(name)) return plain(400, "bad icon name\n");
            return svg(name);
        }
    } catch (const storage::StorageError& error) {
        log::error(std::string("the icon store cannot be read: ") + error.what());
        return plain(500, "the icon store cannot be read\n");
    }
    return plain(404, "no such icon set\n");
}

// Collects each asked name with every entry its alias chain passes through, so that the reader can
// follow the parents within one document. Names that lead to no icon are listed under not_found,
// and the answer is still 200.
IconAnswer IconService::icon_set_document(std::string_view query) const {
    const auto value = query_value(query, "icons");
    if (!value) return plain(400, "the icons parameter is missing\n");
    const auto names = parse_icon_list(*value);
    if (!names) {
        return plain(400, "icons takes up to " + std::to_string(kMaxNamesPerRequest) +
                              " icon names (a-z, 0-9 and -) separated by commas\n");
    }

    // Entries are spliced in as stored: they are the set's own JSON, and names are of the
    // plain shape checked above, so neither needs escaping again.
    std::map<std::string, std::string, std::less<>> icons;
    std::map<std::string, std::string, std::less<>> aliases;
    std::vector<std::string> missing;
    for (const auto& name : *names) {
        // An earlier name's chain may already have brought this one in: after alias a with parent
        // b, a request for b adds nothing.
        if (icons.contains(name) || aliases.contains(name)) continue;
        // Held apart until the chain reaches an icon, so a broken chain leaves no stray aliases in
        // the answer.
        std::map<std::string, std::string, std::less<>> chain;
        std::string current = name;
        bool found = false;
        for (int depth = 0; depth <= kMaxAliasDepth; ++depth) {
            auto entry = store_->find(current);
            if (!entry) break;
            if (!entry->parent) {
                icons.emplace(current, std::move(entry->json));
                found = true;
                break;
            }
            chain.emplace(current, std::move(entry->json));
            current = std::move(*entry->parent);
        }
        if (found) {
            // merge() skips aliases that are already there, as happens when two chains share a
            // parent.
            aliases.merge(chain);
        } else {
            missing.push_back(name);
        }
    }

    const auto& facts = store_->facts();
    // Only the prefix goes through dump(), which adds its quotes and escapes; unlike the names,
    // its shape is not checked.
    std::string body = "{\"prefix\":" + json(facts.prefix).dump() +
                       ",\"lastModified\":" + std::to_string(facts.lastModified) + ",\"icons\":{";
    const auto add_map = [&body](const auto& entries) {
        bool first = true;
        for (const auto& [name, entry] : entries) {
            body += (first ? "\"" : ",\"") + name + "\":" + entry;
            first = false;
        }
    };
    add_map(icons);
    body += "},\"aliases\":{";
    add_map(aliases);
    body += "},\"width\":" + std::to_string(facts.width) + ",\"height\":" + std::to_string(facts.height);
    if (!missing.empty()) {
        body += ",\"not_found\":[";
        for (std::size_t i = 0; i < missing.size(); ++i) body += (i ? ",\"" : "\"") + missing[i] + "\"";
        body += "]";
    }
    body += "}";
    return {200, "application/json", std::move(body)};
}

// A size the chain does not give falls back to the set's own. resolve() has already made sure that
// `body` is a string.
IconAnswer IconService::svg(std::string_view name) const {
    const auto resolved = resolve(*store_, name);
    if (!resolved) return plain(404, "no such icon\n");
    const auto& facts = store_->facts();
    const double width = resolved->width.value_or(facts.width);
    const double height = resolved->height.value_or(facts.height);
    return {200, "image/svg+xml",
            svg_document(resolved->icon["body"].get<std::string>(), width, height, resolved->transform)};
}

}  // namespace moradune::server::icons
