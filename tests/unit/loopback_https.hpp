/*
 * Creates key material with command-line tools on first use, then serves prepared answers from one
 * background thread. A test fills the answer table with route(), gives url() to the code under
 * test, and afterwards reads requests() and failed_handshakes(). For each connection the thread
 * does the TLS handshake if there is a certificate, reads the request head, looks up the path and
 * writes the reply as raw bytes. The answer table, request log and stop flag are shared between
 * threads under one mutex. Connections are handled one after another, so a slow reply holds up the
 * next client.
 */
#pragma once

// Test fixtures for the updater: a certificate authority, a server certificate and minisign keys
// made at test time with openssl and minisign, and a real HTTPS server on the loopback interface
// that answers each request with bytes the test writes by hand (so it can also lie about sizes or
// send them slowly). The same server without TLS stands for a plain-http site.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qev::testing {

// A file that cannot be opened reads as an empty string, with no error reported.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string base64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// Runs a shell command line built only from paths the test made; fails the test on a non-zero end.
inline void run_tool(const std::string& command) {
  // With input from /dev/null, a tool that asks a question meets end of file instead of waiting at
  // the terminal.
  const std::string quiet = command + " </dev/null >/dev/null 2>&1";
  // A failed assertion returns from run_tool only; the caller carries on with the test already
  // marked as failed.
  ASSERT_EQ(std::system(quiet.c_str()), 0) << command;
}

// A folder of key material, made once per test program.
struct TestKeys {
  std::filesystem::path dir;
  std::filesystem::path ca_file, other_ca_file, server_cert, server_key;
  std::filesystem::path minisign_secret, other_minisign_secret;
  std::string pubkey_base64;  // as a build carries it: Base64 of the public-key file

  // The keys are made on the first call, which C++ runs once even if threads race, and the folder
  // is removed when the program exits normally.
  static const TestKeys& get() {
    static const TestKeys keys;
    return keys;
  }
  ~TestKeys() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  TestKeys(const TestKeys&) = delete;
  TestKeys& operator=(const TestKeys&) = delete;

  // Base64 of the signature file that minisign writes for `content`, with `comment` as its trusted
  // comment (none given: minisign's own, which names no version).
  std::string sign(std::string_view content, bool legacy = false, bool other_key = false,
                   std::optional<std::string> comment = "qev-calendar 0.2.2") const {
    // The counter gives each call its own file name, so signatures made at the same time do not
    // overwrite each other.
    static std::atomic<int> counter{0};
    const auto file = dir / ("signed-" + std::to_string(counter++));
    write_file(file, content);
    // The trusted comment goes to the shell inside single quotes, so it must not contain a single
    // quote itself.
    run_tool("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
             (other_key ? other_minisign_secret : minisign_secret).string() + " -m " + file.string() + " -x " +
             file.string() + ".minisig" + (comment ? " -t '" + *comment + "'" : std::string()));
    return base64(read_file(file.string() + ".minisig"));
  }

 private:
  // The order matters: the authority must exist before it can sign the server certificate. Only
  // ca_file signs it, so a client that trusts just other_ca_file has no valid chain to this
  // server.
  TestKeys() {
    TestKeys& keys = *this;
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/qev-updater-keys-XXXXXX";
    keys.dir = ::mkdtemp(pattern);
    const auto at = [&](const char* name) { return keys.dir / name; };
    keys.ca_file = at("ca.pem");
    keys.other_ca_file = at("other-ca.pem");
    keys.server_cert = at("server.pem");
    keys.server_key = at("server.key");
    // -nodes leaves the private keys unencrypted, so neither openssl nor the server needs a
    // passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // Both authorities get the same subject name and differ in their keys, so the name alone
    // cannot tell them apart.
    for (const auto& [cert, key] : {std::pair{keys.ca_file, at("ca.key")}, std::pair{keys.other_ca_file, at("o.key")}})
      run_tool("openssl req -x509" + ec + " -days 2 -subj '/CN=QEV test CA' -addext basicConstraints=critical,CA:TRUE" +
               " -addext keyUsage=critical,keyCertSign,cRLSign -keyout " + key.string() + " -out " + cert.string());
    write_file(at("server.ext"),
               "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    run_tool("openssl req" + ec + " -subj /CN=localhost -keyout " + keys.server_key.string() + " -out " +
             at("server.csr").string());
    run_tool("openssl x509 -req -days 2 -in " + at("server.csr").string() + " -CA " + keys.ca_file.string() +
             " -CAkey " + at("ca.key").string() + " -CAcreateserial -extfile " + at("server.ext").string() + " -out " +
             keys.server_cert.string());
    keys.minisign_secret = at("release.key");
    keys.other_minisign_secret = at("other.key");
    // -W makes a secret key without a password, which lets sign() run unattended.
    run_tool("minisign -G -W -f -p " + at("release.pub").string() + " -s " + keys.minisign_secret.string());
    run_tool("minisign -G -W -f -p " + at("other.pub").string() + " -s " + keys.other_minisign_secret.string());
    // This is the partner of minisign_secret; a signature made with other_key set does not verify
    // against it.
    keys.pubkey_base64 = base64(read_file(at("release.pub")));
  }
};

