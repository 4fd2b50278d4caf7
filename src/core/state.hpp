// AppState: the application state made once at set-up and handed to the commands that name "state".
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/jobs.hpp"
#include "core/list_cell.hpp"
#include "core/scope.hpp"

namespace mirvane_lib {

namespace auth { struct SignInState; }
namespace account { struct AccountState; }
namespace social { struct SocialState; }

struct AppState {
    std::string data_dir;
    std::string cache_dir;
    std::string projects_dir;
    Scope scope;
    JobRegistry jobs;
    std::mutex pending_lock;  // "pending lock"
    std::vector<std::string> pending_open;
    // Encoders and filters of the ffmpeg beside the executable, each worked out once per run.
    ListCell encoder_list;
    ListCell filter_list;
    // The session with the account service, shared by sign-in and the drive.
    std::shared_ptr<auth::SignInState> signin_state;
    // The session with the web site, for the account commands.
    std::shared_ptr<account::AccountState> account_state;
    // The connected social accounts, their tokens and the platform requests' shared context.
    std::shared_ptr<social::SocialState> social;
};

}  // namespace mirvane_lib
