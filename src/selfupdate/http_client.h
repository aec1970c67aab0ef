// The HTTPS client of the update command, on libcurl with OpenSSL, both linked
// in. Other commands do not pay for them: nothing of either runs before the first
// client is made.
//
// Behaviour the update relies on:
//   - GET only, no header of our own beyond the client's identification;
//   - every request, the first and each redirect's, is HTTPS: any other scheme
//     fails with `protocol "<scheme>" disabled: only https is allowed` before a
//     byte is sent (a proxy may itself be reached over plain HTTP, as curl allows;
//     the request still goes through it in a TLS tunnel);
//   - redirects (301, 302, 303, 307, 308 with a Location) followed to any host;
//     the response to the request after the tenth redirect must not be another
//     redirect, or the request fails with "stopped after 10 redirects"; a
//     redirect's body is dropped, and one longer than sys::kMaxRedirectBody fails
//     the request with "redirect body exceeds 64 KiB";
//   - the proxy comes from HTTPS_PROXY or https_proxy, with the exceptions of
//     NO_PROXY or no_proxy (the upper-case name wins when both are set);
//   - the server certificate is always verified, against the trust store that
//     FindTrustStore (selfupdate/trust_store.h) finds: the file and directory
//     named by SSL_CERT_FILE and SSL_CERT_DIR when set (each replaces only its own
//     default, as in OpenSSL), else the system's bundle file and certificate
//     directory; with none of them the client cannot be made;
//   - a connection attempt gives up after 30 seconds, a TLS handshake after 10,
//     and a transfer (waiting for the response, or its body) once fewer than
//     1024 bytes a second arrived over the last 60 seconds; nothing else has a
//     limit, so each request of a redirect chain gives up on a stalled peer
//     within 90 seconds (these are HttpClientOptions' defaults);
//   - the response status is never judged: every response is a response.
#ifndef TARNWICK_SELFUPDATE_HTTP_CLIENT_H_
#define TARNWICK_SELFUPDATE_HTTP_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sys/error.h"
#include "sys/limits.h"

namespace tarnwick::selfupdate {

// Takes the body of the final response as it arrives.
class BodyReceiver {
 public:
  virtual ~BodyReceiver() = default;
  // Called once, when the final response's headers are in and before any body
  // byte (also for an empty body). An error stops the transfer.
  virtual Result<void> Begin() { return {}; }
  // Called with each piece of the body, in order. An error stops the transfer.
  virtual Result<void> Write(std::string_view piece) = 0;
};

// Collects the body in memory, refusing a piece that would take it past `limit`
// bytes with the error `too_large`.
class TextReceiver : public BodyReceiver {
 public:
  TextReceiver(size_t limit, std::string too_large)
      : limit_(limit), too_large_(std::move(too_large)) {}
  Result<void> Write(std::string_view piece) override;
  std::string& text() { return text_; }

 private:
  size_t limit_;
  std::string too_large_;
  std::string text_;
};

// A response that arrived. The body has been handed to the receiver as far as it
// could be read.
struct Response {
  int status = 0;
  std::string address;  // where it came from, after redirects
  // Set when the body stopped short: the receiver refused a piece (its own error,
  // unchanged) or reading failed (the transfer's cause).
  std::optional<Error> body_error;
  // True when body_error is the receiver's.
  bool receiver_failed = false;
  // True when body_error is the low-speed limit's: the peer stalled.
  bool stalled = false;
};

// What a client is made with. The defaults are the update's; tests make clients
// with tiny limits and their own trust and proxy settings.
struct HttpClientOptions {
  // The connection, through the proxy's tunnel when there is one, TLS included.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // The TLS handshake alone.
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(10);
  // Once connected, a request fails when fewer than `low_speed_bytes` a second
  // arrived, on average, over `low_speed_time` (whole seconds, libcurl's unit).
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time = std::chrono::seconds(60);
  // Proxy address and its exceptions; empty: none.
  std::string proxy;
  std::string no_proxy;
  // Trust anchors in place of the system's, each replacing its own kind; empty:
  // the system's (FindTrustStore).
  std::string ca_file;
  std::string ca_dir;

  // The defaults with the proxy from HTTPS_PROXY or https_proxy and its
  // exceptions from NO_PROXY or no_proxy (the upper-case name wins when both are
  // set), and the trust anchors from SSL_CERT_FILE and SSL_CERT_DIR.
  static HttpClientOptions FromEnvironment();
};

class HttpClient {
 public:
  // A client of its own. Fails when no trust store is found (FindTrustStore's
  // text) or libcurl cannot be set up.
  static Result<std::unique_ptr<HttpClient>> Create(const HttpClientOptions& options);

  // The process's one client, made at first use with
  // HttpClientOptions::FromEnvironment() and kept until the process ends. Fails
  // as Create does; later calls fail the same way.
  static Result<HttpClient*> ForProcess();
  // ForProcess for a request to `address`: the failure is worded as the
  // request's own, `Get "<address>": <cause>`.
  static Result<HttpClient*> ForRequest(const std::string& address);

  // Sends a GET for `address` and streams the final response's body into
  // `receiver`. Fails with `Get "<address>": <cause>` when no final response
  // arrived (name resolution, connection, proxy, TLS, a time limit, too many
  // redirects, a scheme other than https), where <address> is the address of the
  // request that failed; both have their non-printable characters escaped.
  Result<Response> Get(const std::string& address, BodyReceiver& receiver);

  // Reads the whole body of a GET into memory. Transport failures as in Get; a
  // body cut short gives what arrived, without an error, unless the peer stalled,
  // which fails as a transport failure does; a body longer than `limit` bytes
  // fails with `Get "<address>": response body exceeds <n> MiB`.
  Result<std::string> GetText(const std::string& address, size_t limit = kTextLimit);

  static constexpr size_t kTextLimit = sys::kMaxTextBody;

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_HTTP_CLIENT_H_
