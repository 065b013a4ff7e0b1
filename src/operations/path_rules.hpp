#pragma once
// Path text rules for the documents' path operations (POSIX paths, as Node's path.posix reads them).
#include <string>
#include <string_view>
#include <vector>

namespace moradune::shell::paths {

std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
// Right to left until an absolute path is formed, then from the current directory.
std::string resolve(const std::vector<std::string>& parts, std::string_view current_dir);
std::string basename(std::string_view path, std::string_view ext = {});
std::string dirname(std::string_view path);
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

}  // namespace moradune::shell::paths