// One hand-written HTTP response.
struct RawResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Used only for unchunked replies with a status other than 204.
  std::optional<std::size_t> announced;  // Content-Length to state, when it differs from the body
  bool chunked = false;                  // send the body in chunked transfer coding, in 3 pieces
  // Send the body one byte at a time with this pause before each, as a stalling server would.
  std::optional<std::chrono::milliseconds> trickle;

  static RawResponse json(std::string text) {
    RawResponse response;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = std::move(text);
    return response;
  }
  static RawResponse status_only(int status, std::string reason) {
    RawResponse response;
    response.status = status;
    response.reason = std::move(reason);
    return response;
  }

  static RawResponse redirect(std::string location, int status = 302) {
    RawResponse response = status_only(status, "Found");
    response.headers = {{"Location", std::move(location)}};
    return response;
  }

  // The status line and the headers; the whole answer when `with_body`.
  std::string bytes(bool with_body = true) const {
    std::ostringstream out;
    out << "HTTP/1.1 " << status << ' ' << reason << "\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) out << name << ": " << value << "\r\n";
    if (chunked) {
      out << "Transfer-Encoding: chunked\r\n\r\n";
      // Adding one keeps the step above zero and the pieces at three or fewer: 10 bytes go as 4, 4
      // and 2, while 3 bytes go as 2 and 1. An empty body sends just the closing zero chunk.
      const std::size_t third = body.size() / 3 + 1;
      for (std::size_t at = 0; at < body.size(); at += third) {
        const auto piece = body.substr(at, third);
        // Chunk sizes are hexadecimal on the wire: 26 bytes are announced as 1a.
        out << std::hex << piece.size() << std::dec << "\r\n" << piece << "\r\n";
      }
      out << "0\r\n\r\n";
    } else {
      // A 204 reply must not carry Content-Length. Announcing 1000 for a 10-byte body makes the
      // client see the connection close 990 bytes early.
      if (status != 204) out << "Content-Length: " << announced.value_or(body.size()) << "\r\n";
      out << "\r\n";
      if (with_body) out << body;
    }
    return out.str();
  }
};

class LoopbackHttpsServer {
 public:
  struct Request {
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
  };

  enum class Transport { https, plain_http };

