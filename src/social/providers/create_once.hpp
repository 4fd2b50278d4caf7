// The last request of an upload, the one that makes the post public, sent so that a lost answer
// never becomes a second post: the platform's own reads decide whether it has the post before the
// request goes out again.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "social/request.hpp"
#include "social/uploads/context.hpp"

namespace mirvane_lib::social {

struct CreateOnce {
    // The create request with a fresh token.
    std::function<Result<PlatformRequest>()> request;
    // The id of the post when the platform holds one made from this upload; none when it holds
    // none. An error means the platform could not be asked.
    std::function<Result<std::optional<std::string>>()> find;
    // The post's id from a final answer of the create request, or the refusal the answer means.
    std::function<Result<std::string>(const PlatformAnswer&)> read;
    // Told to the user when the platform cannot say whether the post exists.
    std::string check_first;
};

// The post's id. The create request is sent again by itself only when its connection could not be
// made; after a broken-off answer, a time-out or a server error the platform may hold the post, so
// it is looked for first. Before every request the session says "posting" (saved), so a run that
// ends while the request is out (lost answer, stop, the program's end) leaves a job whose next run
// looks first too. When the look fails, "posting" is cleared and the run ends with `check_first`,
// so that the user's next try, made after looking, posts without asking. The caller keeps the id.
Result<std::string> create_once(UploadContext& context, const CreateOnce& steps);

}  // namespace mirvane_lib::social
