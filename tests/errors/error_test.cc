/*
 * Pins down how errors carry a typed kind below layers of context text, and how results pass them
 * on. The outermost layer supplies the message, the chain joins the layers from outside in, and
 * kind lookups search through them by type and not by wording. The two small functions at the end
 * drive the propagation macro with values and failures.
 */
#include "errors/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "errors/result.h"

namespace hd {
namespace {

TEST(ErrorKinds, TextsAndDiagnosticForms) {
  struct Case {
    Error error;
    std::string text;
    std::string diagnostic;
  };
  const Case cases[] = {
      {no_such_game(), "That game isn't in your library.", "NoSuchGame"},
      {not_installed("Star Fall"), "Star Fall isn't installed in this folder yet.",
       "NotInstalled(\"Star Fall\")"},
      {corrupt("data/levels/one.pak"), "data/levels/one.pak did not check out",
       "Corrupt { what: \"data/levels/one.pak\" }"},
      {corrupt("a downloaded part"), "a downloaded part did not check out",
       "Corrupt { what: \"a downloaded part\" }"},
      {cancelled(), "cancelled", "Cancelled"},
      {download_expired(), "the download token expired", "DownloadExpired"},
      {sign_in_error(SignInError::Variant::Cancelled), "Sign-in was cancelled.", "Cancelled"},
      {sign_in_error(SignInError::Variant::TimedOut), "Sign-in timed out. Please try again.",
       "TimedOut"},
      {sign_in_error(SignInError::Variant::StateMismatch),
       "Sign-in didn't match this launcher. Please try again.", "StateMismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.message(), c.text);
    // Compares the start only, so a diagnostic may carry more after the kind. The text of the
    // message must match in full.
    EXPECT_EQ(c.error.diagnostic().rfind(c.diagnostic, 0), 0u) << c.error.diagnostic();
  }
}

TEST(ErrorKinds, KindTestLooksThroughContextLayers) {
  // Each context call wraps the error so far, so the last one added comes first in the chain.
  Error error = cancelled().context("install starfall").context("run the install");
  ASSERT_TRUE(error.is<Cancelled>());
  EXPECT_EQ(error.message(), "run the install");
  EXPECT_EQ(error.chain(), "run the install: install starfall: cancelled");
  EXPECT_FALSE(error.is<SignInError>());

  Error payload = corrupt("a/b").context("assemble");
  ASSERT_NE(payload.find<Corrupt>(), nullptr);
  EXPECT_EQ(payload.find<Corrupt>()->what, "a/b");
}

TEST(ErrorKinds, PlainErrorsWithTheSameTextHaveNoKind) {
  // Equal wording or a related system code such as ECANCELED does not make an error a Cancelled,
  // and the sign-in's own cancellation is a separate kind. Code that branches on the kind relies
  // on this.
  EXPECT_FALSE(Error("cancelled").is<Cancelled>());
  EXPECT_FALSE(errno_error(ECANCELED).is<Cancelled>());
  EXPECT_FALSE(sign_in_error(SignInError::Variant::Cancelled).is<Cancelled>());
  EXPECT_FALSE(cancelled().is<SignInError>());
}

TEST(ApiErrors, DisplayTexts) {
  EXPECT_EQ(api_error(ApiError::network("connection refused")).message(),
            "can't reach the servers: connection refused");
  // A server's message is shown unchanged, while a network failure gets a prefix. The status stays
  // reachable below added context.
  Error api = api_error(ApiError::api(429, "rate_limited", "Slow down."));
  EXPECT_EQ(api.message(), "Slow down.");
  ASSERT_NE(api.context("refresh").find<ApiError>(), nullptr);
  EXPECT_EQ(api.context("refresh").find<ApiError>()->status, 429);
}

TEST(IoErrors, CarryTheSystemCodeAndClass) {
  Error error = errno_error(ENOSPC).context("write /x/install.tmp1");
  const IoError* io = error.find<IoError>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->code, ENOSPC);
  // The class is worked out from the stored errno value; codes without a class of their own, such
  // as EIO, give Other.
  EXPECT_EQ(io->error_class(), IoError::Class::DiskFull);
  EXPECT_EQ(IoError{ENOENT}.error_class(), IoError::Class::NotFound);
  EXPECT_EQ(IoError{EACCES}.error_class(), IoError::Class::PermissionDenied);
  EXPECT_EQ(IoError{EIO}.error_class(), IoError::Class::Other);
}

Result<int> half(int value) {
  if (value % 2 != 0) return Error("odd");
  return value / 2;
}

// Halves twice, and only the second failure gets context, so the chain tells which step failed. 8
// gives 4 and then 2; 3 fails at once with "odd"; 6 gives 3, which fails as "second half: odd".
Result<int> quarter(int value) {
  ASSIGN_OR_RETURN(int once, half(value));
  ASSIGN_OR_RETURN(int twice, std::move(half(once)).with_context("second half"));
  return twice;
}

TEST(ResultMacros, PropagateValuesAndErrors) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(3).error().chain(), "odd");
  EXPECT_EQ(quarter(6).error().chain(), "second half: odd");
}

}  // namespace
}  // namespace hd
