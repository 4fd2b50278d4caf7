// YouTube's resumable upload against curl: one file (2 GiB by default, sparse so that it costs no
// disk) uploaded by the YouTube upload routine to the YouTube stand-in on loopback, and the same
// 8 MiB chunks sent by one curl process to a session of its own on the same stand-in. Prints the
// throughput of both, their ratio, and the peak resident memory of this process, which holds the
// stand-in too; it stays flat only when neither side holds more than a chunk or two.
//   bench_social_upload [mebibytes]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/net.hpp"
#include "social/providers/upload_routines.hpp"
#include "social/store.hpp"
#include "social/uploads/context.hpp"
#include "social/uploads/store.hpp"
#include "support/platforms/platforms.hpp"
#include "support/platforms/youtube_upload.hpp"
#include "support/temp_folder.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::social;
namespace sp = test_support::platforms;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kChunk = 8 * 1024 * 1024;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

long peak_rss_mib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

bool run_curl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"curl", "--silent", "--show-error", "--output", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, raw.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A token the stand-in accepts, taken the way a person's browser and the program would.
std::string stand_in_token(sp::YouTubeStandIn& youtube) {
    httplib::Client client("127.0.0.1", youtube.port());
    const std::string verifier(43, 'v');
    const std::string redirect = "http://127.0.0.1/callback";
    auto page = client.Get("/o/oauth2/v2/auth?client_id=google-client.apps.example&response_type=code&redirect_uri=" +
                           httplib::detail::encode_query_param(redirect) +
                           "&state=s&scope=upload&code_challenge_method=S256&code_challenge=" + sp::s256(verifier));
    if (!page || page->status != 302) return {};
    std::string location = page->get_header_value("Location");
    auto from = location.find("code=") + 5;
    std::string code = location.substr(from, location.find('&', from) - from);
    auto token = client.Post("/token",
                             httplib::Params{{"client_id", "google-client.apps.example"},
                                             {"client_secret", "google-secret"},
                                             {"grant_type", "authorization_code"},
                                             {"code", code},
                                             {"redirect_uri", redirect},
                                             {"code_verifier", verifier}});
    if (!token || token->status != 200) return {};
    return nlohmann::json::parse(token->body).value("access_token", "");
}

// A file of zeros that takes no disk.
void make_sparse(const std::string& path, std::uint64_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(path, size);
}

