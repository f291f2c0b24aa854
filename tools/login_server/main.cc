// A login server for trying the launcher out and for its tests. It listens on
// loopback only, speaks the launcher's framing (a base-128 length field, then
// the body) and prints the port it listens on as the first line of stdout.
//
//   login_server [--port N] [--mode MODE] [--profile TEXT] [--count N] [--rate N] [--size N]
//
// Modes:
//   demo        waits for the first message (the login: a user name, or JSON
//               with "user" and "password"), then sends the profile
//               {"name":"<user>","level":1} and two later messages; echoes
//               every further message (default). The password is never sent
//               back.
//   echo        sends the profile TEXT on connecting; echoes every message
//   burst       sends the profile and N messages in one write on connecting;
//               with --size S each message's text is S bytes of 'm'
//   flood       sends the profile, then messages "message 1", "message 2", ...
//               (type: the number's low byte) without end: --rate N a second,
//               or with --rate 0 (default) as fast as the client takes them
//   close-mid-frame, malformed, oversize, bad-length:
//               sends the profile, then half a frame and closes / the length
//               field 80 80 80 80 / a frame above 512 KiB / a message whose
//               text length is -1
//   reset       answers the first message with the profile and a connection
//               reset (not earlier: the reset would race the connect)
//   hang        accepts nothing: connects never complete
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

enum class Mode { kDemo, kEcho, kBurst, kFlood, kCloseMidFrame, kMalformed, kOversize, kBadLength, kReset, kHang };

struct Options {
  int port = 0;
  Mode mode = Mode::kDemo;
  std::string profile = "hello";
  int count = 100;
  int rate = 0;  // flood: messages a second, 0 as fast as they are taken
  int size = -1;  // burst: each text's size; -1 for "message N"
};

constexpr size_t kOversizeBody = 600 * 1024;

