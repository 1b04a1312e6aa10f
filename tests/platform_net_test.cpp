// Open files read at any offset, files handed to a socket whole, waits on
// sockets, and the user at the other end of a connection.
// POSIX only, as it tests that side of src/platform: sendfile on descriptors,
// SIGPIPE, fifos, SO_REUSEADDR beside lingering connections, poll and the
// kernel's socket tables.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/net.h"
#include "support/child.h"
#include "support/other_user.h"
#include "support/tempdir.h"

namespace vintor::platform {
namespace {

using namespace std::chrono_literals;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
  return s;
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Shorthands over the calls that return an Error.
std::unique_ptr<ReadFile> openFile(const std::string& path) {
  std::unique_ptr<ReadFile> f;
  Error e = ReadFile::open(path, f);
  EXPECT_EQ(e.failed(), f == nullptr) << e.msg;
  return f;
}

std::size_t readAt(const ReadFile& f, std::uint64_t offset, char* buf, std::size_t n) {
  std::size_t got = 0;
  (void)f.readAt(offset, buf, n, got);
  return got;
}

// The bytes sent; a failure is reported exactly when fewer went than asked.
std::uint64_t sendAll(SocketHandle s, const ReadFile& f, std::uint64_t offset, std::uint64_t length) {
  std::uint64_t sent = 0;
  Error e = sendFile(s, f, offset, length, sent);
  EXPECT_EQ(e.failed(), sent < length) << e.msg;
  return sent;
}

enum class Kind { local, tcp };

// A connected pair of stream sockets, local or TCP over the loopback
// address; the sending end can be made non-blocking as the server's are.
struct SocketPair {
  int out = -1, in = -1;
  explicit SocketPair(Kind kind = Kind::local) {
    if (kind == Kind::local) {
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        out = fds[0];
        in = fds[1];
      }
      return;
    }
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      in = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(in, reinterpret_cast<sockaddr*>(&addr), len) == 0) out = ::accept(listener, nullptr, nullptr);
    }
    ::close(listener);
  }
  ~SocketPair() {
    closeIn();
    if (out >= 0) ::close(out);
  }
  void closeIn() {
    if (in >= 0) ::close(in);
    in = -1;
  }
  void nonBlocking() { ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK); }
  // Everything that arrives until the sender's end closes.
  std::string drain() {
    std::string got;
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n <= 0) return got;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
};

bool sigpipeBlocked() {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGPIPE) == 1;
}

bool sigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

TEST(ReadFile, ReadsAtAnyOffset) {
  test::TempDir dir;
  const std::string bytes = pattern(100000);
  writeBytes(dir / "a.pdf", bytes);
  auto f = openFile(dir / "a.pdf");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), bytes.size());
  struct Case {
    std::uint64_t offset;
    std::size_t ask, want;
  };
  const Case cases[] = {{0, 100, 100},     {99990, 100, 10},       {50000, 0, 0},
                        {100000, 10, 0},   {1ull << 62, 10, 0},    {UINT64_MAX, 10, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string buf(c.ask, '\0');
    ASSERT_EQ(readAt(*f, c.offset, buf.data(), c.ask), c.want);
    EXPECT_EQ(buf.substr(0, c.want), bytes.substr(c.offset < bytes.size() ? c.offset : 0, c.want));
  }
}

TEST(ReadFile, OnlyRegularFilesOpen) {
  test::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "folder.pdf").c_str(), 0700), 0);
  EXPECT_FALSE(openFile(dir / "folder.pdf"));
  EXPECT_FALSE(openFile(dir / "missing.pdf"));
  writeBytes(dir / "empty.pdf", "");
  auto empty = openFile(dir / "empty.pdf");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);

  // A pipe in a file's place must be refused at once, not waited on until
  // some writer comes.
  const std::string fifo = dir / "pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opening = std::async(std::launch::async, [&] { return openFile(fifo) == nullptr; });
  if (opening.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "opening a pipe waits for a writer";
    int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // let it go
    if (w >= 0) ::close(w);
  }
  EXPECT_TRUE(opening.get());
}

TEST(ReadFile, HoldingBytesInMemory) {
  // A file made from bytes reads back those bytes and goes to a socket as
  // a file on disk does; the bytes it was made from may go away meanwhile.
  for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(300000)}) {
    SCOPED_TRACE(size);
    auto bytes = std::make_unique<std::string>(pattern(size));
    const std::string want = *bytes;
    std::unique_ptr<ReadFile> f;
    ASSERT_FALSE(ReadFile::holding(*bytes, f).failed());
    bytes.reset();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size(), size);
    std::string back(size, '\0');
    EXPECT_EQ(readAt(*f, 0, back.data(), size), size);
    EXPECT_TRUE(back == want);
    SocketPair sp(Kind::tcp);
    ASSERT_GE(sp.out, 0);
    std::string got;
    std::thread reader([&] { got = sp.drain(); });
    EXPECT_EQ(sendAll(sp.out, *f, 0, size), size);
    ::shutdown(sp.out, SHUT_WR);
    reader.join();
    EXPECT_TRUE(got == want);
  }
}

