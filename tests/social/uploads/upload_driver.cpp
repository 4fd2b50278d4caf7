// A test-only program that runs one upload job of a data folder's uploads.json to its end, with
// the platforms' host names sent to stand-ins on 127.0.0.1, so that fault runs can kill it at any
// moment and start it again on the same folder.
//
//   mirvane-upload-driver DATA_FOLDER JOB_ID CREDENTIALS_FILE [HOST=PORT ...]
//
// CREDENTIALS_FILE is a JSON object from account key to credential text (as the keyring holds
// it); renewed credentials are written back to it. The job's account must be in
// DATA_FOLDER/social/accounts.json. Prints the job's final view as one JSON line; exits 0 when the
// job is done, 1 when it ended otherwise, 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "core/atomic.hpp"
#include "net/net.hpp"
#include "social/store.hpp"
#include "social/uploads/runner.hpp"
#include "social/uploads/store.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::social;

namespace {

std::mutex credentials_lock;

nlohmann::json read_credentials(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto value = nlohmann::json::parse(text.str(), nullptr, false);
    return value.is_object() ? value : nlohmann::json::object();
}

CredentialStore file_credentials(const std::string& path) {
    return CredentialStore{
        .service = "upload-driver",
        .get = [path](const std::string&, const std::string& key) -> Result<std::optional<std::string>> {
            std::lock_guard hold(credentials_lock);
            auto all = read_credentials(path);
            auto it = all.find(key);
            if (it == all.end() || !it->is_string()) return std::optional<std::string>();
            return std::optional<std::string>(it->get<std::string>());
        },
        .set = [path](const std::string&, const std::string& key, const std::string& text) -> Result<void> {
            std::lock_guard hold(credentials_lock);
            auto all = read_credentials(path);
            all[key] = text;
            return write_file_atomic(path, all.dump());
        },
        .remove = [path](const std::string&, const std::string& key) {
            std::lock_guard hold(credentials_lock);
            auto all = read_credentials(path);
            all.erase(key);
            (void)write_file_atomic(path, all.dump());
        },
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: mirvane-upload-driver DATA_FOLDER JOB_ID CREDENTIALS_FILE [HOST=PORT ...]\n";
        return 2;
    }
    std::string data = argv[1], id = argv[2], credentials = argv[3];
    NetTestSeam seam;
    for (int i = 4; i < argc; ++i) {
        std::string pair = argv[i];
        auto eq = pair.find('=');
        if (eq == std::string::npos) {
            std::cerr << "expected HOST=PORT, got " << pair << "\n";
            return 2;
        }
        seam.loopback_hosts[pair.substr(0, eq)] = static_cast<std::uint16_t>(std::stoi(pair.substr(eq + 1)));
    }
    set_net_test_seam(seam);

    auto state = std::make_shared<SocialState>();
    init_social_state(*state, data, data + "/cache", "com.quordevelopers.mirvane", "http://127.0.0.1:9");
    state->credentials = file_credentials(credentials);
    auto job = find_upload_job(*state, id);
    if (!job) {
        std::cerr << "no job " << id << "\n";
        return 2;
    }
    // A job that a killed run left in any unfinished state is taken up as at a start of the
    // program; one that ended paused or failed is resumed as the user would.
    if (job->state == UploadState::paused || job->state == UploadState::failed) {
        job->state = UploadState::queued;
        job->error.reset();
        save_upload_job(*state, *job);
    }
    start_upload_runner(state, id, UploadNotifier{});
    while (!wait_for_upload_runners(*state, std::chrono::seconds(3600))) {
    }
    auto end = find_upload_job(*state, id);
    // The runner's thread is detached and may still be unwinding after it left the table (its
    // job is saved by then); returning from main would run the static destructors under it and
    // could end the driver in a heap abort. It ends here without them.
    if (!end) {
        std::cout.flush();
        std::_Exit(1);
    }
    std::string line;
    write_upload_job_view_json(upload_job_view(*end), line);
    std::cout << line << std::endl;
    std::_Exit(end->state == UploadState::done ? 0 : 1);
}
