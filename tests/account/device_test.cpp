// This computer's identity: the display name's sources and the device id file.
#include "account/device.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace {

using mirvane_lib::account::device_identity;
using mirvane_lib::account::device_name;
using mirvane_lib::account::is_uuid_text;

// Checks how a computer's identity is put together from system texts and one small file. The
// display name and the UUID check are tried as tables, text in and answer out, while
// device_identity runs on a fresh folder so that what it keeps, replaces or fails to write can be
// seen from outside. The helper repeats a text of several bytes, as the std::string constructor
// repeats only a single char.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(AccountDevice, TheNameComesFromMachineInfoThenTheHostName) {
    struct Case {
        std::optional<std::string> machine_info;
        std::optional<std::string> host;
        std::string name;
    };
    // The machine's own entry wins once quotes and blanks are off; an empty one falls through to
    // the host name. The ending .local is taken off repeatedly, so box.local.local gives box, and
    // .local alone leaves nothing, which ends in the fixed name. Of 61 two-byte letters 60 stay,
    // which is 120 bytes.
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Ann's laptop\"\n", "box", "Ann's laptop"},
        {"CHASSIS=laptop\r\nPRETTY_HOSTNAME=  Studio  \r\n", "box", "Studio"},
        {"PRETTY_HOSTNAME=\"\"\nPRETTY_HOSTNAME=Second\n", "box", "box"},  // only the first line counts
        {"PRETTY_HOSTNAME=\n", "box.local", "box"},
        {std::nullopt, "box.local.local", "box"},
        {std::nullopt, " box ", "box"},
        {std::nullopt, "", "This computer"},
        {std::nullopt, ".local", "This computer"},
        {std::nullopt, std::nullopt, "This computer"},
        {"PRETTY_HOSTNAME=" + std::string(70, 'n') + "\n", "box", std::string(60, 'n')},
        // Sixty characters, not sixty bytes.
        {"PRETTY_HOSTNAME=" + repeat("\xC3\xA9", 61) + "\n", "box", repeat("\xC3\xA9", 60)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device_name(c.machine_info, c.host), c.name) << c.machine_info.value_or("-") << c.host.value_or("-");
}

TEST(AccountDevice, UuidsAreAcceptedInTheirWrittenForms) {
    // Letter case does not matter. Hyphens may be left out of the bare form, but not after
    // urn:uuid:.
    const std::pair<std::string, bool> cases[] = {
        {"67e55044-10b1-426f-9247-bb680e5fe0c8", true},
        {"67E55044-10B1-426F-9247-BB680E5FE0C8", true},
        {"67e5504410b1426f9247bb680e5fe0c8", true},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", true},
        {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
        {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", false},
        {"67e55044-10b1-426f-9247-bb680e5fe0c", false},
        {"67e55044_10b1_426f_9247_bb680e5fe0c8", false},
        {"g7e55044-10b1-426f-9247-bb680e5fe0c8", false},
        {"my laptop", false},
        {"", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(is_uuid_text(text), ok) << text;
}

TEST(AccountDevice, TheIdIsKeptOrReplacedWhenItIsNoUuid) {
    test_support::TempFolder data;
    auto first = device_identity(data.path());
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->platform, "linux");
    EXPECT_EQ(first->id.rfind("urn:uuid:", 0), 0u);
    EXPECT_TRUE(is_uuid_text(first->id));
    EXPECT_EQ(test_support::read_text(data / "device-id"), first->id) << "written without a line end";
    EXPECT_EQ(device_identity(data.path())->id, first->id);

    // A bare UUID with a line end is usable: the caller gets it without the newline.
    test_support::write_text(data / "device-id", "67e55044-10b1-426f-9247-bb680e5fe0c8\n");
    EXPECT_EQ(device_identity(data.path())->id, "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(test_support::read_text(data / "device-id"), "67e55044-10b1-426f-9247-bb680e5fe0c8\n") << "left as it was";

    test_support::write_text(data / "device-id", "not an id");
    auto replaced = device_identity(data.path());
    ASSERT_TRUE(replaced.ok());
    EXPECT_NE(replaced->id, first->id);
    EXPECT_EQ(test_support::read_text(data / "device-id"), replaced->id);
}

TEST(AccountDevice, AnIdThatCannotBeWrittenIsTheWritesError) {
    test_support::TempFolder data;
    // A folder where the file should be: the rename over it fails.
    std::filesystem::create_directories(data / "device-id/inside");
    // An id that could not be stored is not handed out, since the next call would have to make a
    // different one.
    auto device = device_identity(data.path());
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error().kind, mirvane_lib::ErrorKind::io);
}

}  // namespace
