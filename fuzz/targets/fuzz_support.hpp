// Helpers the fuzz targets share: the input as text, a cut of it at a marker, and a scratch folder
// with the files the checks expect, made once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The part before the first `marker` and the part after it (all of it and nothing without one).
inline std::pair<std::string_view, std::string_view> cut(std::string_view input, std::string_view marker) {
    auto at = input.find(marker);
    if (at == std::string_view::npos) return {input, {}};
    return {input.substr(0, at), input.substr(at + marker.size())};
}

// Every "@name@" in `input` replaced by `value`, so that seeds can name the scratch folder.
inline std::string fill(std::string_view input, std::string_view name, std::string_view value) {
    std::string out;
    std::string key = "@" + std::string(name) + "@";
    for (;;) {
        auto at = input.find(key);
        out.append(input.substr(0, at));
        if (at == std::string_view::npos) return out;
        out.append(value);
        input.remove_prefix(at + key.size());
    }
}

// A fresh folder under the temporary folder, removed when the process ends normally.
inline const std::string& scratch_folder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "mirvane-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        std::string made = std::filesystem::canonical(pattern).string();
        static struct Remover {
            std::string path;
            ~Remover() {
                std::error_code ec;
                std::filesystem::remove_all(path, ec);
            }
        } remover{made};
        return made;
    }();
    return folder;
}

inline void write_file(const std::string& path, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace fuzz