TEST(SendFile, SendsTheAskedSlice) {
  test::TempDir dir;
  const std::string bytes = pattern(300000);
  writeBytes(dir / "a.pdf", bytes);
  auto f = openFile(dir / "a.pdf");
  ASSERT_TRUE(f);
  struct Case {
    const char* name;
    std::uint64_t offset, length, sent;
  };
  const Case cases[] = {
      {"whole", 0, 300000, 300000},
      {"inner slice", 1000, 5000, 5000},
      {"to the end", 299000, 1000, 1000},
      {"past the end: what there is", 299000, 5000, 1000},
      {"starting past the end", 400000, 10, 0},
      {"nothing", 10, 0, 0},
  };
  for (Kind kind : {Kind::local, Kind::tcp}) {
    SCOPED_TRACE(kind == Kind::tcp ? "tcp" : "local");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      SocketPair sp(kind);
      ASSERT_GE(sp.out, 0);
      sp.nonBlocking();
      std::string got;
      std::thread reader([&] { got = sp.drain(); });
      EXPECT_EQ(sendAll(sp.out, *f, c.offset, c.length), c.sent);
      ::shutdown(sp.out, SHUT_WR);
      reader.join();
      EXPECT_TRUE(got == bytes.substr(std::min<std::uint64_t>(c.offset, bytes.size()), c.sent));
    }
  }
}

TEST(SendFile, WaitsForASlowReader) {
  test::TempDir dir;
  const std::string bytes = pattern(4 << 20);  // far more than the socket holds
  writeBytes(dir / "big.pdf", bytes);
  auto f = openFile(dir / "big.pdf");
  ASSERT_TRUE(f);
  SocketPair sp;
  sp.nonBlocking();
  std::string got;
  std::thread reader([&] {
    // The slow reader under test: the sender finds the socket full first.
    std::this_thread::sleep_for(200ms);
    got = sp.drain();
  });
  EXPECT_EQ(sendAll(sp.out, *f, 0, bytes.size()), bytes.size());
  ::shutdown(sp.out, SHUT_WR);
  reader.join();
  EXPECT_TRUE(got == bytes);
}

TEST(SendFile, LeavesTheSocketsOwnSettings) {
  test::TempDir dir;
  // Long enough for the send to keep its queue short meanwhile.
  const std::string bytes = pattern(10 << 20);
  writeBytes(dir / "a.pdf", bytes);
  auto f = openFile(dir / "a.pdf");
  ASSERT_TRUE(f);
  SocketPair sp(Kind::tcp);
  ASSERT_GE(sp.out, 0);
  sp.nonBlocking();
  int mine = 12345, after = 0;
  socklen_t len = sizeof after;
  ASSERT_EQ(::setsockopt(sp.out, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &mine, sizeof mine), 0);
  std::string got;
  std::thread reader([&] { got = sp.drain(); });
  EXPECT_EQ(sendAll(sp.out, *f, 0, bytes.size()), bytes.size());
  ::shutdown(sp.out, SHUT_WR);
  reader.join();
  EXPECT_TRUE(got == bytes);
  ASSERT_EQ(::getsockopt(sp.out, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &after, &len), 0);
  EXPECT_EQ(after, mine);
  EXPECT_NE(::fcntl(sp.out, F_GETFL) & O_NONBLOCK, 0);
}

TEST(SendFile, PeerGoneIsAShortCountNotASignal) {
  test::TempDir dir;
  const std::string bytes = pattern(1 << 20);
  writeBytes(dir / "a.pdf", bytes);
  auto f = openFile(dir / "a.pdf");
  ASSERT_TRUE(f);
  ASSERT_FALSE(sigpipeBlocked());
  SocketPair sp;
  sp.closeIn();
  // With SIGPIPE at its default this would end the test program.
  EXPECT_LT(sendAll(sp.out, *f, 0, bytes.size()), bytes.size());
  EXPECT_FALSE(sigpipePending());
  EXPECT_FALSE(sigpipeBlocked());
}

// ---- prepareListener ---------------------------------------------------------

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// A fresh socket bound to the loopback port, prepared or not; errno of the
// bind, 0 when it held.
int bindTo(std::uint16_t port, bool prepared, int* keep = nullptr) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (prepared) EXPECT_EQ(prepareListener(s).msg, "");
  sockaddr_in a = loopback(port);
  int e = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  if (keep != nullptr && e == 0) {
    *keep = s;
  } else {
    ::close(s);
  }
  return e;
}