void report(const char* what, double seconds, double mib) {
    std::printf("%-8s %7.2f s  %8.1f MiB/s\n", what, seconds, mib / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    const std::uint64_t size = mib << 20;
    // Buffers of a chunk's size are mapped and unmapped whole, so the peak below counts the chunks
    // alive at once rather than what the allocator keeps cached in the stand-in's many threads.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    test_support::TempFolder folder;
    sp::YouTubeStandIn youtube;
    sp::YouTubeUploads uploads(youtube);
    NetTestSeam seam;
    seam.loopback_hosts["www.googleapis.com"] = static_cast<std::uint16_t>(youtube.port());
    set_net_test_seam(seam);
    const std::string token = stand_in_token(youtube);
    if (token.empty()) {
        std::fprintf(stderr, "the stand-in gave no token\n");
        return 1;
    }

    // The video: a sparse file of zeros, and curl's chunk files holding the same bytes.
    const std::string video = folder / "video.mp4";
    make_sparse(video, size);
    const std::string chunk_file = folder / "chunk.bin";
    const std::string tail_file = folder / "tail.bin";
    make_sparse(chunk_file, kChunk);
    make_sparse(tail_file, size % kChunk);

    SocialState state;
    init_social_state(state, folder / "data", folder / "cache", "com.quordevelopers.mirvane.bench", "http://127.0.0.1:9");
    auto secrets = std::make_shared<std::map<std::string, std::string>>();
    state.credentials = CredentialStore{
        .service = "bench",
        .get = [secrets](const std::string&, const std::string& key) -> Result<std::optional<std::string>> {
            auto it = secrets->find(key);
            return it == secrets->end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
        },
        .set = [secrets](const std::string&, const std::string& key, const std::string& text) -> Result<void> {
            (*secrets)[key] = text;
            return {};
        },
        .remove = [secrets](const std::string&, const std::string& key) { secrets->erase(key); },
    };
    const std::string account = "youtube:UCchannel1";
    if (!save_accounts(state, {Account{.key = account, .platform = Platform::youtube, .remote_id = "UCchannel1",
                                       .name = "Bench", .connected_at = 1}})
             .ok() ||
        !store_credential(state, account, Credential{.access_token = token}).ok()) {
        std::fprintf(stderr, "the account could not be stored\n");
        return 1;
    }
    Job job{.id = "bench", .account = account, .platform = Platform::youtube, .file = video, .size = size,
            .modified = file_mtime_secs(video), .request = {.title = "Bench", .privacy = "public"},
            .state = UploadState::uploading};
    save_upload_job(state, job);
    // What one progress report costs by itself: the job list rewritten and synced to disk.
    auto t = Clock::now();
    for (int i = 1; i <= 8; ++i) {
        job.sent = static_cast<std::uint64_t>(i);
        save_upload_job(state, job);
    }
    const double save_ms = seconds_since(t) * 1000 / 8;
    job.sent = 0;
    save_upload_job(state, job);
    const long rss_before = peak_rss_mib();

    t = Clock::now();
    UploadContext context{.job = job, .social = state, .control = std::make_shared<ControlChannel>(),
                          .notify = [](const JobView&) {}};
    auto result = upload_youtube(context);
    const double ours = seconds_since(t);
    if (!result) {
        std::fprintf(stderr, "the upload failed: %s\n", error_message(result.error()).c_str());
        return 1;
    }
    const long rss_after = peak_rss_mib();

    // curl's own session, made outside the timing as ours was made inside it (a few milliseconds).
    httplib::Client client("127.0.0.1", youtube.port());
    httplib::Headers headers = {{"Authorization", "Bearer " + token},
                                {"X-Upload-Content-Length", std::to_string(size)},
                                {"X-Upload-Content-Type", "video/mp4"}};
    auto session = client.Post("/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status", headers,
                               R"({"snippet":{"title":"curl","categoryId":"22"},"status":{"privacyStatus":"public"}})",
                               "application/json; charset=UTF-8");
    if (!session || session->status != 200) {
        std::fprintf(stderr, "curl's session was not made\n");
        return 1;
    }
    std::string location = session->get_header_value("Location");
    const std::string target = "http://127.0.0.1:" + std::to_string(youtube.port()) +
                               location.substr(location.find("/upload/"));
    std::vector<std::string> args;
    for (std::uint64_t first = 0; first < size; first += kChunk) {
        const std::uint64_t end = std::min(size, first + kChunk);
        if (!args.empty()) args.push_back("--next");
        const std::vector<std::string> segment = {
            "--silent", "--output", "/dev/null", "-H", "Expect:", "-H", "Authorization: Bearer " + token, "-H",
            "Content-Type: video/mp4", "-H",
            "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(end - 1) + "/" + std::to_string(size),
            "-T", end - first == kChunk ? chunk_file : tail_file, target};
        args.insert(args.end(), segment.begin(), segment.end());
    }
    t = Clock::now();
    if (!run_curl(args)) {
        std::fprintf(stderr, "curl failed\n");
        return 1;
    }
    const double theirs = seconds_since(t);

    auto all = uploads.uploads();
    const bool same = all.size() == 2 && !all[0].sha256.empty() && all[0].sha256 == all[1].sha256;
    std::printf("YouTube resumable upload of %llu MiB to the stand-in on loopback, %llu chunks of 8 MiB\n",
                static_cast<unsigned long long>(mib), static_cast<unsigned long long>((size + kChunk - 1) / kChunk));
    report("routine", ours, static_cast<double>(mib));
    report("curl", theirs, static_cast<double>(mib));
    std::printf("ratio    %.2fx of curl's throughput\n", theirs / ours);
    std::printf("one saved progress report alone: %.1f ms (the routine saves %llu)\n", save_ms,
                static_cast<unsigned long long>((size + kChunk - 1) / kChunk + 4));
    std::printf("both assembled files equal: %s\n", same ? "yes" : "NO");
    std::printf("peak resident memory: %ld MiB before the upload, %ld MiB after it\n", rss_before, rss_after);
    set_net_test_seam({});
    return same ? 0 : 1;
}
