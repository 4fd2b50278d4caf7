// The reader is strict on purpose: uploads.json is the program's own file, so anything that does
// not read exactly as the writer writes it (apart from unknown members, which a newer version may
// add) means the file is damaged, and the store sets it aside whole rather than guess.
#include "social/uploads/job.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <limits>

#include "core/json_repeats.hpp"
#include "core/utf8.hpp"

namespace mirvane_lib::social {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Indexed by the number of the UploadState value: "paused" stands at 4 because UploadState::paused
// is 4. upload_state_text and parse_upload_state both rely on this, so a new state needs its text
// at the matching place.
constexpr std::array<std::string_view, 8> kStateTexts = {"queued", "waiting",  "uploading", "processing",
                                                        "paused", "done",     "failed",    "cancelled"};

// The order is part of the format. A request given as an array is read by position, so "publishAt"
// is element 4 and "asReel" element 17. post_request_to_json writes its members in the same order.
constexpr std::array<std::string_view, 18> kRequestMembers = {
    "title",    "caption",     "tags",        "privacy",        "publishAt",      "coverMs",
    "thumbnail", "categoryId", "madeForKids", "playlistId",     "draft",          "disableComment",
    "disableDuet", "disableStitch", "brandContent", "brandOrganic", "shareToFeed", "asReel"};
constexpr std::array<std::string_view, 2> kResultMembers = {"postId", "url"};
// Positions count here too: parse_upload_jobs names "request" and "result" by their places, 6 and
// 10, when a job is given as an array. Inserting a member before either one means changing those
// numbers as well.
constexpr std::array<std::string_view, 15> kJobMembers = {"id",      "account", "platform", "file",   "size",
                                                         "modified", "request", "state",    "sent",   "session",
                                                         "result",  "error",   "notes",    "created", "updated"};

// A record given as an object or as the array of its member values in member order, seen as one
// lookup by member name. Unknown members of an object are skipped; an array longer than the
// record reads its extra values as skipped too.
template <std::size_t N>
struct Members {
    // Both members are references, so a Members must not outlive the parsed value or the name
    // table it was made from.
    const json& value;
    const std::array<std::string_view, N>& names;

    static std::optional<Members> of(const json& value, const std::array<std::string_view, N>& names) {
        if (!value.is_object() && !value.is_array()) return std::nullopt;
        return Members{value, names};
    }
    // Returns a pointer into the value, or null when the member is absent. An array shorter than
    // the record simply lacks its last members: in a request of three elements "tags" is element
    // 2, while "privacy" is absent and keeps its default. A JSON null is still a found member, so
    // callers must tell it from a null pointer.
    const json* find(std::string_view name) const {
        if (value.is_object()) {
            auto it = value.find(std::string(name));
            return it == value.end() ? nullptr : &*it;
        }
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == name) return i < value.size() ? &value[i] : nullptr;
        return nullptr;
    }
};