  explicit LoopbackHttpsServer(Transport transport = Transport::https) {
    GError* error = nullptr;
    if (transport == Transport::https) {
      // The first HTTPS server in a program also pays for making the keys; a plain-http one never
      // needs them.
      const auto& keys = TestKeys::get();
      certificate_ = g_tls_certificate_new_from_files(keys.server_cert.c_str(), keys.server_key.c_str(), &error);
      if (!certificate_) ADD_FAILURE() << error->message;
    }
    listener_ = g_socket_listener_new();
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system pick a free port, which is read back from the bound address below.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    if (!g_socket_listener_add_address(listener_, address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &bound,
                                       &error))
      ADD_FAILURE() << error->message;
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(address);
    g_object_unref(loopback);
    cancel_ = g_cancellable_new();
    // Started last, because serve() uses the listener, the certificate and the cancellable without
    // a lock.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttpsServer() {
    {
      // Setting the flag under the mutex means the trickle wait in answer() cannot check it, miss
      // the notification and then sleep its full pause.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    // Ends a pending accept, handshake, read or write, so that the join does not wait for a
    // client.
    g_cancellable_cancel(cancel_);
    // The thread must be finished before the objects it uses are released below.
    thread_.join();
    g_socket_listener_close(listener_);
    g_object_unref(listener_);
    g_object_unref(cancel_);
    if (certificate_) g_object_unref(certificate_);
  }
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  std::string url(const std::string& path) const {
    // The host name matches the DNS entry in the server certificate. A null certificate_ marks the
    // plain-http mode here and in answer().
    return (certificate_ ? "https://localhost:" : "http://localhost:") + std::to_string(port_) + path;
  }

  // May be called while the server runs; a second call for the same path replaces the answer for
  // later requests.
  void route(const std::string& path, RawResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
  }
  // Returns a copy, so the caller can walk it while the server thread adds more.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // These connections end before a request is read, so they do not appear in requests().
  int failed_handshakes() const { return failed_handshakes_.load(); }

 private:
  void serve() {
    for (;;) {
      GSocketConnection* connection = g_socket_listener_accept(listener_, nullptr, cancel_, nullptr);
      if (!connection) return;  // cancelled
      answer(connection);
      g_object_unref(connection);
    }
  }

  void answer(GSocketConnection* connection) {
    GError* error = nullptr;
    GIOStream* tls = nullptr;
    if (!certificate_) {
      // The extra reference lets both modes release `tls` in the same way at the end.
      tls = G_IO_STREAM(g_object_ref(connection));
    } else if (tls = g_tls_server_connection_new(G_IO_STREAM(connection), certificate_, &error);
               !tls || !g_tls_connection_handshake(G_TLS_CONNECTION(tls), cancel_, &error)) {
      // A handshake cut short by the destructor's cancel is counted here too.
      ++failed_handshakes_;
      g_clear_error(&error);
      if (tls) g_object_unref(tls);
      return;
    }
    GDataInputStream* input = g_data_input_stream_new(g_io_stream_get_input_stream(tls));
    g_data_input_stream_set_newline_type(input, G_DATA_STREAM_NEWLINE_TYPE_CR_LF);
    Request request;
    bool first = true;
    for (;;) {
      gsize length = 0;
      gchar* line = g_data_input_stream_read_line(input, &length, cancel_, nullptr);
      // The stream ended, failed or was cancelled; what was read so far is still recorded and
      // looked up, even if the path is empty.
      if (!line) break;
      std::string text(line, length);
      g_free(line);
      // The blank line closes the request head; a request body is not read.
      if (text.empty()) break;
      if (first) {
        first = false;
        const auto start = text.find(' ');
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so 2 characters from position 4 give
        // "/a". A query string stays part of the path and must be in the route too.
        request.path = text.substr(start + 1, text.find(' ', start + 1) - start - 1);
        continue;
      }
      const auto colon = text.find(':');
      if (colon == std::string::npos) continue;
      std::string name = text.substr(0, colon);
      // Header names ignore case, so tests look them up in lower case; a repeated header keeps its
      // last value.
      for (auto& c : name) c = static_cast<char>(g_ascii_tolower(c));
      request.headers[name] = std::string(g_strstrip(text.data() + colon + 1));
    }
    RawResponse response;
    {
      // The request is logged before the reply goes out, so a client that has its answer finds its
      // request in requests(). The response is copied so that sending does not hold the mutex.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      auto found = routes_.find(request.path);
      response = found == routes_.end() ? RawResponse::status_only(404, "Not Found") : found->second;
    }
    GOutputStream* output = g_io_stream_get_output_stream(tls);
    // With trickle set only the head goes out here, and the loop below sends the body.
    const std::string reply = response.bytes(!response.trickle);
    bool sent = g_output_stream_write_all(output, reply.data(), reply.size(), nullptr, cancel_, nullptr);
    for (std::size_t at = 0; response.trickle && sent && at < response.body.size(); ++at) {
      std::unique_lock lock(mutex_);
      // The wait gives up the mutex while it sleeps and ends early on shutdown. With a 50 ms
      // pause, a 10-byte body takes at least half a second.
      if (stop_.wait_for(lock, *response.trickle, [this] { return stopping_; })) break;
      lock.unlock();
      sent = g_output_stream_write_all(output, &response.body[at], 1, nullptr, cancel_, nullptr) &&
             g_output_stream_flush(output, cancel_, nullptr);
    }
    g_io_stream_close(tls, nullptr, nullptr);
    g_object_unref(input);
    g_object_unref(tls);
  }

  // Stays null for plain http.
  GTlsCertificate* certificate_ = nullptr;
  GSocketListener* listener_ = nullptr;
  GCancellable* cancel_ = nullptr;
  guint16 port_ = 0;
  std::thread thread_;
  // Guards routes_, requests_ and stopping_; mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, RawResponse> routes_;
  std::vector<Request> requests_;
  std::atomic<int> failed_handshakes_{0};
  bool stopping_ = false;  // guarded by mutex_
  std::condition_variable stop_;
};

}  // namespace qev::testing
