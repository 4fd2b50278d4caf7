// The Graph byte-upload host's protocol, shared by Instagram Reels and Facebook Page Reels: the
// file goes to the upload address that the platform named, in 8 MiB pieces that each say where
// they start and how large the whole file is. Blocking; runs on its job's runner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "social/platform.hpp"
#include "social/uploads/context.hpp"
#include "social/uploads/job.hpp"

namespace mirvane_lib::social {

// The one host that may receive Reel bytes and the token that goes with them.
inline constexpr const char* kGraphByteUploadHost = "rupload.facebook.com";
inline constexpr std::uint64_t kMetaPieceSize = 8 * 1024 * 1024;

// The session's "offset": a non-negative JSON integer, else 0.
std::uint64_t meta_session_offset(const Job& job);

// Sends the job's file from the session's "offset" on to `address`, saving "offset" and "sent"
// after every accepted piece. `platform` only names the platform in errors.
Result<void> upload_meta_bytes(UploadContext& context, const std::string& address, Platform platform);

}  // namespace mirvane_lib::social
