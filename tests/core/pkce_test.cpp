/*
 * Checks the PKCE challenge against the published example and the length, alphabet and variation
 * of random tokens.
 */
#include "core/pkce.hpp"

#include <string>
#include <utility>

#include <gtest/gtest.h>

using namespace mirvane_lib;

TEST(Pkce, MatchesTheRfc7636Example) {
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, RandomTokensHaveTheUrlSafeLengths) {
    // Unpadded base64 carries 6 bits a character: 32 bytes are 256 bits, so 43 characters; 24
    // bytes are 192 bits, exactly 32.
    for (auto [bytes, length] : {std::pair<std::size_t, std::size_t>{32, 43}, {24, 32}}) {
        std::string token = random_url_token(bytes);
        EXPECT_EQ(token.size(), length);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    EXPECT_NE(random_url_token(32), random_url_token(32));
}
