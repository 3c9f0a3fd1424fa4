/*
 * Turns an error chain into one sentence for the user. `user_message` tries the kinds in a fixed
 * order and hands API, file-system and HTTP payloads to their own helpers, which choose by code or
 * class. The order matters when a chain holds several kinds, since the first match returns. Text
 * matching on the outermost message comes last, before a general sentence.
 */
#include "errors/user_message.h"

#include <cerrno>

namespace hd {
namespace {

constexpr const char* kUnreachable = "Can't reach the servers. Check your internet connection.";

// The checks run from broad to narrow: a network failure has no server reply to look at, and
// status 401 wins over whatever code came with it. A 401 with code "no_build" asks for a new
// sign-in.
std::string api_message(const ApiError& error) {
  if (error.variant == ApiError::Variant::Network) return kUnreachable;
  if (error.status == 401) return "You've been signed out. Please sign in again.";
  if (error.code == "server") {
    return "Something went wrong on our side. Please try again in a minute.";
  }
  if (error.code == "no_build") {
    return "There's no build on this channel yet. Try another channel.";
  }
  if (error.code == "no_channel") {
    return "Your account can't use that channel. Choose another in the channel list.";
  }
  if (error.code == "unverified") {
    return "Confirm your email address first: check your inbox, then try again.";
  }
  return error.message;
}

std::string io_message(const IoError& error) {
  // Exact errno values come first because they have more specific advice; a code not listed here
  // falls through to its broader class below.
  switch (error.code) {
    case ENOSPC:
    case EDQUOT:
      return "The disk is full. Free some space or choose another folder in Settings.";
    case EBUSY:
    case ETXTBSY:
      return "A game file is in use. Close the game and try again.";
    case EACCES:
    case EPERM:
    case EROFS:
      return "Windows didn't allow writing to the install folder. Choose a folder you own in "
             "Settings, or close the game if it's running.";
    default:
      break;
  }
  switch (error.error_class()) {
    case IoError::Class::NotFound:
      return "A file the launcher needs is missing. Try Verify and repair in Settings.";
    case IoError::Class::PermissionDenied:
      return "Windows didn't allow writing to the install folder. Choose another folder in "
             "Settings.";
    default:
      return "Something went wrong reading or writing the game files. Try Verify and repair in "
             "Settings.";
  }
}

// A timeout or failed connection means the servers were not reached; a transfer that broke off
// gets the advice to resume.
std::string http_message(const HttpClientError& error) {
  if (error.error_class == HttpClientError::Class::TimedOut ||
      error.error_class == HttpClientError::Class::Connect) {
    return kUnreachable;
  }
  return "The connection dropped. Press Install to carry on where it left off.";
}

}  // namespace

std::string user_message(const Error& error) {
  // Tested ahead of the cause loop, so an `ApiError` made over an HTTP client failure is worded as
  // the API error.
  if (const auto* api = error.find<ApiError>()) return api_message(*api);
  if (const auto* sign_in = error.find<SignInError>()) return sign_in->text();
  if (const auto* missing = error.find<NotInstalled>()) {
    return missing->name + " isn't installed in this folder yet.";
  }
  if (error.is<Cancelled>()) return "Stopped. Press Install to carry on where it left off.";
  if (error.is<DownloadExpired>()) {
    return "The download link expired. Restart the launcher to carry on.";
  }
  if (const auto* corrupt = error.find<Corrupt>()) {
    return "Part of the download didn't check out (" + corrupt->what +
           "). It will be fetched again: press Install.";
  }
  // Both kinds are tested on each layer before going deeper, so the outermost one decides. Two
  // separate `find` calls would let an inner `IoError` win over an `HttpClientError` wrapped
  // around it.
  for (const Error* layer = &error; layer != nullptr; layer = layer->cause()) {
    if (const auto* io = std::get_if<IoError>(&layer->kind())) return io_message(*io);
    if (const auto* http = std::get_if<HttpClientError>(&layer->kind())) return http_message(*http);
  }
  // Only the check's own failure: a check failing inside another job (the game list) is
  // that job's failure, with its own words.
  if (std::holds_alternative<FailedSecurityCheck>(error.kind())) {
    return "The update didn't pass its security check, so it wasn't installed. Try again later.";
  }
  // These refusals are recognised by wording alone, and only in the outermost message: rewording
  // one, or adding a context layer over it, leads to the general sentence.
  const std::string& outermost = error.message();
  if (outermost.find("not enough free space") != std::string::npos ||
      outermost.find(kChangedElsewhere) != std::string::npos) {
    return outermost;
  }
  return "Something went wrong. Try again, and if it keeps happening, contact support from "
         "Settings.";
}

}  // namespace hd
