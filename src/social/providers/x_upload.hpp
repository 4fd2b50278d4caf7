// The pieces of the X upload that need no network: the post's text and its address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirvane_lib::social {

// The caption when it has anything but white space; otherwise the trimmed title.
std::string x_post_text(std::string_view caption, std::string_view title);
// The post's page: the handle without its leading at signs, or "i/web" without a handle.
std::string x_post_url(const std::optional<std::string>& handle, const std::string& post_id);

}  // namespace mirvane_lib::social
