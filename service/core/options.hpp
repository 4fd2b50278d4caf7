// The service's command line.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/service.hpp"

namespace service {

struct Usage {
    std::string text;  // shown for --help or a bad option
    bool error = false;
};

std::variant<Config, Usage> parse_options(int argc, char** argv);

}  // namespace service
