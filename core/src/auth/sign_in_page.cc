/*
 * Builds the small HTML page shown in the browser at the end of a sign-in, and the HTTP reply
 * around it. Names and messages are escaped as they enter the page, while colours come from the
 * product's branding with a fallback for each. Page and reply are built separately, so the body's
 * final size is known when the header is written.
 */
#include "auth/sign_in_page.h"

namespace hd {
namespace {

constexpr std::string_view kMark =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 140 140\">"
    "<rect width=\"140\" height=\"140\" rx=\"28\" fill=\"#1c1a17\"/>"
    "<path d=\"M70 22 L110 46 L110 94 L70 118 L30 94 L30 46 Z\" fill=\"none\" "
    "stroke=\"#ea4\" stroke-width=\"8\" stroke-linejoin=\"round\"/>"
    "<path d=\"M70 48 C58 62 54 72 58 84 C62 94 78 94 82 84 C86 72 82 62 70 48 Z\" "
    "fill=\"#ea4\"/></svg>";

// Each level is checked before it is entered, so missing or oddly typed branding yields the
// fallback. With only "bg" set under "colors", "bg" returns that value and "text" returns its
// fallback.
std::string colour(const nlohmann::json& branding, const char* key, const char* fallback) {
  if (!branding.is_object()) return fallback;
  auto colors = branding.find("colors");
  if (colors == branding.end() || !colors->is_object()) return fallback;
  auto value = colors->find(key);
  if (value == colors->end() || !value->is_string()) return fallback;
  return value->get<std::string>();
}

// The shared mark has a view box but no size, so a 56 by 56 size is inserted right after the
// opening "<svg " for this page; the constant itself stays unsized.
std::string sized_mark() {
  std::string mark(kMark);
  constexpr std::string_view kOpening = "<svg ";
  std::size_t at = mark.find(kOpening);
  if (at != std::string::npos) mark.insert(at + kOpening.size(), "width=\"56\" height=\"56\" ");
  return mark;
}

// The search resumes after the inserted text. Replacing "&" with "&amp;" would otherwise find its
// own "&" again and never end. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string_view product_mark_svg() { return kMark; }

std::string escape_html(std::string_view text) {
  std::string out(text);
  // Ampersands go first; done last, they would turn the "&lt;" made from "<" into "&amp;lt;".
  // Quotes are left alone, so the result suits element text, not attribute values.
  replace_all(out, "&", "&amp;");
  replace_all(out, "<", "&lt;");
  replace_all(out, ">", "&gt;");
  return out;
}

std::string sign_in_page(std::string_view title, std::string_view text) {
  return sign_in_page(product(), title, text);
}

std::string sign_in_page(const Product& product, std::string_view title, std::string_view text) {
  // Escaped once here because the name is used twice: as the tab's title and above the heading.
  // The `title` argument is only the heading.
  const std::string name = escape_html(product.name);
  std::string page = "<!doctype html><meta charset=\"utf-8\"><title>" + name + "</title>";
  page += "<body style=\"margin:0;display:grid;place-items:center;height:100vh;background:" +
          colour(product.branding, "bg", "#111") +
          ";color:" + colour(product.branding, "text", "#eee") + ";font:18px Georgia,serif\">";
  page += "<div style=\"text-align:center;max-width:460px;padding:24px\">";
  page += sized_mark();
  page +=
      "<p style=\"font:600 12px "
      "Arial,sans-serif;letter-spacing:.22em;text-transform:uppercase;color:" +
      colour(product.branding, "highlight", "#ea4") + ";margin:18px 0 6px\">" + name + "</p>";
  page += "<h1 style=\"font-weight:600;margin:0 0 10px\">" + escape_html(title) + "</h1>";
  page += "<p style=\"opacity:.75;font:16px/1.5 Arial,sans-serif\">" + escape_html(text) + "</p>";
  page += "</div></body>";
  return page;
}

// The length counts the body's bytes, not its characters, as HTTP requires; text outside ASCII
// takes several bytes per character. "no-store" keeps the browser from caching the result page.
std::string html_reply(std::string_view body) {
  std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  reply += body;
  return reply;
}

}  // namespace hd
