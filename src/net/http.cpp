/*
 * Sends HTTP requests through libcurl and turns the outcome into an HttpResponse or an error. send
 * first refuses bad requests, then borrows a multi handle from the pool, configures a fresh easy
 * handle, drives the transfer in run and gives the multi handle back. Meanwhile libcurl calls
 * onHeader and onBody, which fill the Exchange on send's stack. Requests share DNS answers and TLS
 * sessions under locks_, and the pool under poolMutex_. init must succeed before the first send,
 * which NewTransport ensures; GetTransport keeps one transport for the current proxy.
 */
#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <mutex>
#include <vector>

#include "base/text.h"

namespace zrk::net {
namespace {

using namespace std::chrono_literals;

// Connection set-up (TCP and TLS), keep-alive probes and the life of idle connections.
constexpr long kConnectTimeoutSeconds = 60;
// The values passed to curl_easy_setopt are long because that function is variadic and reads a
// long for numeric options; an int would be read with the wrong size on some platforms.
constexpr long kKeepAliveSeconds = 60;
constexpr long kIdleConnectionSeconds = 3600;
constexpr long kExpectContinueTimeoutMs = 20000;
// A response that sends nothing for this long is given up (waiting for headers included).
constexpr long kStallSeconds = 60;
// Idle connections: each pooled connection cache keeps at most kIdlePerCache, and at most
// kMaxPooledCaches caches are kept, so at most 100 idle connections in all.
constexpr long kIdlePerCache = 4;
constexpr std::size_t kMaxPooledCaches = 25;
// Upper bound of one wait in run, and so roughly the delay before a cancellation is noticed.
constexpr int kPollIntervalMs = 50;

// Global set-up must happen once per process, however many transports are created and from
// whichever threads.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Fallback for servers that send no reason. An unlisted code gives "", and onHeader then uses the
// bare code as status line, for example "418".
std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

bool sameHeaderName(std::string_view a, std::string_view b) {
  // The form with both end iterators also compares lengths, so "Accept" does not match
  // "Accept-Encoding".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // The casts keep bytes above 127 from reaching tolower as negative values, which would be
    // undefined behaviour.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// u8string gives UTF-8 on every platform, whereas string() on Windows would use the system code
// page.
std::string utf8Of(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// RFC 9110 token characters: the only ones allowed in methods and header names.
bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// A request whose method or headers could smuggle further header lines is refused.
base::Result<void> checkRequest(const HttpRequest& request) {
  if (!isToken(request.method)) {
    return base::fail(base::Error(fmt::format("invalid method \"{}\"", request.method), {base::Kind::InvalidInput}));
  }
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) {
      return base::fail(base::Error(fmt::format("invalid header field name \"{}\"", name), {base::Kind::InvalidInput}));
    }
    // The explicit length 3 makes the NUL part of the search set; without it the literal would end
    // before the NUL.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      // The value may be a secret: only the field is named.
      return base::fail(base::Error(fmt::format("invalid header field value for \"{}\"", name), {base::Kind::InvalidInput}));
    }
  }
  return {};
}

// What the callbacks of one transfer fill in.
struct Exchange {
  HttpResponse response;
  base::Writer* sink = nullptr;
  // Keeps the writer's own error, since libcurl learns from onBody only that the write fell short.
  std::optional<base::Error> sinkError;
};

// libcurl calls this once per header line, including the blank line that ends a block, which has
// no colon and is skipped. data is not null-terminated, so the length comes from size * count.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line = base::trimSpace(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    // A new response begins (after an interim 100 or a redirect): only the last one counts.
    HttpResponse& response = exchange->response;
    response.headers.clear();
    response.status = 0;
    // Without a space, find returns npos; min turns that into the line's length, so rest is empty
    // instead of substr throwing.
    std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
    rest = base::trimSpace(rest);
    std::string_view code = rest.substr(0, rest.find(' '));
    for (char c : code) {
      // For "HTTP/1.1 404 Not Found" the code is "404" and status grows 4, 40, 404; the rest, "Not
      // Found", becomes the reason.
      if (c >= '0' && c <= '9') response.status = response.status * 10 + (c - '0');
    }
    std::string_view reason =
        code.size() < rest.size() ? base::trimSpace(rest.substr(code.size())) : std::string_view{};
    if (reason.empty()) reason = reasonPhrase(response.status);
    response.statusLine = reason.empty() ? std::string(code) : fmt::format("{} {}", code, reason);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon, so a value such as a URL keeps its own colons. Repeated
    // names stay as separate entries in the order received.
    exchange->response.headers.emplace_back(std::string(base::trimSpace(line.substr(0, colon))),
                                            std::string(base::trimSpace(line.substr(colon + 1))));
  }
  return size * count;
}