std::string LengthField(uint32_t n) {
  std::string out;
  do {
    out += char((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
    n >>= 7;
  } while (n);
  return out;
}

std::string Frame(const std::string& body) { return LengthField(uint32_t(body.size())) + body; }

std::string Text(const std::string& text) {
  const uint32_t t = uint32_t(text.size());
  return std::string{char(t), char(t >> 8), char(t >> 16), char(t >> 24)} + text;
}

std::string Profile(const std::string& text) { return Frame(Text(text)); }
std::string Message(int type, const std::string& text) { return Frame(char(type) + Text(text)); }

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// The user of a login text: the "user" string of a JSON object, else the
// whole text.
std::string UserName(const std::string& text) {
  const size_t key = text.find("\"user\"");
  if (text.empty() || text[0] != '{' || key == std::string::npos) return text;
  size_t i = text.find('"', text.find(':', key + 6));
  if (i == std::string::npos) return text;
  std::string name;
  for (++i; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    name += text[i];
  }
  return name;
}

struct Client {
  int fd;
  std::string in, out;
  size_t out_sent = 0;  // of `out`, dropped once it is half of it: a burst is not moved for every write
  bool logged_in = false;
  bool close_after_flush = false;
  bool reset_after_flush = false;
  size_t oversize_left = 0;  // body bytes of the oversize frame still to write
  bool flood = false;
  uint64_t flood_sent = 0;  // messages made so far
  int burst_next = 1, burst_last = 0;  // the burst's messages still to make (none where next > last)
  std::chrono::steady_clock::time_point flood_start = {};
};

class Server {
 public:
  explicit Server(const Options& options) : options_(options) {}

  bool Listen() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return Fail("socket");
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(options_.port));
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Fail("bind");
    if (listen(listener_, options_.mode == Mode::kHang ? 0 : 64) != 0) return Fail("listen");
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (options_.mode == Mode::kHang) FillAcceptQueue(address);
    return true;
  }

  int port() const { return port_; }

  void Run() {
    for (;;) {
      std::vector<pollfd> fds;
      if (options_.mode != Mode::kHang) fds.push_back({listener_, POLLIN, 0});
      bool paced = false;  // a flood waits for its next messages to fall due
      for (Client& c : clients_) {
        if (c.flood) Refill(c);
        paced = paced || (c.flood && c.out.empty());
        fds.push_back({c.fd, short(POLLIN | (Pending(c) ? POLLOUT : 0)), 0});
      }
      if (poll(fds.data(), fds.size(), paced ? 1 : -1) < 0 && errno != EINTR) return;
      size_t i = 0;
      if (options_.mode != Mode::kHang && (fds[i++].revents & POLLIN)) Accept();
      for (auto it = clients_.begin(); it != clients_.end() && i < fds.size(); ++i) {
        const short ready = fds[i].revents;
        bool alive = true;
        if (ready & (POLLIN | POLLHUP | POLLERR)) alive = Read(*it);
        if (alive && (ready & POLLOUT)) alive = Write(*it);
        if (alive) {
          ++it;
        } else {
          close(it->fd);
          it = clients_.erase(it);
        }
      }
    }
  }

 private:
  static bool Fail(const char* what) {
    std::fprintf(stderr, "login_server: %s: %s\n", what, std::strerror(errno));
    return false;
  }

  static bool Pending(const Client& c) {
    return !c.out.empty() || c.oversize_left || c.close_after_flush || c.reset_after_flush ||
           c.burst_next <= c.burst_last;
  }

  // The burst's next messages, up to about a MiB ahead of what was sent.
  void Queue(Client& c) {
    while (c.burst_next <= c.burst_last && c.out.size() - c.out_sent < (size_t(1) << 20)) {
      const int i = c.burst_next++;
      if (options_.size < 0) {
        c.out += Message(i % 256, "message " + std::to_string(i));
        continue;
      }
      // One frame made once; each message patches its type byte.
      if (burst_frame_.empty()) burst_frame_ = Message(0, std::string(size_t(options_.size), 'm'));
      const size_t type_at = c.out.size() + burst_frame_.size() - (1 + 4 + size_t(options_.size));
      c.out += burst_frame_;
      c.out[type_at] = char(i % 256);
    }
  }

  // Queues the flood's messages that are due, a few thousand at most.
  void Refill(Client& c) const {
    if (c.out.size() >= 65536) return;
    uint64_t due = c.flood_sent + 4096;
    if (options_.rate > 0) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.flood_start).count();
      due = std::min(due, uint64_t(seconds * options_.rate));
    }
    while (c.flood_sent < due) {
      ++c.flood_sent;
      c.out += Message(int(c.flood_sent % 256), "message " + std::to_string(c.flood_sent));
    }
  }

  // With a backlog of 0 one waiting connection fills the queue; the kernel
  // then drops further SYNs, so clients hang in connect.
  void FillAcceptQueue(const sockaddr_in& address) {
    for (int i = 0; i < 2; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 200);
      fillers_.push_back(fd);
    }
  }

  void Accept() {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    clients_.push_back({fd, {}, {}});
    Client& c = clients_.back();
    switch (options_.mode) {
      case Mode::kDemo: break;  // the profile answers the login
      case Mode::kEcho: c.out = Profile(options_.profile); break;
      case Mode::kBurst:
        // Made as it goes out (Queue), so that it is sent from memory the
        // cache still holds, as a server sends what it has just made.
        c.out = Profile(options_.profile);
        c.burst_next = 1;
        c.burst_last = options_.count;
        break;
      case Mode::kFlood:
        c.out = Profile(options_.profile);
        c.flood = true;
        c.flood_start = std::chrono::steady_clock::now();
        break;
      case Mode::kCloseMidFrame: {
        const std::string frame = Message(1, "this frame never ends");
        c.out = Profile(options_.profile) + frame.substr(0, frame.size() / 2);
        c.close_after_flush = true;
        break;
      }
      case Mode::kMalformed: c.out = Profile(options_.profile) + "\x80\x80\x80\x80" + Message(1, "lost"); break;
      case Mode::kOversize:  // the body follows as fast as the client takes it
        c.out = Profile(options_.profile) + LengthField(uint32_t(kOversizeBody));
        c.oversize_left = kOversizeBody;
        break;
      case Mode::kBadLength:
        c.out = Profile(options_.profile) + Frame(std::string("\x01\xff\xff\xff\xff", 5) + "text");
        break;
      case Mode::kReset: break;
      case Mode::kHang: break;
    }
    Write(c);
  }

  // False when the connection has ended.
  bool Read(Client& c) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
      if (n == 0) return false;
      if (n < 0) return errno == EAGAIN || errno == EINTR;
      c.in.append(buffer, size_t(n));
      if (!CutFrames(c)) return false;
    }
  }

  bool CutFrames(Client& c) {
    size_t pos = 0;
    for (;;) {
      uint32_t length = 0;
      size_t n = 0;
      while (true) {
        if (pos + n >= c.in.size()) goto incomplete;
        const uint8_t byte = uint8_t(c.in[pos + n]);
        length |= uint32_t(byte & 0x7F) << (7 * n);
        ++n;
        if (!(byte & 0x80)) break;
        if (n == 4) return false;  // malformed: hang up
      }
      if (c.in.size() - pos - n < length) goto incomplete;
      OnMessage(c, c.in.substr(pos + n, length));
      pos += n + length;
    }
  incomplete:
    c.in.erase(0, pos);
    return true;
  }

  void OnMessage(Client& c, const std::string& body) {
    if (body.size() < 5) return;  // not a login message
    const int type = uint8_t(body[0]);
    uint32_t t;
    std::memcpy(&t, body.data() + 1, 4);  // little-endian hosts only, like the launcher's peers
    const std::string text = body.substr(5, std::min<size_t>(t, body.size() - 5));
    if (options_.mode == Mode::kReset) {
      c.out += Profile(options_.profile);
      c.reset_after_flush = true;
    } else if (options_.mode == Mode::kDemo && !c.logged_in) {
      c.logged_in = true;
      const std::string user = UserName(text);
      c.out += Profile("{\"name\":" + JsonString(user) + ",\"level\":1}");
      c.out += Message(1, "Welcome, " + user + "!");
      c.out += Message(2, "{\"online\":" + std::to_string(clients_.size()) + "}");
    } else {
      c.out += Message(type, text);
    }
    Write(c);
  }

  bool Write(Client& c) {
    if (c.flood) Refill(c);
    Queue(c);
    while (!c.out.empty() || c.oversize_left) {
      if (c.out.empty()) {
        c.out.assign(std::min<size_t>(c.oversize_left, 65536), 'o');
        c.oversize_left -= c.out.size();
      }
      const ssize_t n = send(c.fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (c.out_sent * 2 >= c.out.size()) {
          c.out.erase(0, c.out_sent);
          c.out_sent = 0;
        }
        return errno == EAGAIN || errno == EINTR;
      }
      c.out_sent += size_t(n);
      if (c.out_sent == c.out.size()) {
        c.out.clear();
        c.out_sent = 0;
      }
      Queue(c);
    }
    if (c.reset_after_flush) {
      const linger abort_close{1, 0};
      setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
      return false;
    }
    return !c.close_after_flush;
  }

  Options options_;
  int listener_ = -1;
  int port_ = 0;
  std::list<Client> clients_;
  std::string burst_frame_;  // a burst's message of --size bytes, made once
  std::vector<int> fillers_;
};

