#include "selfupdate/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <strings.h>

#include <charconv>
#include <chrono>
#include <optional>

#include "selfupdate/trust_store.h"
#include "sys/limits.h"
#include "sys/quote.h"
#include "sys/trim.h"

namespace tarnwick::selfupdate {
namespace {

constexpr long kReceiveBufferBytes = 256 * 1024;
// The one scheme any request may use.
constexpr char kScheme[] = "https";

// The value of the environment variable `name` when it is set and not empty.
const char* Env(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The first of the two variables that is set and not empty.
const char* EnvAny(const char* upper, const char* lower) {
  const char* value = Env(upper);
  return value != nullptr ? value : Env(lower);
}

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address and the cause may hold text from the network (a redirect's
// target, the version in an asset's name): shown escaped.
std::string Describe(const std::string& address, std::string_view cause) {
  std::string text = "Get \"";
  text += sys::EscapeNonPrintable(address);
  text += "\": ";
  text += sys::EscapeNonPrintable(cause);
  return text;
}

// The scheme of an absolute address, in lower case; empty when there is none.
std::string SchemeOf(std::string_view address) {
  std::string scheme;
  for (char c : address) {
    if (c == ':') return scheme;
    bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (!scheme.empty() && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!allowed) break;
    scheme += static_cast<char>(c | 0x20);
  }
  return "";
}

// When the TLS handshake in progress began. libcurl's connection limit covers
// the whole connection; the handshake has a shorter limit of its own, kept by
// this clock: OpenSSL reports the handshake's start and end, the progress
// callback (which libcurl calls while connecting too) stops a handshake that
// runs longer than `limit`. OpenSSL's report carries no pointer of ours, and
// requests run one at a time on one thread, so there is one clock, set up anew
// by each request with its client's limit.
struct HandshakeClock {
  std::chrono::milliseconds limit{};
  std::optional<std::chrono::steady_clock::time_point> started;
  bool timed_out = false;
};
HandshakeClock handshake_clock;

void OnTlsInfo(const SSL*, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) != 0)
    handshake_clock.started = std::chrono::steady_clock::now();
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) handshake_clock.started.reset();
}

// Set as the SSL_CTX hook.
CURLcode OnSslContext(CURL*, void* ssl_context, void*) {
  SSL_CTX_set_info_callback(static_cast<SSL_CTX*>(ssl_context), &OnTlsInfo);
  return CURLE_OK;
}

int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  if (handshake_clock.started &&
      std::chrono::steady_clock::now() - *handshake_clock.started > handshake_clock.limit) {
    handshake_clock.timed_out = true;
    return 1;
  }
  return 0;
}

// What one request of a redirect chain turned out to be.
enum class HopKind { kPending, kRedirect, kFinal };

// State shared with the libcurl callbacks during one request.
struct Hop {
  BodyReceiver* receiver = nullptr;
  bool in_header_block = false;
  int status = 0;
  bool has_location = false;
  HopKind kind = HopKind::kPending;
  size_t redirect_body = 0;  // bytes of a redirect's body seen
  std::optional<Error> receiver_error;
};

