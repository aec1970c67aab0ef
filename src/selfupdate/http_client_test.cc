#include "selfupdate/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "selfupdate/test_util.h"
#include "sys/unique_fd.h"

namespace tarnwick::selfupdate {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A key and a self-signed certificate for 127.0.0.1, the certificate also
// written to a file that the client trusts.
class TestCertificate {
 public:
  explicit TestCertificate(const std::string& pem_path) : pem_path_(pem_path) {
    key_.reset(EVP_EC_gen("P-256"));
    cert_.reset(X509_new());
    X509* x = cert_.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key_.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(x, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(x, key_.get(), EVP_sha256());
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(pem_path.c_str(), "w"), &BIO_free);
    EXPECT_TRUE(out && PEM_write_bio_X509(out.get(), x) == 1) << pem_path;
  }

  EVP_PKEY* key() const { return key_.get(); }
  X509* cert() const { return cert_.get(); }
  const std::string& pem_path() const { return pem_path_; }

 private:
  std::string pem_path_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert_{nullptr, &X509_free};
};

// An HTTPS server on a loopback port that misbehaves in one way. Every
// connection it accepts stays open until the server goes, so a stall lasts as
// long as the client waits.
class MisbehavingServer {
 public:
  enum class Mode {
    kNoHandshake,  // accepts the connection, never answers the TLS hello
    kNoAnswer,     // reads the request, never answers it
    kBodyStops,    // announces a body and stops after its first bytes
    kLateAnswer,   // answers in full after a pause of one second
  };
  static constexpr std::string_view kFirstBytes = "0123456789";
  static constexpr std::string_view kLateBody = "late but whole";

  MisbehavingServer(Mode mode, const TestCertificate& certificate) : mode_(mode) {
    context_.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(context_.get(), certificate.cert());
    SSL_CTX_use_PrivateKey(context_.get(), certificate.key());
    listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool listening =
        bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        listen(listener_.get(), 8) == 0 &&
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
    EXPECT_TRUE(listening) << "cannot listen on a loopback port";
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  // The server's clients must be gone first: a request being read would hold
  // the server's thread.
  ~MisbehavingServer() {
    stopping_ = true;
    shutdown(listener_.get(), SHUT_RDWR);  // wakes accept
    thread_.join();
  }

  std::string Url(const std::string& path = "/file") const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  struct Connection {
    sys::UniqueFd fd;
    std::unique_ptr<SSL, decltype(&SSL_free)> tls{nullptr, &SSL_free};
  };

  void Serve() {
    while (!stopping_) {
      sys::UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd) return;
      ++accepted_;
      Connection& connection = connections_.emplace_back();
      connection.fd = std::move(fd);
      if (mode_ == Mode::kNoHandshake) continue;
      connection.tls.reset(SSL_new(context_.get()));
      SSL* tls = connection.tls.get();
      SSL_set_fd(tls, connection.fd.get());
      if (SSL_accept(tls) != 1 || !ReadRequest(tls)) continue;
      if (mode_ == Mode::kBodyStops) {
        Send(tls, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(kFirstBytes));
      } else if (mode_ == Mode::kLateAnswer) {
        std::this_thread::sleep_for(seconds(1));
        Send(tls, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLateBody.size()) +
                      "\r\n\r\n" + std::string(kLateBody));
      }
    }
  }

  // Reads up to the end of the request's head.
  static bool ReadRequest(SSL* tls) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(tls, buffer, sizeof buffer);
      if (n <= 0) return false;
      head.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  static void Send(SSL* tls, const std::string& data) {
    SSL_write(tls, data.data(), static_cast<int>(data.size()));
  }

  Mode mode_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{nullptr, &SSL_CTX_free};
  sys::UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> accepted_ = 0;
  std::vector<Connection> connections_;  // the server thread's
  std::thread thread_;
};