// Must return the number of bytes taken; libcurl treats any other count as a write error and ends
// the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  size_t total = size * count;
  if (exchange->sink == nullptr) {
    exchange->response.body.append(data, total);
    return total;
  }
  auto written = exchange->sink->write({reinterpret_cast<const std::uint8_t*>(data), total});
  if (!written) {
    exchange->sinkError = written.error();
    return 0;
  }
  return total;
}

// Each libcurl constant sets a lower bound, so 0x0304 demands TLS 1.3 while 0x0303 also allows
// newer versions. 0x0303 and unlisted values take the default branch.
long curlTlsVersion(std::uint16_t version) {
  switch (version) {
    case 0x0301: return CURL_SSLVERSION_TLSv1_0;
    case 0x0302: return CURL_SSLVERSION_TLSv1_1;
    case 0x0304: return CURL_SSLVERSION_TLSv1_3;
    default: return CURL_SSLVERSION_TLSv1_2;
  }
}

// A transport over libcurl. DNS answers and TLS sessions live in one share object guarded by
// a lock per kind of data; connections live in pooled multi handles, each used by one
// request at a time (libcurl does not support sharing one connection cache between
// concurrent threads), and return to the pool after the request for reuse.
class CurlTransport final : public HttpClient {
 public:
  // caFileText_ is built from options_, so options_ must stay declared before it: members are
  // initialised in declaration order.
  explicit CurlTransport(TransportOptions options)
      : options_(std::move(options)), caFileText_(utf8Of(options_.caFile)) {}

  ~CurlTransport() override {
    // Pooled connections go first because they may still use the share object. Its cleanup may
    // call the lock callbacks, which works because locks_ is destroyed only after this body.
    for (CURLM* multi : idle_) curl_multi_cleanup(multi);
    if (share_ != nullptr) curl_share_cleanup(share_);
  }