TEST(PrepareListener, BindsBesideLingeringConnectionsButNeverBesideAListener) {
  int listener = -1;
  ASSERT_EQ(bindTo(0, true, &listener), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::uint16_t port = ntohs(a.sin_port);

  // A second program must not take a port that is being listened on.
  EXPECT_EQ(bindTo(port, true), EADDRINUSE);

  // The server side closes first, so its end of the connection lingers in
  // TIME_WAIT on the port, as after a restart.
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), len), 0);
  int served = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);
  ::close(listener);
  ::close(served);
  char c;
  EXPECT_EQ(::read(client, &c, 1), 0);
  ::close(client);

  EXPECT_EQ(bindTo(port, false), EADDRINUSE) << "no connection lingers: the case proves nothing";
  EXPECT_EQ(bindTo(port, true), 0);
}

TEST(PrepareListener, AClosedHandleIsAnError) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::close(s);
  EXPECT_TRUE(prepareListener(s).failed());
}

// ---- waits on a socket -------------------------------------------------------

TEST(WaitReadable, WhatEndsAWait) {
  {
    SocketPair p(Kind::tcp);
    EXPECT_EQ(waitReadable(p.out, 50), Readable::timedOut);
    ASSERT_EQ(::write(p.in, "x", 1), 1);
    EXPECT_EQ(waitReadable(p.out, 5000), Readable::yes);
  }
  {
    SocketPair p(Kind::tcp);
    p.closeIn();
    EXPECT_EQ(waitReadable(p.out, 5000), Readable::yes);  // the close is there to read
  }
  {
    // Another thread ends a wait without a limit, and the socket stays ours.
    SocketPair p(Kind::tcp);
    auto waiting = std::async(std::launch::async, [&] { return waitReadable(p.out, -1); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    interruptSocket(p.out);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), Readable::yes);
    char c;
    EXPECT_EQ(::read(p.out, &c, 1), 0);
    EXPECT_NE(::fcntl(p.out, F_GETFD), -1);
  }
  int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::close(closed);
  EXPECT_EQ(waitReadable(closed, 1000), Readable::failed);
}

// ---- whose process is at the other end ---------------------------------------

// A program holding a loopback socket: a client of the port, by IPv4 or by an
// IPv6 socket on the IPv4 address, or a listener on a port of its own
// (printed). It holds it until its input closes.
constexpr const char* kHolder = R"(
import socket, sys
how, port = sys.argv[1], int(sys.argv[2])
if how == "v4":
    s = socket.create_connection(("127.0.0.1", port))
elif how == "v6":
    s = socket.socket(socket.AF_INET6)
    s.connect(("::ffff:127.0.0.1", port))
else:
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen()
    print(s.getsockname()[1])
print("ready", flush=True)
sys.stdin.read()
)";

struct Holder {
  std::unique_ptr<test::Child> child;
  std::string port;
  Holder(bool otherUser, const std::string& how, std::uint16_t to) {
    // The system's own, which every account may run.
    std::vector<std::string> args = {"/usr/bin/python3", "-c", kHolder, how, std::to_string(to)};
    if (otherUser) args = test::asOtherUser(args);
    Error e = test::Child::start({.args = args, .in = test::Stream::pipe, .out = test::Stream::pipe}, child);
    EXPECT_TRUE(e.ok()) << e.msg;
    std::string line;
    if (child && how == "listen") EXPECT_TRUE(child->readLine(10s, port).ok());
    if (child) EXPECT_TRUE(child->readLine(10s, line).ok());
    ready = line == "ready";
    EXPECT_TRUE(ready) << "the holder did not start";
  }
  bool ready = false;
};

TEST(PeerUser, TheUserOfTheProcessAtTheOtherEnd) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::uint16_t port = ntohs(a.sin_port);

  EXPECT_EQ(listenerUser(port), PeerUser::ours);
  ::close(listener);
  EXPECT_EQ(listenerUser(port), PeerUser::unknown);  // no one listens there now
  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  a.sin_port = htons(port);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 8), 0);

  const bool others = test::canStartAsOtherUser();
  struct Case {
    bool otherUser;
    const char* how;
  };
  for (const Case& c : {Case{false, "v4"}, Case{false, "v6"}, Case{true, "v4"}, Case{true, "v6"}}) {
    if (c.otherUser && !others) continue;
    SCOPED_TRACE(std::string(c.otherUser ? "another user, " : "our user, ") + c.how);
    Holder h(c.otherUser, c.how, port);
    if (!h.ready) continue;
    int served = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    EXPECT_EQ(peerUser(served), c.otherUser ? PeerUser::other : PeerUser::ours);
    ::close(served);
  }
  ::close(listener);

  // A socket that is not connected has no one at the other end.
  int loose = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(peerUser(loose), PeerUser::unknown);
  ::close(loose);

  if (!others) GTEST_SKIP() << "no other account to try (the tests do not run as root, or setpriv is missing)";
  Holder theirs(true, "listen", 0);
  ASSERT_TRUE(theirs.ready);
  EXPECT_EQ(listenerUser(std::uint16_t(std::stoi(theirs.port))), PeerUser::other);
}

}  // namespace
}  // namespace vintor::platform
