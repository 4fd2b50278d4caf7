// The token endpoints' answers: the sign-in's token endpoint and discovery document, and the web
// site's session answers (sign-in, refresh) with their repeated keys. The first line is the
// status, the rest the body.
#include <charconv>

#include "account/session.hpp"
#include "auth/session.hpp"
#include "core/json_reader.hpp"
#include "fuzz_support.hpp"

using namespace mirvane_lib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [status_text, body] = fuzz::cut(fuzz::text(data, size), "\n");
    long status = 200;
    std::from_chars(status_text.data(), status_text.data() + status_text.size(), status);

    auto tokens = auth::read_token_answer(status, body);
    if (tokens.ok() && (status < 200 || status > 299)) std::abort();

    auto value = read_json(body);
    if (value.is_discarded()) value = nullptr;
    (void)auth::read_discovery(value);
    (void)auth::parse_service_error(status, value);

    account::SiteBody site = account::read_site_body(std::string(body));
    if (auto session = account::read_session(site); session.ok())
        (void)account::account_user_text(session->user);
    if (site.value.is_object())
        if (auto user = site.value.find("user"); user != site.value.end())
            (void)account::read_account_user(*user);
    return 0;
}
