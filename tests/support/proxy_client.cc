/*
 * Makes one blocking HTTP request with libcurl and gathers the outcome in an HttpReply. The two
 * callbacks fill its body and headers during the transfer; the code, error text and status follow
 * afterwards. Failures are reported in the reply, not thrown.
 */
#include "support/proxy_client.h"

#include <curl/curl.h>

#include <algorithm>

namespace hd::testing {
namespace {

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* reply) {
  static_cast<HttpReply*>(reply)->body.append(data, size * count);
  // Returning any other count would make curl abort the transfer.
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* reply) {
  std::string line(data, size * count);
  std::size_t colon = line.find(':');
  // Status lines and the blank line at the end carry no colon and are skipped.
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    // For a value of only blanks the search finds nothing, and npos + 1 wraps to 0, so the whole
    // value is erased.
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    static_cast<HttpReply*>(reply)->headers[name] = value;
  }
  return size * count;
}

}  // namespace

HttpReply http_call(const HttpCall& call) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const std::string& header : call.headers)
    headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, call.proxy.c_str());
  // "*" keeps proxies from the environment out as well; the empty list sends even local hosts
  // through the proxy.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, call.proxy.empty() ? "*" : "");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (call.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.c_str());
    // With the size given, curl does not stop at a zero byte. It does not copy the body, which
    // `call` keeps alive.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  CURLcode code = curl_easy_perform(curl);
  reply.curl_code = static_cast<int>(code);
  if (code != CURLE_OK) reply.error = curl_easy_strerror(code);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

HttpReply proxy_get(const std::string& proxy, const std::string& url, const std::string& bearer) {
  HttpCall call;
  call.url = url;
  call.proxy = proxy;
  if (!bearer.empty()) call.headers.push_back("Authorization: Bearer " + bearer);
  return http_call(call);
}

}  // namespace hd::testing