std::optional<std::uint64_t> read_u64(const json* v) {
    if (v == nullptr) return std::nullopt;
    // Unsigned is tested first because is_number_integer is also true for unsigned numbers, and
    // reading one above the signed maximum as int64 would turn it negative. Fractional numbers,
    // even 5.0, match neither test and are refused.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer()) {
        auto n = v->get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

std::optional<std::int64_t> read_i64(const json* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        // An unsigned number above 9223372036854775807 does not fit and gives none instead of
        // wrapping to a negative one.
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(n);
        return std::nullopt;
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

// Reads an optional member into `out`: missing keeps the default, null is allowed only where
// `nullable`, and a value of the wrong type fails.
template <class T, class Read>
bool read_member(const json* v, T& out, bool nullable, Read read) {
    // An absent member and an allowed null both succeed without touching `out`, so the default set
    // by the record's own declaration stands. On failure `out` is untouched too.
    if (v == nullptr) return true;
    if (v->is_null()) return nullable;
    // The outer optional returned by `read` says whether the value was readable; what it holds is
    // assigned to `out`. For an optional member T is itself an optional, which is why those
    // readers return an optional of an optional.
    auto got = read(*v);
    if (!got) return false;
    out = std::move(*got);
    return true;
}

std::optional<std::string> as_text(const json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}
std::optional<bool> as_bool(const json& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
}
std::optional<std::vector<std::string>> as_texts(const json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const json& item : v) {
        // One element that is not a text fails the whole list; nothing is skipped or converted.
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

template <class T>
ojson optional_json(const std::optional<T>& value) {
    // Both branches are spelled as ojson so that an absent value becomes an explicit null and the
    // member stays in the output.
    return value ? ojson(*value) : ojson(nullptr);
}

// The session's objects come out with their members in ascending byte order: json keeps its
// members in a std::map, whose order is that of the bytes taken as unsigned.
ojson session_json(const json& session) { return ojson(session); }

// With this handler, dump puts the replacement character U+FFFD in place of invalid UTF-8. The
// default handler would throw, and one odd byte in a file name or caption would stop the whole
// list from being written.
constexpr auto kDump = ojson::error_handler_t::replace;

}  // namespace

// The value indexes the table unchecked, so it must be one of the eight declared states.
std::string_view upload_state_text(UploadState state) { return kStateTexts[static_cast<std::size_t>(state)]; }

// The match is exact, including case: "paused" gives the state with value 4, "Paused" gives none,
// and job_from_json then refuses the job.
std::optional<UploadState> parse_upload_state(std::string_view text) {
    for (std::size_t i = 0; i < kStateTexts.size(); ++i)
        if (kStateTexts[i] == text) return static_cast<UploadState>(i);
    return std::nullopt;
}

bool is_unfinished(UploadState state) {
    // Every state is listed and there is no default branch, so compilers that check switches over
    // enums can point out a state added later. The return after the switch serves values outside
    // the enum.
    switch (state) {
        case UploadState::queued:
        case UploadState::waiting:
        case UploadState::uploading:
        case UploadState::processing:
        case UploadState::paused: return true;
        case UploadState::done:
        case UploadState::failed:
        case UploadState::cancelled: return false;
    }
    return false;
}

ojson post_request_to_json(const PostRequest& r) {
    // ordered_json keeps members in the order they are inserted, so the order of these assignments
    // is the order in the file.
    ojson o = ojson::object();
    o["title"] = r.title;
    o["caption"] = r.caption;
    o["tags"] = r.tags;
    o["privacy"] = r.privacy;
    o["publishAt"] = optional_json(r.publish_at);
    o["coverMs"] = optional_json(r.cover_ms);
    o["thumbnail"] = optional_json(r.thumbnail);
    o["categoryId"] = optional_json(r.category_id);
    o["madeForKids"] = r.made_for_kids;
    o["playlistId"] = optional_json(r.playlist_id);
    o["draft"] = r.draft;
    o["disableComment"] = r.disable_comment;
    o["disableDuet"] = r.disable_duet;
    o["disableStitch"] = r.disable_stitch;
    o["brandContent"] = r.brand_content;
    o["brandOrganic"] = r.brand_organic;
    o["shareToFeed"] = optional_json(r.share_to_feed);
    o["asReel"] = r.as_reel;
    return o;
}

ojson post_result_to_json(const PostResult& r) {
    ojson o = ojson::object();
    o["postId"] = r.post_id;
    // An absent url is left out here, unlike the other optionals; post_result_from_json accepts a
    // missing member and a null alike.
    if (r.url) o["url"] = *r.url;
    return o;
}

ojson job_to_json(const Job& job) {
    ojson o = ojson::object();
    o["id"] = job.id;
    o["account"] = job.account;
    // Called between "account" and "file" because insertion order decides where the platform lands
    // in the output. job_from_json requires a "platform" member and reads it back with
    // read_platform_value.
    write_platform_json(o, job.platform);
    o["file"] = job.file;
    o["size"] = job.size;
    o["modified"] = job.modified;
    o["request"] = post_request_to_json(job.request);
    o["state"] = upload_state_text(job.state);
    o["sent"] = job.sent;
    o["session"] = session_json(job.session);
    // A job without a result still gets the member, as null, which job_from_json reads back as no
    // result.
    o["result"] = job.result ? post_result_to_json(*job.result) : ojson(nullptr);
    o["error"] = optional_json(job.error);
    o["notes"] = job.notes;
    o["created"] = job.created;
    o["updated"] = job.updated;
    return o;
}

ojson job_view_to_json(const JobView& v) {
    ojson o = ojson::object();
    o["id"] = v.id;
    o["account"] = v.account;
    write_platform_json(o, v.platform);
    o["file"] = v.file;
    // Already the display title that upload_job_view chose, which may be the start of the caption
    // and not the title of the request.
    o["title"] = v.title;
    o["size"] = v.size;
    o["sent"] = v.sent;
    o["state"] = upload_state_text(v.state);
    o["publishAt"] = optional_json(v.publish_at);
    o["result"] = v.result ? post_result_to_json(*v.result) : ojson(nullptr);
    o["error"] = optional_json(v.error);
    o["notes"] = v.notes;
    o["created"] = v.created;
    o["updated"] = v.updated;
    return o;
}

std::optional<PostRequest> post_request_from_json(const json& value) {
    auto m = Members<18>::of(value, kRequestMembers);
    // Anything but an object or array fails. An empty object or array passes and yields a request
    // made wholly of defaults.
    if (!m) return std::nullopt;
    PostRequest r;
    auto u64 = [](const json& v) { return read_u64(&v); };
    auto i64 = [](const json& v) { return read_i64(&v); };
    // Wraps the text once more: none means the value was no text and fails the request, while an
    // inner value is what the member receives. Null does not reach this reader, since read_member
    // deals with it first.
    auto opt_text = [](const json& v) -> std::optional<std::optional<std::string>> {
        auto t = as_text(v);
        if (!t) return std::nullopt;
        return std::optional<std::string>(std::move(*t));
    };
    // The chain stops at the first member that fails. Members read before it may already be set in
    // r, which does no harm because r is then discarded. The true or false argument says whether
    // null is accepted, and it is true just for the members that are optionals in PostRequest.
    bool ok = read_member(m->find("title"), r.title, false, as_text) &&
              read_member(m->find("caption"), r.caption, false, as_text) &&
              read_member(m->find("tags"), r.tags, false, as_texts) &&
              read_member(m->find("privacy"), r.privacy, false, as_text) &&
              read_member(m->find("publishAt"), r.publish_at, true,
                          [&](const json& v) -> std::optional<std::optional<std::int64_t>> {
                              if (auto n = i64(v)) return std::optional<std::int64_t>(*n);
                              return std::nullopt;
                          }) &&
              read_member(m->find("coverMs"), r.cover_ms, true,
                          [&](const json& v) -> std::optional<std::optional<std::uint64_t>> {
                              if (auto n = u64(v)) return std::optional<std::uint64_t>(*n);
                              return std::nullopt;
                          }) &&
              read_member(m->find("thumbnail"), r.thumbnail, true, opt_text) &&
              read_member(m->find("categoryId"), r.category_id, true, opt_text) &&
              read_member(m->find("madeForKids"), r.made_for_kids, false, as_bool) &&
              read_member(m->find("playlistId"), r.playlist_id, true, opt_text) &&
              read_member(m->find("draft"), r.draft, false, as_bool) &&
              read_member(m->find("disableComment"), r.disable_comment, false, as_bool) &&
              read_member(m->find("disableDuet"), r.disable_duet, false, as_bool) &&
              read_member(m->find("disableStitch"), r.disable_stitch, false, as_bool) &&
              read_member(m->find("brandContent"), r.brand_content, false, as_bool) &&
              read_member(m->find("brandOrganic"), r.brand_organic, false, as_bool) &&
              read_member(m->find("shareToFeed"), r.share_to_feed, true,
                          [](const json& v) -> std::optional<std::optional<bool>> {
                              if (auto b = as_bool(v)) return std::optional<bool>(*b);
                              return std::nullopt;
                          }) &&
              read_member(m->find("asReel"), r.as_reel, false, as_bool);
    if (!ok) return std::nullopt;
    return r;
}

std::optional<PostResult> post_result_from_json(const json& value) {
    auto m = Members<2>::of(value, kResultMembers);
    if (!m) return std::nullopt;
    const json* id = m->find("postId");
    // The id is the one member a result must have; a missing, null or non-text id fails the result
    // and, through job_from_json, the job.
    if (id == nullptr || !id->is_string()) return std::nullopt;
    PostResult r{.post_id = id->get<std::string>()};
    const json* url = m->find("url");
    if (url != nullptr && !url->is_null()) {
        if (!url->is_string()) return std::nullopt;
        r.url = url->get<std::string>();
    }
    return r;
}

std::optional<Job> job_from_json(const json& value) {
    auto m = Members<15>::of(value, kJobMembers);
    if (!m) return std::nullopt;
    // This loop must come first: the code below dereferences the pointers from find for "id",
    // "account", "file", "platform", "state" and "request" without testing them. The members not
    // listed, "session", "result", "error" and "notes", may be missing. A null counts as present
    // here and is left to the type checks.
    for (std::string_view required :
         {"id", "account", "platform", "file", "size", "modified", "request", "state", "sent", "created", "updated"})
        if (m->find(required) == nullptr) return std::nullopt;
    Job job;
    auto text = [&](std::string_view name, std::string& out) {
        auto t = as_text(*m->find(name));
        if (t) out = std::move(*t);
        return t.has_value();
    };
    if (!text("id", job.id) || !text("account", job.account) || !text("file", job.file)) return std::nullopt;
    auto platform = read_platform_value(*m->find("platform"));
    const json* state_value = m->find("state");
    auto state = state_value->is_string() ? parse_upload_state(state_value->get<std::string>()) : std::nullopt;
    auto size = read_u64(m->find("size"));
    auto modified = read_u64(m->find("modified"));
    auto sent = read_u64(m->find("sent"));
    auto created = read_i64(m->find("created"));
    auto updated = read_i64(m->find("updated"));
    auto request = post_request_from_json(*m->find("request"));
    // All of the required values are tested together before any of them is dereferenced.
    if (!platform || !state || !size || !modified || !sent || !created || !updated || !request) return std::nullopt;
    job.platform = *platform;
    job.state = *state;
    job.size = *size;
    job.modified = *modified;
    job.sent = *sent;
    job.created = *created;
    job.updated = *updated;
    job.request = std::move(*request);
    const json* session = m->find("session");
    // The session is copied as it stands, whatever its type, since its content belongs to the
    // platform routine. A missing one becomes null and not the empty object of a new job;
    // session_text and set_session_flag both cope with a session that is not an object.
    job.session = session ? *session : json(nullptr);
    // Missing and null both mean no result, but a result that is present and unreadable fails the
    // whole job.
    if (const json* result = m->find("result"); result && !result->is_null()) {
        auto r = post_result_from_json(*result);
        if (!r) return std::nullopt;
        job.result = std::move(*r);
    }
    if (const json* error = m->find("error"); error && !error->is_null()) {
        if (!error->is_string()) return std::nullopt;
        job.error = error->get<std::string>();
    }
    // Unlike "result" and "error", a null here is an error: as_texts takes nothing but an array. A
    // missing member leaves the list empty.
    if (const json* notes = m->find("notes")) {
        auto n = as_texts(*notes);
        if (!n) return std::nullopt;
        job.notes = std::move(*n);
    }
    return job;
}

std::optional<std::vector<Job>> parse_upload_jobs(std::string_view text) {
    std::vector<std::string> repeated;
    json value;
    try {
        // Besides the value, this fills `repeated` with the paths of members given twice, which
        // the parsed value can no longer show because it holds one value per name.
        value = parse_json_noting_repeats(text, repeated);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!value.is_array()) return std::nullopt;
    // A member given twice in a job, its request or its result makes the file unreadable; inside
    // the session, or inside a member the reader skips, the last one counts.
    for (const std::string& pointer : repeated) {
        std::vector<std::string> tokens;
        // Starts at 1 to step over the leading slash. For "/0/title" the first slash found is at
        // 2, giving "0"; the next search finds none, so the end at 8 gives "title" and at becomes
        // 9, which ends the loop. The test is <= so that an empty name after a last slash still
        // counts as a token.
        std::size_t at = 1;
        while (at <= pointer.size()) {
            std::size_t next = pointer.find('/', at);
            if (next == std::string::npos) next = pointer.size();
            tokens.push_back(pointer.substr(at, next - at));
            at = next + 1;
        }
        // Two tokens are a list index and a member of that job, as in "/0/state", so the job
        // itself has a repeat.
        if (tokens.size() == 2) return std::nullopt;
        // Three tokens reach one level deeper: "/0/request/title" is refused, "/0/session/a" is
        // let through. Longer paths lie inside the session or inside values that the readers skip
        // or refuse by type.
        if (tokens.size() == 3) {
            // The first token is a position in the list, because the outer value was found to be
            // an array above.
            const json& job = value.at(std::stoul(tokens[0]));
            const std::string& member = tokens[1];
            // In a job given as an array the second token is a position: 6 is "request" and 10 is
            // "result" in kJobMembers.
            bool record = job.is_object() ? (member == "request" || member == "result") : (member == "6" || member == "10");
            if (record) return std::nullopt;
        }
    }
    std::vector<Job> jobs;
    for (const json& item : value) {
        auto job = job_from_json(item);
        // One unreadable job rejects the whole list. An empty list is a valid result and differs
        // from none.
        if (!job) return std::nullopt;
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

std::string write_upload_jobs_json(const std::vector<Job>& jobs) {
    ojson list = ojson::array();
    for (const Job& job : jobs) list.push_back(job_to_json(job));
    return list.dump(-1, ' ', false, kDump);
}

JobView upload_job_view(const Job& job) {
    std::string title = job.request.title;
    if (title.empty()) {
        const std::string& caption = job.request.caption;
        std::size_t at = 0;
        // Counts characters but moves by bytes, so the cut does not fall inside a character: a
        // caption of 100 two-byte letters stops after 80 steps at byte 160. A shorter caption ends
        // the loop at its size and is taken whole; an empty one leaves the title empty.
        for (int n = 0; n < 80 && at < caption.size(); ++n) at += utf8_char_length(caption, at);
        title = caption.substr(0, at);
    }
    return JobView{
        .id = job.id,
        .account = job.account,
        .platform = job.platform,
        .file = job.file,
        .title = std::move(title),
        .size = job.size,
        .sent = job.sent,
        .state = job.state,
        .publish_at = job.request.publish_at,
        .result = job.result,
        .error = job.error,
        .notes = job.notes,
        .created = job.created,
        .updated = job.updated,
    };
}

void write_upload_job_view_json(const JobView& view, std::string& out) {
    // Appends, so text already in `out` stays in front of the view.
    out += job_view_to_json(view).dump(-1, ' ', false, kDump);
}

std::uint64_t file_mtime_secs(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    // A negative time cast to unsigned would become a huge number, so times before 1970 share the
    // 0 of a failed stat.
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

}  // namespace mirvane_lib::social