  // Separate from the constructor so that a failure can be returned as a Result. If it fails,
  // share_ stays null and the destructor skips it.
  base::Result<void> init() {
    initCurlOnce();
    share_ = curl_share_init();
    if (share_ == nullptr) return base::fail(base::Error("HTTP transport: cannot create the share object", {base::Kind::Network}));
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlockShare);
    // The callbacks find locks_ through this pointer, so the object must not move once init has
    // run.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return {};
  }

  base::Result<HttpResponse> send(const base::Context& ctx, const HttpRequest& request) override {
    // A context that has already ended fails here, before a handle is taken or a connection
    // opened.
    if (auto err = ctx.err()) return base::fail(requestError(request, *err));
    if (auto valid = checkRequest(request); !valid) return base::fail(requestError(request, valid.error()));
    if (options_.loopbackOnlyAnyCertificate && !IsLocalURL(request.url)) {
      return base::fail(requestError(request, base::Error("this transport reaches loopback hosts only", {base::Kind::InvalidInput})));
    }
    CURLM* multi = acquire();
    if (multi == nullptr) return base::fail(requestError(request, base::Error("cannot create a transfer", {base::Kind::Network})));
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
      release(multi);
      return base::fail(requestError(request, base::Error("cannot create a transfer", {base::Kind::Network})));
    }
    Exchange exchange;
    exchange.sink = request.bodySink;
    // libcurl writes into this buffer during the transfer, so it must outlive the easy handle, as
    // must exchange.
    std::array<char, CURL_ERROR_SIZE> errorText{};
    curl_slist* headers = configure(easy, request, exchange, errorText.data());

    auto result = run(ctx, multi, easy);
    // The easy handle must leave the multi handle before it is cleaned up, and the header list is
    // freed last because libcurl keeps only a pointer to it.
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    if (result.multiBroken) {
      // A multi handle that reported an error is destroyed, so that no later request picks it up
      // from the pool.
      curl_multi_cleanup(multi);
    } else {
      release(multi);
    }

    // Cancellation is checked first because code is still CURLE_OK in that case. The writer's
    // error comes before the libcurl code, which would only report a failed write.
    if (result.cancelled) return base::fail(requestError(request, *ctx.err()));
    if (exchange.sinkError) return base::fail(requestError(request, *exchange.sinkError));
    if (result.code != CURLE_OK) return base::fail(requestError(request, curlError(result.code, errorText.data())));
    return std::move(exchange.response);
  }

 private:
  struct Outcome {
    CURLcode code = CURLE_OK;
    bool cancelled = false;
    bool multiBroken = false;
  };

  static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // Takes the lock exclusively even when libcurl asks for shared access. unlockShare has to
    // compute the same index, or it would release a different mutex.
    static_cast<CurlTransport*>(user)->locks_[static_cast<std::size_t>(data) % kLockCount].lock();
  }
  static void unlockShare(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlTransport*>(user)->locks_[static_cast<std::size_t>(data) % kLockCount].unlock();
  }

  // Takes the most recently returned handle, whose connections are the likeliest to be still open.
  // Once off the list it belongs to this request alone, so the pool lock is not needed during the
  // transfer.
  CURLM* acquire() {
    {
      std::lock_guard lock(poolMutex_);
      if (!idle_.empty()) {
        CURLM* multi = idle_.back();
        idle_.pop_back();
        return multi;
      }
    }
    CURLM* multi = curl_multi_init();
    if (multi != nullptr) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kIdlePerCache);
    return multi;
  }

  void release(CURLM* multi) {
    std::lock_guard lock(poolMutex_);
    // With 30 requests running at once, 30 handles exist; as they return, the first 25 are kept
    // and the other 5 are cleaned up, which closes their connections.
    if (idle_.size() < kMaxPooledCaches) {
      idle_.push_back(multi);
    } else {
      curl_multi_cleanup(multi);
    }
  }

  // Returns the header list, which the caller must free after the easy handle. request, exchange
  // and errorText must stay alive until then, since libcurl keeps pointers into them.
  curl_slist* configure(CURL* easy, const HttpRequest& request, Exchange& exchange, char* errorText) {
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    // Keeps libcurl from using signals for time-outs, which would not work in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // The loopback check in send sees only the first URL; following a redirect could lead that
    // transport to another host.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options_.loopbackOnlyAnyCertificate ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

    if (request.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      // Besides sending HEAD, this tells libcurl not to wait for a body; a custom method name
      // alone would leave it waiting for the announced length.
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "POST") {
      // Covers methods such as PUT or DELETE. POST needs no call here because setting POSTFIELDS
      // below selects it.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
      // The explicit size lets a body contain NUL bytes and makes an empty POST send length 0.
      // POSTFIELDS is not copied, so request.body must stay unchanged until the transfer ends.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }

    curl_slist* headers = nullptr;
    bool hasContentType = false, hasExpect = false, hasAcceptEncoding = false;
    for (const auto& [name, value] : request.headers) {
      // In libcurl's list "Name:" removes a header, while "Name;" sends it with an empty value, so
      // an empty value needs the semicolon.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
      hasContentType |= sameHeaderName(name, "Content-Type");
      hasExpect |= sameHeaderName(name, "Expect");
      hasAcceptEncoding |= sameHeaderName(name, "Accept-Encoding");
    }
    // Bodies go out at once unless the caller asks for "Expect: 100-continue" itself.
    if (!hasExpect) headers = curl_slist_append(headers, "Expect:");
    // A body without a declared type is not labelled as a form.
    if (!hasContentType) headers = curl_slist_append(headers, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // "" offers exactly the encodings this libcurl can decode (none without zlib, as in the
    // Windows build): a server must never answer in one it cannot read.
    if (!hasAcceptEncoding) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);

    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    curl_easy_setopt(easy, CURLOPT_EXPECT_100_TIMEOUT_MS, kExpectContinueTimeoutMs);
    // Together with the next option this ends a transfer that averages less than 1 byte per second
    // for 60 seconds.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    if (request.timeout) {
      // libcurl reads 0 as no limit, so a timeout of 0 ms or less is raised to 1 ms and still
      // expires almost at once.
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(request.timeout->count(), 1)));
    }

    std::string proxy = options_.loopbackOnlyAnyCertificate ? std::string() : ProxyFor(request.url, options_.proxyUrl);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // "" = direct, the environment is ignored
    // ProxyFor judges only the first URL; this list also keeps a redirect to the local machine
    // away from the proxy.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");

    // Server certificates and host names are always verified, except by the loopback-only
    // transport of the local probes.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, options_.loopbackOnlyAnyCertificate ? 0L : 1L);
    // 2 requires the certificate to match the host name; 0 turns that check off.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, options_.loopbackOnlyAnyCertificate ? 0L : 2L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, curlTlsVersion(options_.minTlsVersion));
    // caPem wins when both it and caFile are set. CURL_BLOB_COPY gives libcurl its own copy, so
    // the local blob struct may go out of scope.
    if (!options_.caPem.empty()) {
      curl_blob blob{const_cast<char*>(options_.caPem.data()), options_.caPem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
      // Clears the built-in certificate directory, which would otherwise add authorities besides
      // the given ones.
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    } else if (!options_.caFile.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, caFileText_.c_str());
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    } else {
#ifdef _WIN32
      // OpenSSL has no trust store of its own on Windows: use the system's.
      curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    }
    if (!options_.clientCertPem.empty()) {
      curl_blob cert{const_cast<char*>(options_.clientCertPem.data()), options_.clientCertPem.size(), CURL_BLOB_COPY};
      curl_blob key{const_cast<char*>(options_.clientKeyPem.data()), options_.clientKeyPem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &cert);
      curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
      curl_easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &key);
      curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
    }
    return headers;
  }

  // Drives the transfer, checking the context between short waits so that a cancellation
  // ends the request promptly.
  static Outcome run(const base::Context& ctx, CURLM* multi, CURL* easy) {
    Outcome outcome;
    // On failure the transfer never started; multiBroken makes send destroy the multi handle.
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      outcome.multiBroken = true;
      outcome.code = CURLE_FAILED_INIT;
      return outcome;
    }
    int running = 1;
    for (;;) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        outcome.multiBroken = true;
        outcome.code = CURLE_FAILED_INIT;
        return outcome;
      }
      // Tested before the context, so a transfer that has just finished counts as finished even if
      // a cancellation arrives at the same moment.
      if (running == 0) break;
      if (ctx.done()) {
        outcome.cancelled = true;
        // The easy handle is still attached here; send removes it, which ends the unfinished
        // transfer.
        return outcome;
      }
      if (curl_multi_poll(multi, nullptr, 0, kPollIntervalMs, nullptr) != CURLM_OK) {
        outcome.multiBroken = true;
        outcome.code = CURLE_FAILED_INIT;
        return outcome;
      }
    }
    int queued = 0;
    // perform reports only errors of the multi handle itself; the result of the transfer arrives
    // solely as a message here.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) outcome.code = message->data.result;
    }
    return outcome;
  }

  static base::Error curlError(CURLcode code, const char* detail) {
    // The error buffer usually holds more detail than the general text for the code, but it can be
    // empty.
    std::string text =
        detail != nullptr && detail[0] != '\0' ? std::string(base::trimSpace(detail)) : curl_easy_strerror(code);
    base::Error err(text, {base::Kind::Network});
    // libcurl uses this code for the connect, stall and total limits alike, so each of them is
    // tagged as a passed deadline.
    if (code == CURLE_OPERATION_TIMEDOUT) err.tag(base::Kind::DeadlineExceeded);
    return err;
  }

  static base::Error requestError(const HttpRequest& request, base::Error cause) {
    return base::wrap(fmt::format("{} \"{}\"", request.method, request.url), std::move(cause));
  }

  static constexpr std::size_t kLockCount = 8;

  TransportOptions options_;
  std::string caFileText_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLockCount> locks_;
  std::mutex poolMutex_;
  // Holds only handles not in use, guarded by poolMutex_. A handle taken by acquire belongs to
  // send until it is released or cleaned up.
  std::vector<CURLM*> idle_;
};

