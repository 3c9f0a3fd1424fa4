/*
 * Builds the core's errors and turns them into text. An Error is one layer with a message, a typed
 * kind and an optional cause, so wrapping forms a linked chain. The factory functions at the end
 * pair a message with its kind; context adds an outer layer over an existing error. chain joins
 * the messages on one line, while diagnostic also names the kind of each layer on separate lines.
 */
#include "errors/error.h"

#include <cerrno>
#include <cstring>

namespace hd {
namespace {

// Escapes quotes and backslashes so the end of the value stays clear: a"b becomes "a\"b". Line
// breaks pass through unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Gives an empty string for a layer without a kind, which diagnostic takes as a sign to print the
// message alone. std::visit needs an overload for each alternative, so a kind added to the variant
// without one here does not compile.
std::string kind_diagnostic(const Error::Kind& kind) {
  struct Visitor {
    std::string operator()(const std::monostate&) const { return {}; }
    std::string operator()(const NoSuchGame&) const { return "NoSuchGame"; }
    std::string operator()(const NotInstalled& k) const {
      return "NotInstalled(" + quoted(k.name) + ")";
    }
    std::string operator()(const Corrupt& k) const {
      return "Corrupt { what: " + quoted(k.what) + " }";
    }
    std::string operator()(const Cancelled&) const { return "Cancelled"; }
    std::string operator()(const DownloadExpired&) const { return "DownloadExpired"; }
    std::string operator()(const FailedSecurityCheck&) const { return "FailedSecurityCheck"; }
    std::string operator()(const ApiError& k) const {
      // A network failure has no status or code from a server, so its text is the whole detail.
      if (k.variant == ApiError::Variant::Network) return "Network(" + quoted(k.text) + ")";
      return "Api { status: " + std::to_string(k.status) + ", code: " + quoted(k.code) +
             ", message: " + quoted(k.message) + " }";
    }
    std::string operator()(const SignInError& k) const {
      switch (k.variant) {
        case SignInError::Variant::Cancelled:
          return "Cancelled";
        case SignInError::Variant::TimedOut:
          return "TimedOut";
        case SignInError::Variant::StateMismatch:
          return "StateMismatch";
      }
      // Reached only if the enum holds a value outside its named ones; a variant added without a
      // case would also end here and print no kind.
      return {};
    }
    std::string operator()(const IoError& k) const {
      return "Os { code: " + std::to_string(k.code) + " }";
    }
    std::string operator()(const HttpClientError& k) const {
      switch (k.error_class) {
        case HttpClientError::Class::TimedOut:
          return "Http(TimedOut)";
        case HttpClientError::Class::Connect:
          return "Http(Connect)";
        case HttpClientError::Class::Transfer:
          return "Http(Transfer)";
      }
      return {};
    }
  };
  return std::visit(Visitor{}, kind);
}

}  // namespace

// Sets text and leaves the fields of an API reply alone; the variant tells readers which set to
// use.
ApiError ApiError::network(std::string text) {
  ApiError error;
  error.variant = Variant::Network;
  error.text = std::move(text);
  return error;
}

ApiError ApiError::api(int status, std::string code, std::string message) {
  ApiError error;
  error.variant = Variant::Api;
  error.status = status;
  error.code = std::move(code);
  error.message = std::move(message);
  return error;
}

// An API reply shows the server's message as it is, without status or code; those appear in the
// diagnostic.
std::string ApiError::display_text() const {
  if (variant == Variant::Network) return "can't reach the servers: " + text;
  return message;
}

std::string SignInError::text() const {
  switch (variant) {
    case Variant::Cancelled:
      return "Sign-in was cancelled.";
    case Variant::TimedOut:
      return "Sign-in timed out. Please try again.";
    case Variant::StateMismatch:
      return "Sign-in didn't match this launcher. Please try again.";
  }
  return {};
}

// Groups errno values by what a caller can act on. A read-only file system counts as denied
// permission, an exhausted quota as a full disk, and a program file that is being run as in use.
IoError::Class IoError::error_class() const {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return Class::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return Class::PermissionDenied;
    case ENOSPC:
    case EDQUOT:
      return Class::DiskFull;
    case EBUSY:
    case ETXTBSY:
      return Class::InUse;
    default:
      return Class::Other;
  }
}

// The cause is held as a shared pointer to const, so copies of an error share the layers below it
// instead of duplicating them.
Error::Error(std::string message, Kind kind, Error cause)
    : message_(std::move(message)),
      kind_(std::move(kind)),
      cause_(std::make_shared<const Error>(std::move(cause))) {}

// Copies this error into the new layer's cause and leaves the original usable. The kind stays with
// the inner layer, so code looking for it has to walk the causes.
Error Error::context(std::string message) const& {
  Error outer(std::move(message));
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

// Chosen for temporaries: moves the error into the cause, which avoids copying its strings.
Error Error::context(std::string message) && {
  Error outer(std::move(message));
  outer.cause_ = std::make_shared<const Error>(std::move(*this));
  return outer;
}

// Goes from the outermost layer inwards: "public key base64" over "invalid padding" gives "public
// key base64: invalid padding".
std::string Error::chain() const {
  std::string out = message_;
  for (const Error* layer = cause(); layer != nullptr; layer = layer->cause()) {
    out += ": ";
    out += layer->message_;
  }
  return out;
}

std::string Error::diagnostic() const {
  std::string out;
  for (const Error* layer = this; layer != nullptr; layer = layer->cause()) {
    // The outermost layer starts the text, so it gets no separator.
    if (!out.empty()) out += "\n  caused by: ";
    std::string kind = kind_diagnostic(layer->kind_);
    // With a kind, a layer reads NotInstalled("Moon"): Moon isn't installed in this folder yet.
    out += kind.empty() ? layer->message_ : kind + ": " + layer->message_;
  }
  return out;
}

Error no_such_game() { return Error("That game isn't in your library.", NoSuchGame{}); }

Error not_installed(std::string name) {
  // The message must be built before name is moved into the kind, or it could start with an
  // emptied string. corrupt keeps the same order.
  std::string message = name + " isn't installed in this folder yet.";
  return Error(std::move(message), NotInstalled{std::move(name)});
}

Error corrupt(std::string what) {
  std::string message = what + " did not check out";
  return Error(std::move(message), Corrupt{std::move(what)});
}

Error cancelled() { return Error("cancelled", Cancelled{}); }

Error download_expired() { return Error("the download token expired", DownloadExpired{}); }

Error failed_security_check(std::string message) {
  return Error(std::move(message), FailedSecurityCheck{});
}

Error api_error(ApiError error) {
  // Taken before error is moved into the kind, since the text is made from its fields.
  std::string message = error.display_text();
  return Error(std::move(message), std::move(error));
}

Error api_error(ApiError error, Error cause) {
  std::string message = error.display_text();
  return Error(std::move(message), std::move(error), std::move(cause));
}

Error sign_in_error(SignInError::Variant variant) {
  SignInError error{variant};
  return Error(error.text(), error);
}

Error io_error(int code, std::string message) { return Error(std::move(message), IoError{code}); }

// Keeps the number both in the kind, for error_class, and in the message: ENOENT, 2 on Linux,
// reads "No such file or directory (os error 2)" in the default locale.
Error errno_error(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, possibly not in `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return io_error(code, std::string(text) + " (os error " + std::to_string(code) + ")");
}

// Call it straight after the failed system call, because later library calls may overwrite errno.
Error errno_error() { return errno_error(errno); }

Error http_client_error(HttpClientError::Class error_class, std::string message) {
  return Error(std::move(message), HttpClientError{error_class});
}

}  // namespace hd
