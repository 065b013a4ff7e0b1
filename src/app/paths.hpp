#pragma once
#include <string>

namespace moradune::shell {

// Where the program keeps its files, all named after the application identifier.
struct Paths {
    std::string config_dir;    // $XDG_CONFIG_HOME/com.moradune.app: the shortcut file
    std::string data_dir;      // $XDG_DATA_HOME/com.moradune.app: embedded database
    std::string web_data_dir;  // web storage of the three documents
    std::string cache_dir;     // $XDG_CACHE_HOME/com.moradune.app
};

// Resolves the folders and creates the missing ones, private to the user.
Paths program_paths();

}  // namespace moradune::shell