// Keeps every piece of a body.
class Collector : public BodyReceiver {
 public:
  Result<void> Write(std::string_view piece) override {
    body.append(piece);
    return {};
  }
  std::string body;
};

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() : certificate_(dir_.Path("cert.pem")) {}

  // A client that trusts the test certificate, uses no proxy, and has limits
  // small enough for a test: the low-speed window is by default libcurl's
  // smallest, one second. Limits that a test does not mean to reach are far
  // above what a loaded machine needs.
  std::unique_ptr<HttpClient> Client(milliseconds handshake_timeout = seconds(5),
                                     seconds low_speed_time = seconds(1)) {
    HttpClientOptions options;
    options.connect_timeout = seconds(5);
    options.handshake_timeout = handshake_timeout;
    options.low_speed_bytes = 1000;
    options.low_speed_time = low_speed_time;
    options.ca_file = certificate_.pem_path();
    Result<std::unique_ptr<HttpClient>> client = HttpClient::Create(options);
    EXPECT_TRUE(client) << client.error().message();
    return client ? std::move(*client) : nullptr;
  }

  static constexpr char kTooSlow[] =
      "Operation too slow. Less than 1000 bytes/sec transferred the last 1 seconds";

  TempDir dir_;
  TestCertificate certificate_;
};

// A peer that stalls ends the request with the limit's cause, wherever it
// stalls; the addresses in the messages are the requests' own.
TEST_F(HttpClientTest, AStalledPeerIsGivenUp) {
  using Mode = MisbehavingServer::Mode;
  struct Case {
    Mode mode;
    milliseconds handshake_timeout;
    std::string cause;
  } cases[] = {
      {Mode::kNoHandshake, milliseconds(50), "TLS handshake timeout"},
      {Mode::kNoAnswer, seconds(5), kTooSlow},
      {Mode::kBodyStops, seconds(5), kTooSlow},
  };
  for (const Case& c : cases) {
    MisbehavingServer server(c.mode, certificate_);
    std::unique_ptr<HttpClient> client = Client(c.handshake_timeout);
    ASSERT_TRUE(client);
    Result<std::string> text = client->GetText(server.Url());
    ASSERT_FALSE(text) << static_cast<int>(c.mode);
    EXPECT_EQ(text.error().message(), "Get \"" + server.Url() + "\": " + c.cause);
  }
}

// Get hands over what arrived before the stall and says that the peer stalled,
// so a download can tell it from a body cut short.
TEST_F(HttpClientTest, ABodyThatStopsIsMarkedStalled) {
  MisbehavingServer server(MisbehavingServer::Mode::kBodyStops, certificate_);
  std::unique_ptr<HttpClient> client = Client();
  ASSERT_TRUE(client);
  Collector collector;
  Result<Response> response = client->Get(server.Url(), collector);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(collector.body, MisbehavingServer::kFirstBytes);
  ASSERT_TRUE(response->body_error);
  EXPECT_EQ(response->body_error->message(), kTooSlow);
  EXPECT_TRUE(response->stalled);
  EXPECT_FALSE(response->receiver_failed);
}

// A pause shorter than the low-speed window, and longer than the handshake's
// limit once the handshake is done, is waited for.
TEST_F(HttpClientTest, APauseWithinTheLimitsIsWaitedFor) {
  MisbehavingServer server(MisbehavingServer::Mode::kLateAnswer, certificate_);
  std::unique_ptr<HttpClient> client = Client(milliseconds(500), seconds(5));
  ASSERT_TRUE(client);
  Result<std::string> text = client->GetText(server.Url());
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, MisbehavingServer::kLateBody);
}

// Only HTTPS is spoken: any other scheme fails before a connection is made.
TEST_F(HttpClientTest, OnlyHttpsIsRequested) {
  MisbehavingServer server(MisbehavingServer::Mode::kNoAnswer, certificate_);
  std::unique_ptr<HttpClient> client = Client();
  ASSERT_TRUE(client);
  std::string port = std::to_string(server.port());
  struct Case {
    std::string address;
    std::string scheme;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/file", "http"},
      {"HTTP://127.0.0.1:" + port + "/file", "http"},
      {"ftp://127.0.0.1:" + port + "/file", "ftp"},
      {"file:///etc/passwd", "file"},
  };
  for (const Case& c : cases) {
    Result<std::string> text = client->GetText(c.address);
    ASSERT_FALSE(text) << c.address;
    EXPECT_EQ(text.error().message(), "Get \"" + c.address + "\": protocol \"" + c.scheme +
                                          "\" disabled: only https is allowed");
  }
  EXPECT_EQ(server.accepted(), 0);
}

}  // namespace
}  // namespace tarnwick::selfupdate