// Reads header lines block by block (interim 1xx responses have their own
// block) to learn, when the final block ends, whether this response is a
// redirect to follow or the response whose body the caller wants.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  size_t n = size * count;
  if (hop.kind != HopKind::kPending) return n;  // trailers
  std::string_view line(data, n);
  if (!hop.in_header_block) {
    // Status line: "HTTP/1.1 302 Found" or "HTTP/2 200".
    hop.in_header_block = true;
    hop.has_location = false;
    hop.status = 0;
    size_t blank = line.find(' ');
    if (blank != std::string_view::npos) {
      std::string_view rest = line.substr(blank + 1);
      std::from_chars(rest.data(), rest.data() + rest.size(), hop.status);
    }
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    hop.in_header_block = false;
    if (hop.status >= 100 && hop.status < 200) return n;
    if (IsRedirectStatus(hop.status) && hop.has_location) {
      hop.kind = HopKind::kRedirect;
      return n;
    }
    hop.kind = HopKind::kFinal;
    if (Result<void> begun = hop.receiver->Begin(); !begun) {
      hop.receiver_error = begun.error();
      return 0;
    }
    return n;
  }
  constexpr std::string_view kLocation = "location:";
  if (line.size() > kLocation.size() &&
      strncasecmp(line.data(), kLocation.data(), kLocation.size()) == 0) {
    // Blanks around the value and the line end do not count.
    hop.has_location = !sys::Trim(line.substr(kLocation.size()), " \t\r\n").empty();
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  size_t n = size * count;
  if (hop.kind != HopKind::kFinal) {
    // A redirect's body is dropped, and read no further than a limit.
    hop.redirect_body += n;
    if (hop.redirect_body <= sys::kMaxRedirectBody) return n;
    hop.receiver_error =
        Error("redirect body exceeds " + std::to_string(sys::kMaxRedirectBody >> 10) + " KiB");
    return 0;
  }
  if (Result<void> written = hop.receiver->Write(std::string_view(data, n)); !written) {
    hop.receiver_error = written.error();
    return 0;
  }
  return n;
}

}  // namespace

Result<void> TextReceiver::Write(std::string_view piece) {
  if (text_.size() + piece.size() > limit_) return Fail(too_large_);
  text_.append(piece);
  return {};
}

HttpClientOptions HttpClientOptions::FromEnvironment() {
  HttpClientOptions options;
  auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
  options.proxy = text(EnvAny("HTTPS_PROXY", "https_proxy"));
  options.no_proxy = text(EnvAny("NO_PROXY", "no_proxy"));
  options.ca_file = text(Env("SSL_CERT_FILE"));
  options.ca_dir = text(Env("SSL_CERT_DIR"));
  return options;
}

struct HttpClient::Impl {
  HttpClientOptions options;
  TrustStore trust;
  CURL* handle = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string user_agent;

  Impl(const HttpClientOptions& o, TrustStore t) : options(o), trust(std::move(t)) {}
  ~Impl() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }

  // The settings every request shares.
  Result<void> Configure() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      return Fail("libcurl: global initialisation failed");
    }
    handle = curl_easy_init();
    if (handle == nullptr) return Fail("libcurl: cannot create a transfer handle");
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    user_agent = std::string("libcurl/") + (info != nullptr ? info->version : "");

    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(handle, option, value);
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_NOSIGNAL, 1L);
    // Followed by hand below, so the redirect list only guards against a
    // follow by libcurl itself.
    set(CURLOPT_PROTOCOLS_STR, kScheme);
    set(CURLOPT_REDIR_PROTOCOLS_STR, kScheme);
    set(CURLOPT_FOLLOWLOCATION, 0L);  // followed here, to know the final response
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    // An empty text means "no proxy" and "no exceptions", and keeps libcurl from
    // reading other variables (ALL_PROXY) of its own accord.
    set(CURLOPT_PROXY, options.proxy.c_str());
    set(CURLOPT_NOPROXY, options.no_proxy.c_str());
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Null where the store has none: the library itself names no default.
    auto path = [](const std::string& p) { return p.empty() ? nullptr : p.c_str(); };
    set(CURLOPT_CAINFO, path(trust.file));
    set(CURLOPT_PROXY_CAINFO, path(trust.file));
    set(CURLOPT_CAPATH, path(trust.dir));
    set(CURLOPT_PROXY_CAPATH, path(trust.dir));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
    set(CURLOPT_USERAGENT, user_agent.c_str());
    set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    set(CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    if (rc != CURLE_OK) return Fail(std::string("libcurl: ") + curl_easy_strerror(rc));
    return {};
  }

  // Why the request for `url` failed; it may hold text from the network.
  std::string Cause(CURLcode rc, const std::string& url) const {
    if (rc == CURLE_ABORTED_BY_CALLBACK && handshake_clock.timed_out)
      return "TLS handshake timeout";
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
      if (std::string scheme = SchemeOf(url); !scheme.empty() && scheme != kScheme) {
        return "protocol \"" + scheme + "\" disabled: only " + kScheme + " is allowed";
      }
    }
    if (error_buffer[0] != '\0') return error_buffer;
    return curl_easy_strerror(rc);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

