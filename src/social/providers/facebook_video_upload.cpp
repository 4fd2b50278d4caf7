// Uploads to Facebook Page videos: not built yet, so every job for it fails with a plain sentence.
#include "social/providers/upload_routines.hpp"

namespace mirvane_lib::social {

Result<PostResult> upload_facebook_video(UploadContext&) {
    return AppError::platform("Uploads to this platform aren't ready yet.");
}

}  // namespace mirvane_lib::social
