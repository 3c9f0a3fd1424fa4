/*
 * Checks how an error chain becomes the one sentence shown to a player. The table builds an error
 * of each family, some under added context, and compares the whole sentence. Typed kinds are found
 * below context, but the security check counts only when it is outermost, and a plain error with
 * the same words has no kind. The last test settles which kind wins when a chain holds two.
 */
#include "errors/user_message.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace hd {
namespace {

// Expected for an API network failure whatever its detail, and for an HTTP client error that timed
// out or could not connect.
constexpr const char* kUnreachable = "Can't reach the servers. Check your internet connection.";
// The fallback for errors without a recognised kind or phrase. Their own text, which may hold an
// address or an HTTP status, is not shown.
constexpr const char* kGeneral =
    "Something went wrong. Try again, and if it keeps happening, contact support from Settings.";
// Covers ENOSPC and also EDQUOT, since a used-up quota stops writes just as a full disk does.
constexpr const char* kDiskFull =
    "The disk is full. Free some space or choose another folder in Settings.";
// Covers EBUSY and ETXTBSY, the latter being a program file that is being executed.
constexpr const char* kInUse = "A game file is in use. Close the game and try again.";
// Covers EACCES, EPERM and EROFS, three ways in which the system refuses a write.
constexpr const char* kAccess =
    "Windows didn't allow writing to the install folder. Choose a folder you own in Settings, or "
    "close the game if it's running.";
// Covers ENOENT and ENOTDIR: in both, the path does not lead to a file.
constexpr const char* kMissing =
    "A file the launcher needs is missing. Try Verify and repair in Settings.";
// The file-system fallback, for codes without a sentence of their own, such as EIO, and for an I/O
// error whose code is 0.
constexpr const char* kFiles =
    "Something went wrong reading or writing the game files. Try Verify and repair in Settings.";
// For a transfer that had begun and then failed, unlike a failure to connect.
constexpr const char* kDropped =
    "The connection dropped. Press Install to carry on where it left off.";
constexpr const char* kSecurity =
    "The update didn't pass its security check, so it wasn't installed. Try again later.";

Error api(int status, std::string code, std::string message) {
  return api_error(ApiError::api(status, std::move(code), std::move(message)));
}

struct Case {
  const char* name;
  Error error;
  std::string sentence;
};

TEST(UserMessage, GivesEachFailureItsSentence) {
  // Status 401 wins over the code "server", but otherwise the code decides: no_build gives the
  // same sentence with 404 and 403. Codes compare with case, so "Server" counts as unlisted and
  // the server's own message is shown, even when it is empty. Of the plain errors, only the
  // free-space phrase passes through as written; the other texts get the general sentence.
  const Case cases[] = {
      // The API client's errors.
      {"network failure", api_error(ApiError::network("timed out")), kUnreachable},
      {"unexpected reply", api_error(ApiError::network("unexpected reply: x")), kUnreachable},
      {"401 before its code", api(401, "server", "m"),
       "You've been signed out. Please sign in again."},
      {"server", api(500, "server", "m"),
       "Something went wrong on our side. Please try again in a minute."},
      {"no_build", api(404, "no_build", "m"),
       "There's no build on this channel yet. Try another channel."},
      {"no_channel", api(403, "no_channel", "m"),
       "Your account can't use that channel. Choose another in the channel list."},
      {"unverified", api(403, "unverified", "m"),
       "Confirm your email address first: check your inbox, then try again."},
      {"codes compare with case", api(500, "Server", "Their words."), "Their words."},
      {"unlisted code", api(429, "rate_limited", "Slow down, please."), "Slow down, please."},
      {"empty server message", api(400, "odd", ""), ""},
      {"under context", api(403, "no_build", "m").context("fetch the channel"),
       "There's no build on this channel yet. Try another channel."},
      // The sign-in's errors.
      {"sign-in cancelled", sign_in_error(SignInError::Variant::Cancelled),
       "Sign-in was cancelled."},
      {"sign-in timed out", sign_in_error(SignInError::Variant::TimedOut),
       "Sign-in timed out. Please try again."},
      {"sign-in state", sign_in_error(SignInError::Variant::StateMismatch),
       "Sign-in didn't match this launcher. Please try again."},
      // The install's kinds.
      {"not installed", not_installed("Star Fall"),
       "Star Fall isn't installed in this folder yet."},
      {"cancelled under context", cancelled().context("install b7").context("install starfall"),
       "Stopped. Press Install to carry on where it left off."},
      {"download expired", download_expired(),
       "The download link expired. Restart the launcher to carry on."},
      {"corrupt", corrupt("a downloaded part"),
       "Part of the download didn't check out (a downloaded part). It will be fetched again: "
       "press Install."},
      {"corrupt file", corrupt("data/levels/one.pak").context("assemble"),
       "Part of the download didn't check out (data/levels/one.pak). It will be fetched again: "
       "press Install."},
      // File-system errors anywhere in the chain.
      {"disk full in a cause", errno_error(ENOSPC).context("write settings.json"), kDiskFull},
      {"quota", errno_error(EDQUOT), kDiskFull},
      {"busy", errno_error(EBUSY).context("replace game.exe"), kInUse},
      {"text busy", errno_error(ETXTBSY), kInUse},
      {"access", errno_error(EACCES), kAccess},
      {"not permitted", errno_error(EPERM), kAccess},
      {"read-only", errno_error(EROFS), kAccess},
      {"not found", errno_error(ENOENT).context("open install.json"), kMissing},
      {"not a folder", errno_error(ENOTDIR), kMissing},
      {"other system error", errno_error(EIO), kFiles},
      {"no code", io_error(0, "short read"), kFiles},
      // HTTP-client errors anywhere in the chain.
      {"http time-out", http_client_error(HttpClientError::Class::TimedOut, "t").context("dl"),
       kUnreachable},
      {"http connect", http_client_error(HttpClientError::Class::Connect, "c"), kUnreachable},
      {"connection reset mid-transfer",
       http_client_error(HttpClientError::Class::Transfer, "reset").context("download"), kDropped},
      {"first of the two in the chain decides",
       errno_error(ENOSPC).context("write chunk").context("fetch"), kDiskFull},
      // A failed security check of its own, not one inside another job.
      {"manifest digest",
       failed_security_check("the build manifest did not match what the server announced"),
       kSecurity},
      {"signature", failed_security_check("signature does not match"), kSecurity},
      {"check only in a cause",
       failed_security_check("signature does not match").context("the game list could not be read"),
       kGeneral},
      {"the word alone is no kind", Error("signature does not match"), kGeneral},
      // Phrases of the outermost message.
      {"free space passes through", Error("not enough free space on /games (need about 12.5 GB)"),
       "not enough free space on /games (need about 12.5 GB)"},
      {"rollback refusal", Error("there is no earlier build to go back to"), kGeneral},
      {"download refused",
       Error("download http://c.test/chunks/ab/abcd.zst failed: HTTP 503 Service Unavailable"),
       kGeneral},
      {"system error text alone is no kind", Error("cancelled"), kGeneral},
  };
  for (const Case& c : cases) {
    // The trace uses the name because several cases expect the same sentence, so the sentence
    // alone would not tell which one failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(user_message(c.error), c.sentence);
  }
}

TEST(UserMessage, TheApiErrorComesBeforeTheHttpClientErrorBelowIt) {
  // The second argument becomes the cause. Alone, that Transfer error would give the
  // dropped-connection sentence, so the result shows that the API error is looked for first.
  Error network = api_error(ApiError::network("transfer closed"),
                            http_client_error(HttpClientError::Class::Transfer, "broke off"));
  EXPECT_EQ(user_message(network), kUnreachable);
}

}  // namespace
}  // namespace hd
