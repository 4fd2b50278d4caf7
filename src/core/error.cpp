/*
 * Turns failures into the form that callers outside the program's C++ code can read, and system
 * error numbers into AppError values. An error number or std::error_code enters through io_error,
 * which makes it a not_found or an io error carrying a short description. On the way out,
 * error_to_json pairs the fixed code with the readable message, and write_error_field appends that
 * object to JSON being written by hand. The functions share no state; what links them is the kind
 * and text of the AppError.
 */
#include "core/error.hpp"

#include <cerrno>
#include <cstdlib>

namespace mirvane_lib {

// A new ErrorKind needs a case here and in error_message. Neither switch has a default, so a
// compiler with switch warnings on can point out a kind that was forgotten. The views refer to
// string literals and stay valid.
std::string_view error_code(const AppError& error) {
    switch (error.kind) {
    case ErrorKind::path_not_allowed: return "path_not_allowed";
    case ErrorKind::not_found: return "not_found";
    case ErrorKind::io: return "io";
    case ErrorKind::not_media: return "not_media";
    case ErrorKind::bad_project: return "bad_project";
    case ErrorKind::ffmpeg: return "ffmpeg";
    case ErrorKind::ffmpeg_missing: return "ffmpeg_missing";
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::offline: return "offline";
    case ErrorKind::network: return "network";
    case ErrorKind::server: return "server";
    case ErrorKind::signed_out: return "signed_out";
    case ErrorKind::sign_in: return "sign_in";
    case ErrorKind::sign_in_timeout: return "sign_in_timeout";
    case ErrorKind::drive_full: return "drive_full";
    case ErrorKind::conflict: return "conflict";
    case ErrorKind::too_big: return "too_big";
    case ErrorKind::keychain: return "keychain";
    case ErrorKind::invalid: return "invalid";
    case ErrorKind::platform: return "platform";
    case ErrorKind::reconnect: return "reconnect";
    case ErrorKind::not_set_up: return "not_set_up";
    case ErrorKind::paused: return "paused";
    }
    // Reached only when kind holds a value that none of the cases lists.
    std::abort();
}

// The text matters only to the kinds that use it and is ignored by the rest. For reconnect and
// not_set_up it has to be a name that fits into the sentence, while io, ffmpeg, server and sign_in
// put it after a colon.
std::string error_message(const AppError& error) {
    const std::string& t = error.text;
    switch (error.kind) {
    case ErrorKind::path_not_allowed: return "Mirvane can't open that file.";
    case ErrorKind::not_found: return "That file is missing.";
    case ErrorKind::io: return "Mirvane couldn't read or write a file: " + t;
    case ErrorKind::not_media: return "That file doesn't look like media Mirvane can use.";
    case ErrorKind::bad_project: return "That isn't a Mirvane project.";
    case ErrorKind::ffmpeg: return "The video engine stopped: " + t;
    case ErrorKind::ffmpeg_missing: return "The video engine is missing. Reinstall Mirvane.";
    case ErrorKind::cancelled: return "Cancelled.";
    case ErrorKind::offline: return "Mirvane can't reach Dorvenix. Check your connection.";
    case ErrorKind::network: return "Mirvane can't reach the internet. Check your connection.";
    case ErrorKind::server: return "Dorvenix didn't accept that: " + t;
    case ErrorKind::signed_out: return "Please sign in again.";
    case ErrorKind::sign_in: return "Sign-in didn't finish: " + t;
    case ErrorKind::sign_in_timeout: return "Sign-in took too long. Try again.";
    case ErrorKind::drive_full: return "Your Drive is full.";
    case ErrorKind::conflict: return "The Drive copy changed since you last saved.";
    case ErrorKind::too_big: return "Big files stay on this computer.";
    case ErrorKind::keychain: return "Mirvane couldn't use the system keychain.";
    // For invalid and platform the text is the whole message, so whoever creates the error must
    // supply a complete sentence.
    case ErrorKind::invalid: return t;
    case ErrorKind::platform: return t;
    case ErrorKind::reconnect: return "Connect your " + t + " account again.";
    case ErrorKind::not_set_up: return t + " isn't set up in this build of Mirvane yet.";
    case ErrorKind::paused: return "Paused.";
    }
    std::abort();
}

// The ordered JSON type keeps insertion order, so "code" comes before "message" in the output.
nlohmann::ordered_json error_to_json(const AppError& error) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["code"] = std::string(error_code(error));
    out["message"] = error_message(error);
    return out;
}

