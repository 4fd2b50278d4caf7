// A world for the social tests: a SocialState in a fresh folder, a keyring in memory (or the real
// one), the six platform stand-ins reached through the test seam, the real mirvane-service with
// their clients in its settings, and a scripted browser that follows the redirects a person's
// browser would.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "net/net.hpp"
#include "service/service_harness.hpp"
#include "social/config.hpp"
#include "social/store.hpp"
#include "support/platforms/platforms.hpp"
#include "support/temp_folder.hpp"

namespace social_test {

using namespace mirvane_lib;
using namespace mirvane_lib::social;
namespace sp = test_support::platforms;

// A keyring in memory, with switches that make it fail the way a locked or missing one does.
struct MemoryKeyring {
    // Guards the entries and the count, as one keyring can be used from several threads at once.
    std::mutex lock;
    std::map<std::string, std::string> entries;
    bool fail_get = false;
    bool fail_set = false;
    // Counts the writes that succeeded; a write refused through fail_set and a removal leave it
    // alone.
    int sets = 0;

    // The three functions capture this object, so it must outlive every copy of the store. They
    // ignore the service name, so entries are told apart by key alone.
    CredentialStore store() {
        return CredentialStore{
            .service = "com.quordevelopers.mirvane.social",
            .get = [this](const std::string&, const std::string& key) -> Result<std::optional<std::string>> {
                std::lock_guard hold(lock);
                if (fail_get) return AppError::keychain();
                auto it = entries.find(key);
                // A missing entry is a success that holds nothing, which callers can tell from the
                // error of a keyring that fails.
                if (it == entries.end()) return std::optional<std::string>();
                return std::optional<std::string>(it->second);
            },
            .set = [this](const std::string&, const std::string& key, const std::string& text) -> Result<void> {
                std::lock_guard hold(lock);
                if (fail_set) return AppError::keychain();
                entries[key] = text;
                ++sets;
                return {};
            },
            .remove = [this](const std::string&, const std::string& key) {
                std::lock_guard hold(lock);
                entries.erase(key);
            },
        };
    }
    // Looks past fail_get, so a test can see what is stored even while the program's own reads
    // fail.
    std::optional<std::string> get(const std::string& key) {
        std::lock_guard hold(lock);
        auto it = entries.find(key);
        return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

// Waits that take no time: each is recorded.
struct RecordedWaits {
    std::mutex lock;
    std::vector<std::chrono::nanoseconds> waits;
    // Seconds since the epoch. Sleeping doesn't move it; a test that wants time to pass changes
    // it.
    std::int64_t now = 1'800'000'000;
    double jitter = 1.0;

    Waits make() {
        return Waits{
            .sleep = [this](std::chrono::nanoseconds d, const ControlChannel* control) -> Result<void> {
                {
                    // Recorded before the control channel is asked, so a wait that ends in a stop
                    // still shows up in the list. The lock is let go first, as the check doesn't
                    // need it.
                    std::lock_guard hold(lock);
                    waits.push_back(d);
                }
                if (control != nullptr)
                    if (auto stop = stop_requested(*control)) return *stop;
                return {};
            },
            .now = [this] { return now; },
            .jitter = [this] { return jitter; },
        };
    }
    // The waits in the order they were asked for, so 1'500'000'000 nanoseconds reads as 1.5.
    std::vector<double> seconds() {
        std::lock_guard hold(lock);
        std::vector<double> out;
        for (auto d : waits) out.push_back(std::chrono::duration<double>(d).count());
        return out;
    }
};

// A fresh state whose keyring is in memory and whose waits are recorded.
struct StateInFolder {
    test_support::TempFolder folder;
    MemoryKeyring keyring;
    RecordedWaits waits;
    // Declared last so that it is destroyed first: its credentials and waits call into the keyring
    // and the recorder above.
    std::unique_ptr<SocialState> state = std::make_unique<SocialState>();

    explicit StateInFolder(std::string site = "http://127.0.0.1:9") {
        init_social_state(*state, folder / "data", folder / "cache", "com.quordevelopers.mirvane", std::move(site));
        // Set after init_social_state, so that nothing it sets up can replace the keyring in
        // memory or the recorded waits.
        state->credentials = keyring.store();
        state->net.waits = waits.make();
    }
    // A fresh state on the same folder, as after a restart.
    void restart() {
        // Copied out because the next line destroys the old state. The keyring, its switches and
        // the recorded waits carry over, but anything else a test put on the state, such as a
        // transport, is gone.
        auto site = state->net.site_base;
        state = std::make_unique<SocialState>();
        init_social_state(*state, folder / "data", folder / "cache", "com.quordevelopers.mirvane", site);
        state->credentials = keyring.store();
        state->net.waits = waits.make();
    }
};

// Splits the key at its first colon: "tiktok:7" gives the remote id "7" and the name "Name of
// tiktok:7". The platform isn't taken from the key, so a key such as "x:1" needs Platform::x
// passed with it.
inline Account account(std::string key, Platform platform = Platform::youtube) {
    auto colon = key.find(':');
    return Account{.key = key, .platform = platform, .remote_id = key.substr(colon + 1), .name = "Name of " + key,
                   .kind = AccountKind::profile, .connected_at = 1'700'000'000};
}

// The six stand-ins, the service with their clients, and the seam that sends the platforms'
// host names to the stand-ins.
struct Platforms {
    sp::YouTubeStandIn youtube;
    sp::TikTokStandIn tiktok;
    sp::InstagramStandIn instagram;
    sp::FacebookStandIn facebook;
    sp::XStandIn x;
    sp::LinkedInStandIn linkedin;
    // Declared before the service, so the folder with its settings outlives it.
    test_support::TempFolder settings_folder;
    std::unique_ptr<service_test::RunningService> site;
    std::map<std::string, int> host_ports;

    Platforms() {
        nlohmann::json settings = nlohmann::json::object();
        NetTestSeam seam;
        for (sp::PlatformStandIn* s : all()) {
            const auto& st = s->settings();
            for (const auto& host : st.hosts) {
                seam.loopback_hosts[host] = static_cast<std::uint16_t>(s->port());
                host_ports[host] = s->port();
            }
            // Set before the check for a secret, so a platform without one still has a client id
            // here while the service's settings leave it out.
            set_test_client_id(*parse_platform(st.key), st.client_id);
            if (st.client_secret.empty()) continue;
            std::string local = "http://127.0.0.1:" + std::to_string(s->port());
            settings[st.key] = {{"client_id", st.client_id}, {"client_secret", st.client_secret},
                                {"token_url", local + st.token_path}};
            if (!st.revoke_path.empty()) settings[st.key]["revoke_url"] = local + st.revoke_path;
            if (!st.long_lived_path.empty()) settings[st.key]["long_lived_url"] = local + st.long_lived_path;
        }
        test_support::write_text(settings_folder / "social.json", settings.dump());
        set_net_test_seam(seam);
        site = std::make_unique<service_test::RunningService>(
            std::vector<std::string>{"--social", settings_folder / "social.json"});
    }
    ~Platforms() {
        set_net_test_seam({});
        for (Platform p : kPlatforms) set_test_client_id(p, std::nullopt);
    }

    std::vector<sp::PlatformStandIn*> all() { return {&youtube, &tiktok, &instagram, &facebook, &x, &linkedin}; }
    // Uses the enum value as an index, so the list in all() must stay in the order of Platform's
    // values.
    sp::PlatformStandIn& of(Platform p) { return *all()[static_cast<std::size_t>(p)]; }
};

// What a person's browser does with an authorisation address: follows each redirect, sending the
// platforms' host names to their stand-ins, until the program's listener has answered.
class ScriptedBrowser {
public:
    // Keeps a reference, so the platforms must outlive the browser.
    explicit ScriptedBrowser(const Platforms& platforms) : platforms_(platforms) {}
    ~ScriptedBrowser() { join(); }

    // Answers at once and follows the address on a thread of its own, so the caller is free to
    // wait for the redirect that comes back to it.
    Opener opener() {
        return [this](const std::string& address) {
            std::lock_guard hold(lock_);
            opened.push_back(address);
            threads_.emplace_back([this, address] { follow(address); });
            return true;
        };
    }
    void join() {
        std::vector<std::thread> running;
        {
            std::lock_guard hold(lock_);
            // Taken out under the lock but joined without it: follow() needs the same lock, so
            // joining while holding it would deadlock.
            running.swap(threads_);
        }
        for (auto& t : running) t.join();
    }

    // These three are written under the lock by the browser's threads, so read them after join().
    std::vector<std::string> opened;
    std::vector<std::string> visited;   // every address the browser asked for
    std::string last_page;              // the body of the last answer

private:
    void follow(std::string address) {
        // Six requests at most, so redirects that go round in a circle come to an end.
        for (int hop = 0; hop < 6; ++hop) {
            std::string scheme_end = "://";
            auto start = address.find(scheme_end);
            if (start == std::string::npos) return;
            start += scheme_end.size();
            auto slash = address.find('/', start);
            std::string authority = address.substr(start, slash - start);
            std::string target = slash == std::string::npos ? "/" : address.substr(slash);
            int port = 0;
            std::string host = authority;
            if (auto colon = authority.find(':'); colon != std::string::npos) {
                host = authority.substr(0, colon);
                port = std::stoi(authority.substr(colon + 1));
            }
            if (host != "127.0.0.1") {
                auto it = platforms_.host_ports.find(host);
                if (it == platforms_.host_ports.end()) return;
                port = it->second;
            }
            {
                std::lock_guard hold(lock_);
                visited.push_back(address);
            }
            httplib::Client client("127.0.0.1", port);
            client.set_connection_timeout(5);
            client.set_read_timeout(10);
            auto answer = client.Get(target);
            if (!answer) return;
            // Taken only after the request, so a slow answer doesn't hold up other threads, and
            // released at the end of each hop.
            std::lock_guard hold(lock_);
            last_page = answer->body;
            if (answer->status != 302 && answer->status != 303) return;
            // Without a Location header this is empty, and the next hop returns because it finds
            // no "://".
            address = answer->get_header_value("Location");
        }
    }

    const Platforms& platforms_;
    std::mutex lock_;
    std::vector<std::thread> threads_;
};

// The decoded query of an address: "?a=1&b=x%20y" gives a as "1" and b as "x y". An address
// without a query gives an empty map, and a repeated name keeps the first value met.
inline std::map<std::string, std::string> query_of(const std::string& address) {
    std::map<std::string, std::string> out;
    auto q = address.find('?');
    if (q == std::string::npos) return out;
    httplib::Params params;
    httplib::detail::parse_query_text(address.substr(q + 1), params);
    for (const auto& [k, v] : params) out.emplace(k, v);
    return out;
}

}  // namespace social_test
