// A pasted media link turned, in one step, into the link that is fetched: the link guard, the
// refusal of video and social sites, share pages rewritten to their direct downloads, and the
// name the file gets from the link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "net/net.hpp"

namespace mirvane_lib::links {

// The sentence shown for a page of a video or social site.
inline constexpr std::string_view kRefusedSiteMessage =
    "Mirvane can't take video or sound from YouTube, Instagram, X, Facebook or TikTok pages: their terms don't "
    "allow downloading, and the sound usually belongs to someone else. Use a direct link to a file you have the "
    "rights to, or the free music library.";

// True when `host` is `domain` or one of its subdomains (a dot before the domain), never a longer
// name that merely ends with the same letters.
bool host_matches_domain(std::string_view host, std::string_view domain);

// Whether the (lower-case) host belongs to a site whose pages we refuse.
bool refused_site(std::string_view host);

// Share pages of the cloud drives rewritten to direct downloads; any other link comes back as it
// was. A rewritten link passes the link guard again, so a share rewrite can never lead anywhere
// the guard would not let a pasted link go.
Result<PublicLink> direct_download_link(const PublicLink& link);

// The name of a link's file: 24 lower-case hex digits of its SHA-256 digest.
std::string link_name(std::string_view final_url);

// The lower-case extension of the link's last path segment when it names a video, photo or audio
// file; only a hint, the file's first bytes decide first.
std::optional<std::string> extension_hint(std::string_view final_url);

// A pasted text that may be fetched: the final link, its file name and its extension hint.
struct MediaLink {
    PublicLink link;
    std::string name;
    std::optional<std::string> hint;
};

// The whole border check of a pasted text.
Result<MediaLink> check_media_link(std::string_view pasted);

}  // namespace mirvane_lib::links
