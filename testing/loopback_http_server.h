// LoopbackHttpServer: a one-thread HTTP server on 127.0.0.1 for tests, which
// answers every request with one fixed reply or, without one, never answers.
#ifndef TESTING_LOOPBACK_HTTP_SERVER_H_
#define TESTING_LOOPBACK_HTTP_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Listens on a loopback port and serves one connection at a time from a background thread, which
// runs from construction until the destructor joins it. Each accepted socket stays open until
// destruction, whether it was answered or left hanging. The caller's thread and the server thread
// share the stop flag, which is atomic, and the last request line, which is guarded by the mutex.
class LoopbackHttpServer {
 public:
  // A reply of `status` with `body`; std::nullopt accepts and stays silent.
  explicit LoopbackHttpServer(std::optional<std::string> body, int status = 200)
      : reply_(body ? Reply(status, *body) : std::optional<std::string>()) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 8);
    // The port was left at 0, so the kernel picked a free one at bind; it is read back here for
    // Url, before the thread starts.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackHttpServer() {
    stop_.store(true);
    // Joining comes before the closes because Serve still uses the listener and appends to
    // clients_ without a lock.
    thread_.join();
    for (int fd : clients_) close(fd);
    close(listener_);
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The request line of the last request read ("GET /path HTTP/1.1").
  std::string LastRequestLine() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return last_request_line_;
  }

 private:
  static std::string Reply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: text/xml\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
  }

  void Serve() {
    while (!stop_.load()) {
      pollfd ready{listener_, POLLIN, 0};
      // The 20 ms limit lets an idle loop see stop_ soon after it is set.
      if (poll(&ready, 1, 20) <= 0) continue;
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      clients_.push_back(client);
      if (!reply_) continue;  // hold the connection open, unanswered
      std::string request;
      char buffer[4096];
      // Searches all the text so far, since the blank line ending the headers may be split across
      // two reads. A request body is not waited for.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = read(client, buffer, sizeof(buffer));
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      {
        std::lock_guard<std::mutex> hold(mutex_);
        last_request_line_ = request.substr(0, request.find("\r\n"));
      }
      const std::string& reply = *reply_;
      for (size_t sent = 0; sent < reply.size();) {
        ssize_t wrote = write(client, reply.data() + sent, reply.size() - sent);
        if (wrote <= 0) break;
        sent += static_cast<size_t>(wrote);
      }
      // Signals the end of the reply while the descriptor stays open for the destructor to close.
      shutdown(client, SHUT_WR);
    }
  }

  const std::optional<std::string> reply_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> clients_;
  mutable std::mutex mutex_;
  std::string last_request_line_;
  std::thread thread_;
};

#endif  // TESTING_LOOPBACK_HTTP_SERVER_H_
