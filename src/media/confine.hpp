// Kernel confinement of child processes with Landlock: the record of what a child may touch, the
// probe of what the running kernel offers, and the ruleset built from the two.
//
// A confined child can open only what its record names; everything else on the file system is
// refused by the kernel, whatever the child's arguments ask for. Where the kernel has no Landlock,
// children run as they always did and the program says so once in its log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace mirvane_lib::media {

// What a confined child may reach. Every path covers what lies beneath it when it is a folder.
// The runner adds the child's own program to `execute` by itself.
struct Confinement {
    // Files and folders the child may read.
    std::vector<std::string> read;
    // Programs and library folders the child may run or map (read and execute).
    std::vector<std::string> execute;
    // Files the child may read, write and truncate, but not create, remove or rename: a missing
    // one is created empty when the ruleset is built, so that the right sits on the file itself.
    std::vector<std::string> write_files;
    // Folders beneath which the child may read, create, write and remove plain files (no
    // folders, links or device nodes). A missing one is created with its parents.
    std::vector<std::string> write_folders;
};

// The Landlock ABI version of the running kernel, 0 when it offers none (not built in, or turned
// off at boot). Asked once; later calls answer the same.
int landlock_abi();

// An owned ruleset descriptor.
class Ruleset {
public:
    Ruleset() = default;
    explicit Ruleset(int fd) : fd_(fd) {}
    ~Ruleset();
    Ruleset(Ruleset&& other) noexcept : fd_(other.release()) {}
    Ruleset& operator=(Ruleset&& other) noexcept;
    Ruleset(const Ruleset&) = delete;
    Ruleset& operator=(const Ruleset&) = delete;
    int fd() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_ = -1;
};

// Builds the ruleset for `confinement` with the rights that ABI `abi` (at least 1) knows about.
// Paths to read or execute that do not exist are left out: the child cannot reach them either
// way. Missing write targets are created; a write target whose last component is a symbolic
// link is refused, so that a link can never carry the right somewhere else.
Result<Ruleset> build_ruleset(const Confinement& confinement, int abi);

// The confinement of an ffmpeg child that reads `read` (inputs, side files, scripts) and writes
// `write` (an existing folder is a write folder, anything else a write file), together with what
// ffmpeg itself needs to start and to size its thread pools.
Confinement ffmpeg_confinement(std::vector<std::string> read, std::vector<std::string> write);

// Adds to a child's write list the render node that hardware decoding ("-hwaccel auto") opens,
// where this machine has one. Without it the decoder falls back to software.
void add_render_node(std::vector<std::string>& write);

// Tells the log, once per run of the program, that children run unconfined on this kernel.
void note_confinement_unavailable();

#ifdef MIRVANE_TEST_SEAMS
// Tests pretend that the kernel offers another ABI (0: none); nullopt asks the kernel again.
// Either way the once-only log line may be written again.
void set_landlock_abi_for_tests(std::optional<int> abi);
#endif

}  // namespace mirvane_lib::media
