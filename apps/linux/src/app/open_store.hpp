// Opens the local store in the program's data folder and logs how it went.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace nimbet {
class Store;
}

namespace nimbet::app {

// The program's data folder: "nimbet" in the user data directory.
std::string data_folder();

// Creates the data folder (with its parents, mode 0700), makes an existing one 0700, and opens
// `file_name` in it.
// Logs "store opened", the wiped warning or the in-memory critical; fails with the system's error
// text when the folder cannot be made, or with the store's error text when no store could be had.
std::expected<std::shared_ptr<Store>, std::string> open_store(std::string_view file_name);

}  // namespace nimbet::app
