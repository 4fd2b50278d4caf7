// A list worked out once per run and answered from memory afterwards (the encoder and filter
// lists). Only one caller at a time runs the work; a caller dropped mid-way leaves the cell empty
// for the next one.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/semaphore.hpp"

namespace mirvane_lib {

struct ListCell {
    std::mutex lock;  // guards `list`
    std::optional<std::vector<std::string>> list;
    AsyncSemaphore turn{1};
};

}  // namespace mirvane_lib