// Appends one member to an object whose braces the caller writes; first tells whether a comma is
// needed. With {"id":1 in out, first false and a paused error, out becomes
// {"id":1,"error":{"code":"paused","message":"Paused."} and still awaits its closing brace.
void write_error_field(std::string& out, bool first, const AppError& error) {
    if (!first) out += ',';
    out += "\"error\":";
    // dump escapes quotes and control characters, but throws when the text is not valid UTF-8.
    out += error_to_json(error).dump();
}

// Describes an errno value in fixed words that, unlike strerror, do not depend on the locale.
// ENOENT has no case because io_error deals with it first; passed here directly, it would get the
// default text.
std::string_view io_kind_description(int e) {
    switch (e) {
    case EACCES:
    case EPERM: return "permission denied";
    case ECONNREFUSED: return "connection refused";
    case ECONNRESET: return "connection reset";
    case EHOSTUNREACH: return "host unreachable";
    case ENETUNREACH: return "network unreachable";
    case ECONNABORTED: return "connection aborted";
    case ENOTCONN: return "not connected";
    case EADDRINUSE: return "address in use";
    case EADDRNOTAVAIL: return "address not available";
    case ENETDOWN: return "network down";
    case EPIPE: return "broken pipe";
    case EEXIST: return "entity already exists";
    // On Linux EAGAIN has the same value, so it is covered here, and a case of its own would not
    // compile.
    case EWOULDBLOCK: return "operation would block";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case ENOTEMPTY: return "directory not empty";
    case EROFS: return "read-only filesystem or storage medium";
    case ELOOP: return "filesystem loop or indirection limit (e.g. symlink loop)";
    case ESTALE: return "stale network file handle";
    case EINVAL: return "invalid input parameter";
    case ETIMEDOUT: return "timed out";
    case ENOSPC: return "no storage space";
    case ESPIPE: return "seek on unseekable file";
    case EDQUOT: return "quota exceeded";
    case EFBIG: return "file too large";
    case EBUSY: return "resource busy";
    case ETXTBSY: return "executable file busy";
    case EDEADLK: return "deadlock";
    case EXDEV: return "cross-device link or rename";
    case EMLINK: return "too many links";
    case ENAMETOOLONG: return "invalid filename";
    case E2BIG: return "argument list too long";
    case EINTR: return "operation interrupted";
    case ENOSYS:
    case EOPNOTSUPP: return "unsupported";
    case ENOMEM: return "out of memory";
    case EINPROGRESS: return "in progress";
    // The first is the limit of this process, the second that of the whole system; both read the
    // same to the user.
    case EMFILE:
    case ENFILE: return "too many open files";
    case EIO: return "input/output error";
    default: return "uncategorized error";
    }
}

// A missing file gets its own kind, so callers can tell it from other failures by its code instead
// of by the wording.
AppError io_error(int errno_value) {
    if (errno_value == ENOENT) return AppError::not_found();
    return AppError::io(std::string(io_kind_description(errno_value)));
}

// Pass only real failures: an error_code of 0 would still come out as an "uncategorized error".
AppError io_error(const std::error_code& error) {
    // Only in these two categories is the value an errno number on Linux. Another category counts
    // in its own way, so its 2 need not mean ENOENT and must not be reported as a missing file.
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return io_error(error.value());
    return AppError::io("other error");
}

}  // namespace mirvane_lib