Result<std::unique_ptr<HttpClient>> HttpClient::Create(const HttpClientOptions& options) {
  Result<TrustStore> trust = FindTrustStore(options.ca_file, options.ca_dir);
  if (!trust) return Fail(trust.error());
  auto impl = std::make_unique<Impl>(options, std::move(*trust));
  if (Result<void> configured = impl->Configure(); !configured) return Fail(configured.error());
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

Result<HttpClient*> HttpClient::ForProcess() {
  // Made once and never destroyed: nothing of it needs undoing before the
  // process ends.
  static Result<HttpClient*> client = []() -> Result<HttpClient*> {
    Result<std::unique_ptr<HttpClient>> made = Create(HttpClientOptions::FromEnvironment());
    if (!made) return Fail(made.error());
    return made->release();
  }();
  return client;
}

Result<HttpClient*> HttpClient::ForRequest(const std::string& address) {
  Result<HttpClient*> client = ForProcess();
  if (!client) return Fail(Describe(address, client.error().message()));
  return client;
}

Result<Response> HttpClient::Get(const std::string& address, BodyReceiver& receiver) {
  Impl& impl = *impl_;
  std::string url = address;
  for (int redirects = 0;; ++redirects) {
    Hop hop;
    hop.receiver = &receiver;
    impl.error_buffer[0] = '\0';
    handshake_clock = HandshakeClock();
    handshake_clock.limit = impl.options.handshake_timeout;
    CURLcode rc = curl_easy_setopt(impl.handle, CURLOPT_URL, url.c_str());
    if (rc == CURLE_OK) rc = curl_easy_setopt(impl.handle, CURLOPT_HTTPGET, 1L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(impl.handle, CURLOPT_HEADERDATA, &hop);
    if (rc == CURLE_OK) rc = curl_easy_setopt(impl.handle, CURLOPT_WRITEDATA, &hop);
    if (rc == CURLE_OK) rc = curl_easy_perform(impl.handle);

    if (hop.kind == HopKind::kFinal) {
      Response response;
      response.status = hop.status;
      response.address = url;
      if (hop.receiver_error) {
        response.body_error = std::move(hop.receiver_error);
        response.receiver_failed = true;
      } else if (rc != CURLE_OK) {
        response.body_error = Error(impl.Cause(rc, url));
        response.stalled = rc == CURLE_OPERATION_TIMEDOUT;
      }
      return response;
    }
    if (hop.kind == HopKind::kPending) {
      return Fail(Describe(url, rc != CURLE_OK ? impl.Cause(rc, url) : "no response"));
    }
    // A redirect. Its body, complete or not, does not matter, unless it was
    // too long to be read.
    if (hop.receiver_error) return Fail(Describe(url, hop.receiver_error->message()));
    if (redirects == sys::kMaxRedirects) {
      return Fail(
          Describe(url, "stopped after " + std::to_string(sys::kMaxRedirects) + " redirects"));
    }
    char* target = nullptr;
    if (curl_easy_getinfo(impl.handle, CURLINFO_REDIRECT_URL, &target) != CURLE_OK ||
        target == nullptr) {
      return Fail(Describe(url, "failed to follow the redirect: unusable Location header"));
    }
    url = target;
  }
}

Result<std::string> HttpClient::GetText(const std::string& address, size_t limit) {
  TextReceiver receiver(limit, "response body exceeds " + std::to_string(limit >> 20) + " MiB");
  Result<Response> response = Get(address, receiver);
  if (!response) return Fail(response.error());
  if (response->receiver_failed || response->stalled) {
    return Fail(Describe(response->address, response->body_error->message()));
  }
  return std::move(receiver.text());
}

}  // namespace tarnwick::selfupdate
