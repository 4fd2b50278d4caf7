// The posts cache: every post known on the connected accounts with the history of its numbers,
// kept in posts.json in the social folder and, once read, in memory for the rest of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "social/platform.hpp"
#include "social/store.hpp"

namespace mirvane_lib::social {

// The numbers of a post at one time. Absent means the platform did not say; absent differs from 0.
struct PostNumbers {
    std::optional<std::uint64_t> views;
    std::optional<std::uint64_t> likes;
    std::optional<std::uint64_t> comments;
    std::optional<std::uint64_t> shares;
    std::optional<std::uint64_t> saves;
    std::optional<std::uint64_t> reach;
    std::optional<double> watch_minutes;
    std::optional<std::uint64_t> subscribers;

    bool any() const;
    friend bool operator==(const PostNumbers&, const PostNumbers&) = default;
};

struct Snapshot {
    std::int64_t at = 0;  // Unix seconds
    PostNumbers numbers;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct Post {
    std::string key;  // platform key, ":", remote id
    Platform platform = Platform::youtube;
    std::string account;
    std::string remote_id;
    std::string title;
    std::optional<std::string> url;
    std::optional<std::string> thumb;      // the local copy in social-thumbs
    std::optional<std::string> thumb_url;  // the platform's picture address
    std::int64_t published_at = 0;
    std::optional<double> duration;
    std::optional<bool> vertical;
    bool from_mirvane = false;
    std::vector<Snapshot> history;  // oldest first, at most kHistoryLimit

    friend bool operator==(const Post&, const Post&) = default;
};

struct PostCache {
    std::vector<Post> posts;                     // in the order they first came in
    std::map<std::string, std::int64_t> refreshed;  // account key -> last successful refresh
    std::map<std::string, std::string> notes;       // account key -> note shown with the account

    friend bool operator==(const PostCache&, const PostCache&) = default;
};

// One post as a fetcher delivers it; never stored as it is.
struct FetchedPost {
    std::string remote_id;
    std::string title;
    std::optional<std::string> url;
    std::optional<std::string> thumb_url;
    std::int64_t published_at = 0;  // 0 or less when the platform gave none
    std::optional<double> duration;
    std::optional<bool> vertical;
    PostNumbers numbers;

    friend bool operator==(const FetchedPost&, const FetchedPost&) = default;
};

inline constexpr std::size_t kHistoryLimit = 400;
// Snapshots closer together than this collapse into the later one.
inline constexpr std::int64_t kSnapshotSpacing = 3600;

std::string post_key(Platform platform, std::string_view remote_id);

// JSON forms. Writers leave out what is not known; readers take null as absent and give none for
// a record that breaks the file's rules.
void write_numbers_json(nlohmann::ordered_json& object, const PostNumbers& numbers);
nlohmann::ordered_json snapshot_to_json(const Snapshot& snapshot);
std::optional<Snapshot> snapshot_from_json(const nlohmann::json& value);
nlohmann::ordered_json post_to_json(const Post& post);
std::optional<Post> post_from_json(const nlohmann::json& value);
nlohmann::ordered_json post_cache_to_json(const PostCache& cache);
std::optional<PostCache> post_cache_from_json(const nlohmann::json& value);

// Compact text, as posts.json and the insights answers carry it.
std::string write_post_cache_json(const PostCache& cache);
// The whole text of posts.json: one JSON value, no member given twice in a record; none otherwise.
std::optional<PostCache> parse_post_cache_json(std::string_view text);

// Merges one account's freshly fetched posts into `cache` and marks the account refreshed at `now`.
void merge_fetched_posts(PostCache& cache, const Account& account, std::vector<FetchedPost> fetched,
                         std::int64_t now);

// A copy of the cache, read from posts.json on first use. A file that cannot be read or is not a
// valid cache is moved aside (posts.json becomes posts.unreadable-<time>.json) so that the next
// save cannot overwrite what the user had. Never fails. Blocking.
PostCache load_post_cache(SocialState& state);
// Makes `cache` the cache, in posts.json (through the atomic write; a failed write is only logged)
// and in memory. Blocking.
void save_post_cache(SocialState& state, const PostCache& cache);
// Load, change and save as one step: writers that overlap (a refresh and finished uploads) each see
// the other's change. Blocking.
void update_post_cache(SocialState& state, const std::function<void(PostCache&)>& change);

}  // namespace mirvane_lib::social