// Stands in for the shared transport when libcurl cannot be set up: every request fails
// with that error.
class BrokenTransport final : public HttpClient {
 public:
  explicit BrokenTransport(base::Error err) : err_(std::move(err)) {}
  base::Result<HttpResponse> send(const base::Context&, const HttpRequest&) override { return base::fail(err_); }

 private:
  base::Error err_;
};

// Proxy and transport are published together as one constant object, so a reader cannot pair a new
// proxy with an old transport.
struct SharedTransport {
  std::string proxy;
  std::shared_ptr<HttpClient> transport;
};

std::atomic<std::shared_ptr<const SharedTransport>> sharedTransport;

}  // namespace

std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (sameHeaderName(key, name)) return value;
  }
  return std::nullopt;
}

base::Result<std::shared_ptr<HttpClient>> NewTransport(const TransportOptions& options) {
  auto transport = std::make_shared<CurlTransport>(options);
  if (auto ready = transport->init(); !ready) return base::fail(ready.error());
  return std::shared_ptr<HttpClient>(std::move(transport));
}

std::shared_ptr<HttpClient> GetTransport() {
  std::string proxy = ProxyURL();
  // After a proxy change the old transport lives on until the last caller holding it lets go.
  if (auto current = sharedTransport.load(); current && current->proxy == proxy) return current->transport;
  TransportOptions options;
  options.proxyUrl = proxy;
  auto built = NewTransport(options);
  auto fresh = std::make_shared<const SharedTransport>(SharedTransport{
      proxy, built ? *built : std::make_shared<BrokenTransport>(built.error())});
  sharedTransport.store(fresh);
  return fresh->transport;
}

}  // namespace zrk::net
