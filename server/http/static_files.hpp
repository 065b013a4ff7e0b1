#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace moradune::server::http {

// `text` with its %XX escapes decoded; none when an escape is malformed.
std::optional<std::string> percent_decoded(std::string_view text);

// The file that a request path names, relative to the web root: percent-decoded, with
// empty and "." segments dropped and a directory meaning its index.html. None for
// anything that could leave the root ("..", malformed or NUL escapes, non-origin forms).
// No I/O.
std::optional<std::filesystem::path> static_relative_path(std::string_view requestPath);

// The regular file under `canonicalRoot` that the request path names, after resolving
// symbolic links; none when it does not exist or lies outside the root.
std::optional<std::filesystem::path> locate_static_file(const std::filesystem::path& canonicalRoot,
                                                        std::string_view requestPath);

}  // namespace moradune::server::http
