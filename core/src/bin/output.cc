/*
 * Formats what the console tool prints: JSON documents for standard output and the text of an
 * error with its chain of causes. The error text is returned rather than written, so the caller
 * picks the stream.
 */
#include <cstdio>
#include <sstream>
#include <vector>

#include "bin/cli.h"
#include "json/json_node.h"

namespace hd::cli {
namespace {

// Lines after the first start at the message's own column.
void append_indented(std::string& out, const std::string& message, std::size_t indent) {
  std::string pad(indent, ' ');
  for (char c : message) {
    out += c;
    if (c == '\n') out += pad;
  }
}

}  // namespace

void print_json(const nlohmann::json& value) {
  std::string text = dump_json(value, JsonStyle::Pretty);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string error_report(const Error& error) {
  std::string out = "Error: " + error.message() + "\n";
  std::vector<const Error*> causes;
  // Walks from the outermost cause to the innermost, which is also the order in the report.
  for (const Error* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
    causes.push_back(cause);
  }
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  // A single cause gets four spaces and no number.
  if (causes.size() == 1) {
    out += "    ";
    append_indented(out, causes[0]->message(), 4);
    out += '\n';
    return out;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    char number[32];
    // Five digits' width plus ": " makes seven columns, as in "    0: ", which is why further
    // lines of the message are indented by 7.
    std::snprintf(number, sizeof number, "%5zu: ", i);
    out += number;
    append_indented(out, causes[i]->message(), 7);
    out += '\n';
  }
  return out;
}

}  // namespace hd::cli
