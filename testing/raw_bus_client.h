// RawBusClient: a bus client written on the socket itself, for messages no
// bus library makes (a method call whose message carries descriptors that
// none of its arguments names) and for a caller that never reads its answers.
#ifndef TESTING_RAW_BUS_CLIENT_H_
#define TESTING_RAW_BUS_CLIENT_H_

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

class RawBusClient {
 public:
  // Connects to a unix-socket bus address ("unix:path=..." or
  // "unix:abstract=..."), authenticates with descriptor passing agreed and
  // says Hello. Replies are never read.
  explicit RawBusClient(const std::string& address) {
    sockaddr_un socket_address{};
    socket_address.sun_family = AF_UNIX;
    socklen_t length = 0;
    if (!PlaceAddress(address, &socket_address, &length)) return;
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&socket_address), length) != 0) {
      Close();
      return;
    }
    std::string uid = std::to_string(getuid()), hex;
    for (char c : uid) hex += "3" + std::string(1, c);
    if (!Say(std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n") || !Heard("OK") ||
        !Say("NEGOTIATE_UNIX_FD\r\n") || !Heard("AGREE_UNIX_FD") || !Say("BEGIN\r\n") ||
        !Send(Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", "", {}, 0), {}) ||
        !SkipMessage()) {
      Close();
    }
  }
  ~RawBusClient() { Close(); }
  RawBusClient(const RawBusClient&) = delete;
  RawBusClient& operator=(const RawBusClient&) = delete;

  explicit operator bool() const { return fd_ >= 0; }

  // Sends a call whose arguments are `texts`.
  bool CallWithTexts(const std::string& destination, const std::string& path, const std::string& interface,
                     const std::string& member, const std::vector<std::string>& texts) {
    Marshal body;
    for (const std::string& text : texts) body.String(text);
    return Send(Call(destination, path, interface, member, std::string(texts.size(), 's'), body.bytes, 0), {});
  }

  // A send that cannot finish within `timeout` fails, and the client is of
  // no more use: part of a message may have gone.
  bool SetSendTimeout(std::chrono::milliseconds timeout) {
    timeval limit{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    return setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) == 0;
  }

  // Sends a call of signature "siay" with `text`, `number` and `bytes`, and
  // `descriptors` (may be none) beside it in the same message.
  bool CallWithDescriptors(const std::string& destination, const std::string& path, const std::string& interface,
                           const std::string& member, const std::string& text, int32_t number,
                           std::string_view bytes, const std::vector<int>& descriptors) {
    Marshal body;
    body.String(text);
    body.Align(4);
    body.Put(&number, 4);
    body.Align(4);
    uint32_t size = static_cast<uint32_t>(bytes.size());
    body.Put(&size, 4);
    body.Put(bytes.data(), bytes.size());
    return Send(Call(destination, path, interface, member, "siay", body.bytes,
                     static_cast<uint32_t>(descriptors.size())),
                descriptors);
  }

  // Sends a call of signature "s" with `text`, flagged as wanting no reply.
  bool CallWithoutReply(const std::string& destination, const std::string& path, const std::string& interface,
                        const std::string& member, const std::string& text) {
    Marshal body;
    body.String(text);
    return Send(Call(destination, path, interface, member, "s", body.bytes, 0, kNoReplyExpected), {});
  }

 private:
  // Little-endian marshalling, aligned from the start of the message.
  struct Marshal {
    std::string bytes;
    void Align(size_t to) { bytes.resize((bytes.size() + to - 1) / to * to, '\0'); }
    void Put(const void* data, size_t size) { bytes.append(static_cast<const char*>(data), size); }
    void String(std::string_view text) {
      Align(4);
      uint32_t size = static_cast<uint32_t>(text.size());
      Put(&size, 4);
      Put(text.data(), text.size());
      bytes += '\0';
    }
    void Field(uint8_t code, char type, std::string_view text) {
      Align(8);
      Put(&code, 1);
      char signature[3] = {1, type, 0};
      Put(signature, 3);
      if (type == 'g') {
        uint8_t size = static_cast<uint8_t>(text.size());
        Put(&size, 1);
        Put(text.data(), text.size());
        bytes += '\0';
      } else {
        String(text);
      }
    }
  };

  static constexpr char kNoReplyExpected = 1;

  std::string Call(const std::string& destination, const std::string& path, const std::string& interface,
                   const std::string& member, const std::string& signature, const std::string& body,
                   uint32_t descriptors, char flags = 0) {
    Marshal header;
    header.bytes = {'l', 1, flags, 1};
    uint32_t body_size = static_cast<uint32_t>(body.size()), serial = ++serial_, fields = 0;
    header.Put(&body_size, 4);
    header.Put(&serial, 4);
    header.Put(&fields, 4);
    header.Field(1, 'o', path);
    header.Field(2, 's', interface);
    header.Field(3, 's', member);
    header.Field(6, 's', destination);
    if (!signature.empty()) header.Field(8, 'g', signature);
    if (descriptors != 0) {
      header.Align(8);
      uint8_t code = 9;
      header.Put(&code, 1);
      header.Put("\1u\0", 3);
      header.Put(&descriptors, 4);
    }
    fields = static_cast<uint32_t>(header.bytes.size() - 16);
    std::memcpy(&header.bytes[12], &fields, 4);
    header.Align(8);
    return header.bytes + body;
  }

  bool Send(const std::string& message, const std::vector<int>& descriptors) {
    iovec part{const_cast<char*>(message.data()), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * descriptors.size()));
    if (!descriptors.empty()) {
      header.msg_control = control.data();
      header.msg_controllen = control.size();
      cmsghdr* rights = CMSG_FIRSTHDR(&header);
      rights->cmsg_level = SOL_SOCKET;
      rights->cmsg_type = SCM_RIGHTS;
      rights->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
      std::memcpy(CMSG_DATA(rights), descriptors.data(), sizeof(int) * descriptors.size());
    }
    return sendmsg(fd_, &header, MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
  }

  static bool PlaceAddress(const std::string& address, sockaddr_un* socket_address, socklen_t* length) {
    std::string path;
    bool abstract = false;
    for (size_t at = address.find(':') + 1; at != 0 && at < address.size();) {
      size_t end = address.find(',', at);
      std::string pair = address.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (pair.starts_with("path=")) path = pair.substr(5);
      if (pair.starts_with("abstract=")) path = pair.substr(9), abstract = true;
      at = end == std::string::npos ? address.size() : end + 1;
    }
    if (path.empty() || path.size() + 1 > sizeof(socket_address->sun_path)) return false;
    std::memcpy(socket_address->sun_path + (abstract ? 1 : 0), path.data(), path.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
    return true;
  }

  // Reads one message and lets it go: the answer to Hello, before which the
  // bus may still read the connection as text, dropping descriptors.
  bool SkipMessage() {
    char fixed[16];
    if (!ReadAll(fixed, sizeof(fixed))) return false;
    uint32_t body = 0, fields = 0;
    std::memcpy(&body, fixed + 4, 4);
    std::memcpy(&fields, fixed + 12, 4);
    std::string rest((fields + 7) / 8 * 8 + body, '\0');
    return ReadAll(rest.data(), rest.size());
  }
  bool ReadAll(char* into, size_t size) {
    for (size_t at = 0; at < size;) {
      ssize_t got = read(fd_, into + at, size - at);
      if (got <= 0) return false;
      at += static_cast<size_t>(got);
    }
    return true;
  }
  bool Say(const std::string& line) { return write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size()); }
  bool Heard(const char* start) {
    std::string line;
    char c = 0;
    while (read(fd_, &c, 1) == 1 && c != '\n') line += c;
    return line.starts_with(start);
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  uint32_t serial_ = 0;
};

#endif  // TESTING_RAW_BUS_CLIENT_H_
