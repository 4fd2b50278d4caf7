// A scripted browser for sign-in tests: it does with the authorization address what a person in
// a browser would, against the real service.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "service/service_harness.hpp"

namespace service_test {

// What a browser does with the authorization address: show the sign-in page, submit the
// password, and follow the redirect to the program's listener.
inline void scripted_browser(const service_test::RunningService& svc, const std::string& address, const std::string& email,
                      const std::string& password) {
    std::string path = address.substr(svc.base().size());
    auto page = svc.client().Get(path);
    ASSERT_TRUE(page && page->status == 200);
    std::string set_cookie = page->get_header_value("set-cookie");
    auto submitted = service_test::post_form(
        svc, "/oauth/authorize",
        {{"request", service_test::hidden(page->body, "request")},
         {"csrf", service_test::hidden(page->body, "csrf")},
         {"email", email},
         {"password", password},
         {"action", "sign-in"}},
        {{"Cookie", set_cookie.substr(0, set_cookie.find(';'))}});
    ASSERT_TRUE(submitted && submitted->status == 303);
    std::string location = submitted->get_header_value("location");
    ASSERT_EQ(location.rfind("http://127.0.0.1:", 0), 0u) << location;
    auto colon = location.find(':', 5);
    auto slash = location.find('/', colon);
    int port = std::stoi(location.substr(colon + 1, slash - colon - 1));
    std::string answer =
        service_test::raw_exchange(port, "GET " + location.substr(slash) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
}

}  // namespace service_test
