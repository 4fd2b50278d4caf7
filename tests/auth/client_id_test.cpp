// The client identifier brought up to date from the web site's configuration, against the real
// server: written only when the site names a different acceptable one, left alone otherwise.
#include "auth/client_id.hpp"

#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/atomic.hpp"
#include "service/service_harness.hpp"

namespace {

using mirvane_lib::auth::built_in_client_id;
using mirvane_lib::auth::load_client_id;
using mirvane_lib::auth::SignInState;
using mirvane_lib::auth::sync_client_id;

// The file's inode tells a rewrite from an untouched file, since the atomic write renames a new one in.
ino_t inode_of(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

void init(SignInState& state, const service_test::RunningService& svc, const std::string& data_dir) {
    mirvane_lib::auth::init_sign_in_state(state, svc.base(), data_dir);
    state.site_base = svc.base();
}

TEST(ClientIdSync, ANewAcceptableIdentifierIsWrittenAndUsed) {
    service_test::RunningService svc;
    ASSERT_GT(svc.port(), 0);
    test_support::TempFolder data;
    svc.set_site_config(R"({"direct":true,"dorvenix":{"clientIds":["mvn_NewClientId123","mvn_Second1234567"]}})");
    SignInState state;
    init(state, svc, data.path());
    EXPECT_EQ(load_client_id(state), built_in_client_id());
    sync_client_id(state);
    EXPECT_EQ(load_client_id(state), "mvn_NewClientId123");
    EXPECT_EQ(test_support::read_text(data / "client-id"), "mvn_NewClientId123");

    // A later run starts with it, and a site naming it again writes nothing.
    SignInState later;
    init(later, svc, data.path());
    EXPECT_EQ(load_client_id(later), "mvn_NewClientId123");
    const ino_t written = inode_of(data / "client-id");
    sync_client_id(later);
    EXPECT_EQ(inode_of(data / "client-id"), written);

    // The site's real document names the service's own client, and moves the program back to it.
    svc.set_site_config("");
    sync_client_id(later);
    EXPECT_EQ(load_client_id(later), service_test::kClientId);
    EXPECT_EQ(test_support::read_text(data / "client-id"), service_test::kClientId);
}

TEST(ClientIdSync, TheIdentifierInUseIsNotWrittenAgain) {
    service_test::RunningService svc;
    ASSERT_GT(svc.port(), 0);
    test_support::TempFolder data;
    svc.set_site_config(R"({"dorvenix":{"clientIds":[")" + built_in_client_id() + R"("]}})");
    SignInState state;
    init(state, svc, data.path());
    sync_client_id(state);
    EXPECT_FALSE(std::filesystem::exists(data / "client-id"));
    EXPECT_EQ(load_client_id(state), built_in_client_id());
}

TEST(ClientIdSync, EveryFailureLeavesTheIdentifierAlone) {
    service_test::RunningService svc;
    ASSERT_GT(svc.port(), 0);
    const std::string configs[] = {
        "<html>maintenance</html>",
        "null",
        R"({"direct":true})",
        R"({"dorvenix":{"clientIds":[]}})",
        R"({"dorvenix":{"clientIds":[5,"mvn_NewClientId123"]}})",
        R"({"dorvenix":{"clientIds":"mvn_NewClientId123"}})",
        R"({"clientIds":["mvn_NewClientId123"]})",
        R"({"dorvenix":["mvn_NewClientId123"]})",
        R"({"dorvenix":{"clientIds":["mvn_short"]}})",
        R"({"dorvenix":{"clientIds":["abc_NewClientId123"]}})",
        R"({"dorvenix":{"clientIds":["mvn_New ClientId123"]}})",
        R"({"dorvenix":{"clientIds":["mvn_NewClientId123\n"]}})",
        R"({"dorvenix":{"clientIds":[")" + std::string("mvn_") + std::string(61, 'a') + R"("]}})",
    };
    for (bool with_file : {false, true}) {
        for (const auto& config : configs) {
            test_support::TempFolder data;
            if (with_file) {
                ASSERT_TRUE(mirvane_lib::write_file_atomic(data / "client-id", "mvn_OldClientId123\n").ok());
            }
            const ino_t before = inode_of(data / "client-id");
            svc.set_site_config(config);
            SignInState state;
            init(state, svc, data.path());
            sync_client_id(state);
            const std::string expected = with_file ? "mvn_OldClientId123" : built_in_client_id();
            EXPECT_EQ(load_client_id(state), expected) << config;
            EXPECT_EQ(inode_of(data / "client-id"), before) << config;
        }
    }

    // A site that does not answer changes nothing either.
    test_support::TempFolder data;
    SignInState state;
    init(state, svc, data.path());
    svc.stop();
    sync_client_id(state);
    EXPECT_FALSE(std::filesystem::exists(data / "client-id"));
    EXPECT_EQ(load_client_id(state), built_in_client_id());
}

}  // namespace
