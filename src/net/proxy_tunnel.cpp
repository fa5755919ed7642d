#include "net/proxy_tunnel.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include <fmt/format.h>

namespace zrk::net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string urlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

// What the proxy answered: the status line of its last response.
struct ProxyAnswer {
  std::string statusLine;
};

size_t onProxyHeader(char* data, size_t size, size_t count, void* user) {
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    auto space = line.find(' ');
    static_cast<ProxyAnswer*>(user)->statusLine = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
  }
  return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const base::Context*>(user)->done() ? 1 : 0;
}

constexpr long kTunnelConnectTimeoutSeconds = 60;

}  // namespace

base::Result<std::string> ProxyAddress(std::string_view proxyUrl) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  std::string text(proxyUrl);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return base::fail(base::Error(fmt::format("invalid proxy URL \"{}\"", proxyUrl), {base::Kind::InvalidInput}));
  }
  std::string host = urlPart(url.get(), CURLUPART_HOST);
  if (host.empty()) return base::fail(base::Error(fmt::format("proxy URL \"{}\" has no host", proxyUrl), {base::Kind::InvalidInput}));
  std::string port = urlPart(url.get(), CURLUPART_PORT);
  if (port.empty()) port = urlPart(url.get(), CURLUPART_SCHEME) == "https" ? "443" : "80";
  // curl keeps the brackets of an IPv6 host.
  return fmt::format("{}:{}", host, port);
}

base::Result<void> OpenProxyTunnel(const base::Context& ctx, std::string_view proxyUrl, std::string_view target,
                                   const TunnelOptions& options) {
  if (auto err = ctx.err()) return base::fail(*err);
  auto address = ProxyAddress(proxyUrl);
  if (!address) return base::fail(address.error());
  bool tlsToProxy = proxyUrl.starts_with("https://") || proxyUrl.starts_with("HTTPS://");

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return base::fail(base::Error("cannot create a transfer", {base::Kind::Network}));
  CURL* e = easy.get();
  std::string targetUrl = fmt::format("http://{}/", target);
  std::string proxy = fmt::format("{}://{}", tlsToProxy ? "https" : "http", *address);
  std::array<char, CURL_ERROR_SIZE> errorText{};
  ProxyAnswer answer;
  // Only "Host" goes with the CONNECT request.
  std::unique_ptr<curl_slist, SlistDeleter> proxyHeaders(curl_slist_append(nullptr, "Proxy-Connection:"));

  curl_easy_setopt(e, CURLOPT_URL, targetUrl.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText.data());
  curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_PROXYTYPE, static_cast<long>(tlsToProxy ? CURLPROXY_HTTPS : CURLPROXY_HTTP));
  curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
  curl_easy_setopt(e, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl_easy_setopt(e, CURLOPT_PROXYHEADER, proxyHeaders.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onProxyHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &ctx);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kTunnelConnectTimeoutSeconds);
  if (auto deadline = ctx.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Context::Clock::now());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
  }
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!options.proxyCaPem.empty()) {
    curl_blob blob{const_cast<char*>(options.proxyCaPem.data()), options.proxyCaPem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
  } else {
#ifdef _WIN32
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  }

  CURLcode code = curl_easy_perform(e);
  if (auto err = ctx.err()) return base::fail(*err);
  long connectCode = 0;
  curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (connectCode != 0 && connectCode != 200) {
    std::string status = answer.statusLine.empty() ? std::to_string(connectCode) : answer.statusLine;
    return base::failf("proxy CONNECT returned status {}", status);
  }
  if (code != CURLE_OK) {
    std::string text = errorText[0] != '\0' ? std::string(errorText.data()) : curl_easy_strerror(code);
    base::Error err(text, {base::Kind::Network});
    if (code == CURLE_OPERATION_TIMEDOUT) err.tag(base::Kind::DeadlineExceeded);
    return base::fail(err);
  }
  return {};
}

}  // namespace zrk::net
