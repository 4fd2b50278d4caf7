// Each platform's upload protocol, one routine per row of the runner's choice: it carries the job
// of the context from "uploading" to a published post, keeping its progress in the job's session
// and saving it through report_upload_progress after every step. Blocking; each runs on its
// runner's own thread.
#pragma once

#include "core/error.hpp"
#include "social/uploads/context.hpp"
#include "social/uploads/job.hpp"

namespace mirvane_lib::social {

Result<PostResult> upload_youtube(UploadContext& context);
Result<PostResult> upload_tiktok(UploadContext& context);
Result<PostResult> upload_instagram(UploadContext& context);
// Facebook with the request's "asReel" set.
Result<PostResult> upload_facebook_reel(UploadContext& context);
// Facebook without it: a Page video.
Result<PostResult> upload_facebook_video(UploadContext& context);
Result<PostResult> upload_x(UploadContext& context);
Result<PostResult> upload_linkedin(UploadContext& context);

}  // namespace mirvane_lib::social
