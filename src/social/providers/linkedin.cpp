// LinkedIn: the member, then each organisation page the member administers. The organisation
// reads are best effort: a member is still connected when they fail.
#include "social/providers/providers.hpp"

namespace mirvane_lib::social {

// Shared by the page lookups here, the post reads and the versioned upload calls, so a change of
// the version value reaches all of them at once.
Pairs linkedin_headers(const std::string& access_token) {
    return {{"authorization", "Bearer " + access_token},
            {"linkedin-version", "202509"},
            {"x-restli-protocol-version", "2.0.0"}};
}

namespace providers {

Result<ProfileList> linkedin(SocialState& state, const PlatformTokenAnswer& tokens, std::int64_t now) {
    JsonReply member = TRY(get_json(state, state.net.linkedin_api + "/v2/userinfo", {},
                                    {{"authorization", "Bearer " + tokens.access_token}}));
    if (!member.ok()) return platform_error(Platform::linkedin, member.status, member.body);
    auto sub = text(at(member.body, "sub"));
    if (!sub) return AppError::platform("LinkedIn didn't say who you are.");
    // Built once and copied into the member's entry and each organisation's, so they all act with
    // the same token.
    Credential credential = credential_from_answer(tokens, std::nullopt, now);
    ProfileList list;
    // The full URN is the account's remote id. Uploading passes the remote id on as the post's
    // author and tells a member from an organisation by this prefix, so it must stay.
    list.emplace_back(make_account(state, Platform::linkedin, "urn:li:person:" + *sub,
                                   text(at(member.body, "name")).value_or("LinkedIn"), std::nullopt,
                                   at(member.body, "picture"), AccountKind::profile, now),
                      credential);

    // Not wrapped in TRY on purpose: from here on a failure returns the list with the member
    // already in it. Only this one answer is read, with no further pages.
    auto roles = get_json(state, state.net.linkedin_api + "/rest/organizationAcls",
                          {{"q", "roleAssignee"}, {"role", "ADMINISTRATOR"}, {"state", "APPROVED"}},
                          linkedin_headers(tokens.access_token));
    if (!roles || !roles->ok()) return list;
    const nlohmann::json& elements = at(roles->body, "elements");
    if (!elements.is_array()) return list;
    for (const auto& element : elements) {
        auto urn = text(at(element, "organization"));
        if (!urn) continue;
        // The lookup path takes the bare id: "urn:li:organization:123" gives "123", and a value
        // without a colon is used whole. The account itself keeps the full URN.
        auto colon = urn->rfind(':');
        std::string id = colon == std::string::npos ? *urn : urn->substr(colon + 1);
        auto organisation = get_json(state, state.net.linkedin_api + "/rest/organizations/" + path_segment(id), {},
                                     linkedin_headers(tokens.access_token));
        // A failed lookup becomes a null body, so the organisation is still listed, under the
        // fallback name and without a handle.
        nlohmann::json body = organisation && organisation->ok() ? organisation->body : nlohmann::json(nullptr);
        Account account = make_account(state, Platform::linkedin, *urn,
                                       text(at(body, "localizedName")).value_or("LinkedIn page"),
                                       text(at(body, "vanityName")), nullptr, AccountKind::organisation, now);
        list.emplace_back(std::move(account), credential);
    }
    return list;
}

}  // namespace providers

}  // namespace mirvane_lib::social
