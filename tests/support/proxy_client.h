// A plain HTTP client for tests of the local studio: libcurl through the studio as HTTP
// proxy, the way the launcher reaches it. Redirects are not followed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace hd::testing {

struct HttpReply {
  long status = 0;  // 0 when no reply arrived
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case, the last one wins
  int curl_code = 0;                           // CURLcode of the transfer
  std::string error;                           // curl's text when the transfer failed
};

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  std::string proxy;  // empty: no proxy (an origin-form request)
};

HttpReply http_call(const HttpCall& call);
// GET `url` through `proxy`, with "Authorization: Bearer {bearer}" unless it is empty.
HttpReply proxy_get(const std::string& proxy, const std::string& url,
                    const std::string& bearer = "");

}  // namespace hd::testing