bool ParseMode(const char* name, Mode* mode) {
  const struct {
    const char* name;
    Mode mode;
  } modes[] = {{"demo", Mode::kDemo},
               {"echo", Mode::kEcho},
               {"burst", Mode::kBurst},
               {"flood", Mode::kFlood},
               {"close-mid-frame", Mode::kCloseMidFrame},
               {"malformed", Mode::kMalformed},
               {"oversize", Mode::kOversize},
               {"bad-length", Mode::kBadLength},
               {"reset", Mode::kReset},
               {"hang", Mode::kHang}};
  for (const auto& m : modes)
    if (std::strcmp(name, m.name) == 0) {
      *mode = m.mode;
      return true;
    }
  return false;
}

bool ParseNumber(const char* text, int low, int high, int* out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno || end == text || *end || value < low || value > high) return false;
  *out = int(value);
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: login_server [--port N] [--mode demo|echo|burst|flood|close-mid-frame|malformed|"
               "oversize|bad-length|reset|hang] [--profile TEXT] [--count N] [--rate N] [--size N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = value != nullptr;
    if (arg == "--port") {
      ok = ok && ParseNumber(value, 0, 65535, &options.port);
    } else if (arg == "--mode") {
      ok = ok && ParseMode(value, &options.mode);
    } else if (arg == "--profile") {
      if (ok) options.profile = value;
    } else if (arg == "--count") {
      ok = ok && ParseNumber(value, 0, 100000, &options.count);
    } else if (arg == "--size") {
      ok = ok && ParseNumber(value, 0, 1 << 20, &options.size);
    } else if (arg == "--rate") {
      ok = ok && ParseNumber(value, 0, 100000000, &options.rate);
    } else {
      ok = false;
    }
    if (!ok) return Usage();
    ++i;
  }
  Server server(options);
  if (!server.Listen()) return 1;
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  server.Run();
  return 1;
}
