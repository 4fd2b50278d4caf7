/*
 * Finds the shipped extension files by going from the running executable's own path to its folder
 * and on to resources/mcp below it, with nothing as the answer when a step fails.
 */
#include "control/extension.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace mirvane_lib::control {

std::optional<std::string> program_resource_folder() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink cuts a long path without an error, so a result that fills the whole buffer may be
    // incomplete and is refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    auto slash = buf.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return slash == 0 ? std::string("/") : buf.substr(0, slash);
}

std::optional<std::string> resolve_mcp_resource(const std::optional<std::string>& resource_folder, const std::string& name) {
    if (!resource_folder) return std::nullopt;
    std::string path = *resource_folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += "resources/mcp/" + name;
    struct stat st {};
    // stat follows links, so a dangling link counts as absent.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return path;
}

}  // namespace mirvane_lib::control
