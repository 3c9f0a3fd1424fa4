// Error values of the core: a message, an optional kind with its payload, and a cause.
//
// An `Error` is immutable and cheap to copy (its cause chain is shared). Context layers
// are added on the way up with `Error::context` or `with_context`; the kind test
// (`find<Kind>()`) looks through every layer, so a caller can tell a `Cancelled` install
// apart however many layers were put on top of it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace hd {

// The five kinds a caller reacts to, the API client's error, the sign-in error, and the
// two failure classes of the platform (file system, HTTP client) that the user-message
// mapping looks for in a chain.
struct NoSuchGame {};
struct NotInstalled {
  std::string name;  // the game's display name, not its id
};
struct Corrupt {
  std::string what;  // what failed its check: a manifest path or "a downloaded part"
};
struct Cancelled {};
struct DownloadExpired {};
// Signed or announced data that failed its check: a signature that does not match or
// cannot be read, a digest other than the one announced. Asking again gets the same bytes;
// the caller reports it and installs nothing.
struct FailedSecurityCheck {};

struct ApiError {
  enum class Variant { Network, Api };
  Variant variant = Variant::Network;
  std::string text;  // Network: the transport failure or "unexpected reply: ..."
  int status = 0;    // Api: any status outside 200..299
  std::string code;
  std::string message;

  static ApiError network(std::string text);
  static ApiError api(int status, std::string code, std::string message);
  // "can't reach the servers: {}" for Network, the server's message alone for Api.
  std::string display_text() const;
};

struct SignInError {
  enum class Variant { Cancelled, TimedOut, StateMismatch };
  Variant variant = Variant::Cancelled;
  std::string text() const;
};

// A failure of the operating system; `code` is the errno value (0 when there is none).
struct IoError {
  enum class Class { NotFound, PermissionDenied, DiskFull, InUse, Other };
  int code = 0;
  Class error_class() const;
};

// A failure of the HTTP client itself (no reply, or a reply that broke off).
struct HttpClientError {
  enum class Class { TimedOut, Connect, Transfer };
  Class error_class = Class::Transfer;
  // The reply was longer than the request allowed: asking again cannot help.
  bool too_large = false;
};

class Error {
 public:
  using Kind =
      std::variant<std::monostate, NoSuchGame, NotInstalled, Corrupt, Cancelled, DownloadExpired,
                   FailedSecurityCheck, ApiError, SignInError, IoError, HttpClientError>;

  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Kind kind) : message_(std::move(message)), kind_(std::move(kind)) {}
  // A kind made over the failure that led to it (an `ApiError` over the HTTP client's).
  Error(std::string message, Kind kind, Error cause);

  // A new error whose message is `message` and whose cause is this error.
  Error context(std::string message) const&;
  Error context(std::string message) &&;

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  const Kind& kind() const { return kind_; }

  // The kind test: the payload of the first layer made as `K`, or null.
  template <class K>
  const K* find() const {
    for (const Error* layer = this; layer != nullptr; layer = layer->cause()) {
      if (const K* payload = std::get_if<K>(&layer->kind_)) return payload;
    }
    return nullptr;
  }
  template <class K>
  bool is() const {
    return find<K>() != nullptr;
  }

  // Every message from the outermost inwards, joined by ": ".
  std::string chain() const;
  // The developer form: each layer's message, and the kind's diagnostic form where set.
  std::string diagnostic() const;

 private:
  std::string message_;
  Kind kind_;
  std::shared_ptr<const Error> cause_;
};

// Constructors of the kinds; each gives the kind's own text as the message.
Error no_such_game();
Error not_installed(std::string name);
Error corrupt(std::string what);
Error cancelled();
Error download_expired();
// `message` says what failed its check.
Error failed_security_check(std::string message);
Error api_error(ApiError error);
// The same over `cause`, which stays in the chain for the kind tests.
Error api_error(ApiError error, Error cause);
Error sign_in_error(SignInError::Variant variant);
// `message` is the system's text; `code` the errno value.
Error io_error(int code, std::string message);
// The current errno as an `IoError`, with the system's text as the message.
Error errno_error();
Error errno_error(int code);
Error http_client_error(HttpClientError::Class error_class, std::string message);

}  // namespace hd
