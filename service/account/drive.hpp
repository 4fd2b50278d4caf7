// The cloud drive under /api/apps/v1/drive/: files with version tags, conditional writes, a
// per-file limit and a per-account quota, listings by prefix and usage.
#pragma once

#include <optional>
#include <string>

#include "server/web.hpp"

#include "core/service.hpp"

namespace service {

void add_drive_routes(web::Server& server, Service& svc);
// What the expect-100 handler answers for a request before its body is sent: 100, or the status
// of a refusal that it leaves in `res`.
int drive_expect_continue(Service& svc, const web::Request& req, web::Response& res);
void remove_drive_bodies(Service& svc, const std::string& user_id);
// At start-up: removes bodies that a stopped write left behind (unfinished temporary files, and
// bodies whose record was never committed or was replaced).
void sweep_drive_bodies(Service& svc);

// A drive path as the program writes them: 1 to 512 bytes of valid UTF-8, "/"-separated segments,
// none empty, "." or "..", no backslash and no control character.
bool is_drive_path(const std::string& path);

}  // namespace service
