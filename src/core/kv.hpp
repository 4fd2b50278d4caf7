// Key-value files: named texts that the interface keeps in the folder "kv" of the data folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mirvane_lib {

inline constexpr std::size_t kKvTextLimit = 16 * 1024 * 1024;

// "<data>/kv/<name>.json" for a name of 1 to 40 bytes of a-z, 0-9 and '-'.
Result<std::string> kv_path(const std::string& data_dir, std::string_view name);

// Blocking bodies of kv_write and kv_read (run them on the blocking pool).
Result<void> kv_write_file(const std::string& path, std::string_view text);
// The stored text, or nullopt when there is none.
Result<std::optional<std::string>> kv_read_file(const std::string& path);

// The refusal of a bad name.
AppError kv_name_error();

}  // namespace mirvane_lib
