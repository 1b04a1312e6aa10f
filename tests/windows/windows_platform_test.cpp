// The Windows side of the OS layer on real files, sockets and system calls:
// non-ASCII names through every file operation, no-replace renames, reads
// at offsets from several threads, the environment, BCrypt and DPAPI,
// sending a file to a socket, waits on a socket and the owner of a
// connection.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "files/files.h"
#include "platform/net.h"
#include "windows/win_support.h"

namespace vintor::test {
namespace {

// Reads a whole file for the comparisons below. A failed read becomes the text "<unreadable>", so
// a test that expects some content, even an empty one, fails with that word in its message rather
// than passing on an empty string.
std::string contentOf(const std::string& path) {
  std::string s;
  return platform::readFile(path, s).failed() ? "<unreadable>" : s;
}

TEST(WindowsFiles, NonAsciiNamesThroughEveryOperation) {
  WinTempDir dir;
  // Three levels that do not exist yet, in several scripts, so one call must make every missing
  // parent as well as the last folder.
  const std::string folder = dir / "Käse ✓ данные\\日本\\sub";
  // Results are compared through msg, which is empty on success, so a failing line prints the
  // system's own text.
  ASSERT_EQ(platform::makeDirs(folder).msg, "");
  ASSERT_EQ(platform::makeDirs(folder).msg, "") << "an existing folder is fine";
  const std::string file = platform::joinPath(folder, "Grüße €.pdf");
  ASSERT_EQ(platform::writePrivateFile(file, "%PDF-1").msg, "");
  EXPECT_EQ(contentOf(file), "%PDF-1");
  EXPECT_FALSE(platform::absent(file));
  // The path must survive the trip from UTF-8 to the system's form and back unchanged. The next
  // check asks the standard library about the same path, independently of the platform calls under
  // test.
  EXPECT_EQ(platform::utf8(platform::fsPath(file)), file);
  EXPECT_TRUE(std::filesystem::is_regular_file(platform::fsPath(file)));

  auto listed = listFiles(folder);
  ASSERT_TRUE(listed.ok()) << listed.error().msg;
  auto& items = listed.value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "Grüße €.pdf");
  EXPECT_EQ(items[0].path, file);
  // The id from a listing and the id asked for by path must agree, otherwise the same file would
  // look like two different ones depending on how it was found.
  EXPECT_EQ(items[0].id, idOf(file));
}

// Both "\\" and "/" end an element, whatever the root.
TEST(WindowsFiles, FileNameIsTheLastElement) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Docs\\a.pdf", "a.pdf"}, {"C:/Docs/b.pdf", "b.pdf"}, {"\\\\server\\share\\c.pdf", "c.pdf"},
      {"\\\\?\\C:\\Docs\\d.pdf", "d.pdf"}, {"e.pdf", "e.pdf"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(platform::fileName(path), name) << path;
}

// The numbered name goes before the extension of the last element; both
// "\\" and "/" end an element, so a dot in a folder's name is no extension.
TEST(WindowsFiles, FreeNamesSplitAtTheLastElement) {
  WinTempDir dir;
  const std::string d = dir.str();
  // These names are occupied first so that the cases below have something to run into. For a name
  // without a folder, parentPath gives the temporary folder itself, which makeDirs accepts as
  // already there.
  for (const char* taken : {"Invoice.pdf", "Invoice (2).pdf", "scan.tar.gz", "v1.2\\README", ".pdf", "dir.x\\READ"}) {
    ASSERT_EQ(platform::makeDirs(platform::parentPath(dir / taken)).msg, "");
    ASSERT_EQ(platform::writePrivateFile(dir / taken, "x").msg, "");
  }
  // Traced: Invoice.pdf and Invoice (2).pdf are both taken, so the count goes on to (3). In
  // scan.tar.gz only the last dot starts the extension. For .pdf the part before the dot is empty,
  // so the number, with its leading space, comes first. dir.x/READ keeps the slash it was given,
  // and new.pdf, being free, comes back unchanged.
  struct Case {
    std::string in, want;
  } cases[] = {
      {d + "\\Invoice.pdf", d + "\\Invoice (3).pdf"},
      {d + "\\scan.tar.gz", d + "\\scan.tar (2).gz"},
      {d + "\\v1.2\\README", d + "\\v1.2\\README (2)"},
      {d + "\\.pdf", d + "\\ (2).pdf"},
      {d + "\\dir.x/READ", d + "\\dir.x/READ (2)"},
      {d + "\\new.pdf", d + "\\new.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(freeName(c.in), c.want) << c.in;
}

TEST(WindowsFiles, MakeDirsOverAFileFailsWithTheSystemsText) {
  WinTempDir dir;
  ASSERT_EQ(platform::writePrivateFile(dir / "plain", "x").msg, "");
  EXPECT_NE(platform::makeDirs(dir / "plain\\below").msg, "");
  // An existing folder counts as success for makeDirs, but a file that has the name must not: the
  // caller would go on to write into a folder that is not there.
  EXPECT_NE(platform::makeDirs(dir / "plain").msg, "");
}

TEST(WindowsFiles, AbsentOnlyWhenTheSystemSaysSo) {
  WinTempDir dir;
  EXPECT_TRUE(platform::absent(dir / "nothing"));
  // Windows reports a missing parent folder with a different error code from a missing file; both
  // must count as absent.
  EXPECT_TRUE(platform::absent(dir / "no folder\\nothing"));
  EXPECT_FALSE(platform::absent(dir.str()));
  ASSERT_EQ(platform::makeDirs(dir / "Invoice (2).pdf").msg, "");
  EXPECT_FALSE(platform::absent(dir / "Invoice (2).pdf")) << "a folder takes the name as a file does";
}

TEST(WindowsFiles, RenameNeverReplaces) {
  WinTempDir dir;
  const std::string a = dir / "ä.txt", b = dir / "b.txt", c = dir / "ç.txt";
  ASSERT_EQ(platform::writePrivateFile(a, "A").msg, "");
  ASSERT_EQ(platform::writePrivateFile(b, "B").msg, "");
  // The refused rename must leave both files as they were, which is why the contents are read
  // again afterwards and not just the error checked.
  EXPECT_NE(platform::renameNoReplace(a, b).msg, "");
  EXPECT_EQ(contentOf(a), "A");
  EXPECT_EQ(contentOf(b), "B");
  EXPECT_EQ(platform::renameNoReplace(a, c).msg, "");
  EXPECT_TRUE(platform::absent(a));
  EXPECT_EQ(contentOf(c), "A");
  // A folder moves the same way.
  ASSERT_EQ(platform::makeDirs(dir / "d1\\inner").msg, "");
  EXPECT_EQ(platform::renameNoReplace(dir / "d1", dir / "d2").msg, "");
  EXPECT_FALSE(platform::absent(dir / "d2\\inner"));
  // The target here is an existing folder, so the no-replace rule holds for folders as well as for
  // files.
  EXPECT_NE(platform::renameNoReplace(dir / "d2", dir.str()).msg, "");
}

TEST(WindowsFiles, AtomicSaveReplacesTheTarget) {
  WinTempDir dir;
  const std::string target = dir / "config.json", tmp = target + ".tmp";
  ASSERT_EQ(platform::writePrivateFile(target, "old").msg, "");
  ASSERT_EQ(platform::writePrivateFile(tmp, "new").msg, "");
  EXPECT_EQ(platform::replaceFile(tmp, target).msg, "");
  EXPECT_EQ(contentOf(target), "new");
  EXPECT_TRUE(platform::absent(tmp));
  // The old text is 31 characters and also begins with "s". If the second write did not empty the
  // file first, all 31 would still be there, so the exact comparison below would catch it.
  ASSERT_EQ(platform::writePrivateFile(tmp, "shorter? no, longer than before").msg, "");
  ASSERT_EQ(platform::writePrivateFile(tmp, "s").msg, "") << "an existing file is emptied";
  EXPECT_EQ(contentOf(tmp), "s");
}

TEST(WindowsFiles, ReadsAtOffsetsFromManyThreads) {
  WinTempDir dir;
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  // The contents vary with the offset, so bytes delivered from the wrong place do not match the
  // expected ones.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
  ASSERT_EQ(platform::writePrivateFile(dir / "big.bin", bytes).msg, "");
  auto file = openRead(dir / "big.bin");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), bytes.size());
  // Counts mismatches from all the threads; it is atomic because they share it, and it is checked
  // once, after the joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::vector<char> buf(70000);
      // Each thread starts 1000 bytes after the one before and makes six reads, 524301 bytes
      // apart. The 70000-byte reads of neighbouring threads overlap, so a file position shared
      // through the one open file would soon give somebody the wrong bytes.
      for (std::uint64_t at = std::uint64_t(t) * 1000; at < bytes.size(); at += 8 * 65536 + 13) {
        std::size_t got = readAt(*file, at, buf.data(), buf.size());
        std::size_t want = std::min<std::size_t>(buf.size(), bytes.size() - at);
        if (got != want || std::string_view(buf.data(), got) != std::string_view(bytes).substr(at, got)) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  char c;
  // An offset equal to the size is a valid question with the answer 0, not an error.
  EXPECT_EQ(readAt(*file, bytes.size(), &c, 1), 0u) << "at the end";
}

TEST(WindowsFiles, OnlyRegularFilesOpen) {
  WinTempDir dir;
  EXPECT_FALSE(openRead(dir.str())) << "a folder";
  EXPECT_FALSE(openRead(dir / "missing"));
  // NUL opens successfully as far as Windows is concerned, so refusing it takes a check of the
  // kind of file, not just of whether the open worked.
  EXPECT_FALSE(openRead("NUL")) << "a device";
  std::string s;
  EXPECT_TRUE(platform::readFile(dir.str(), s).failed());
  EXPECT_TRUE(platform::readFile("NUL", s).failed());
}

// A file that another program holds for reading with read sharing only (a
// PDF viewer, an office program) cannot be renamed: that is told before it
// is filed, as held, and once the other program lets go it can move.
TEST(WindowsFiles, AFileHeldWithoutDeleteSharingIsToldAsHeld) {
  WinTempDir dir;
  const std::string path = dir / "held.pdf";
  ASSERT_EQ(platform::writePrivateFile(path, "%PDF-1").msg, "");
  std::unique_ptr<platform::ReadFile> f;
  ASSERT_EQ(platform::ReadFile::open(path, f).msg, "");
  // The test's own open file is still there at this point and is handed in; it must not be
  // mistaken for another program's hold.
  EXPECT_FALSE(platform::whyUnmovable(path, *f).failed()) << "nobody else holds it";
  // Sharing only reads leaves out FILE_SHARE_DELETE. A rename needs delete access to the file, and
  // Windows refuses that as long as such a handle is open.
  HANDLE other = ::CreateFileW(platform::fsPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  platform::Unmovable u = platform::whyUnmovable(path, *f);
  EXPECT_TRUE(u.failed());
  EXPECT_TRUE(u.held) << u.why.msg;
  ::CloseHandle(other);
  EXPECT_FALSE(platform::whyUnmovable(path, *f).failed()) << "let go";
}

TEST(WindowsEnv, VariablesAndFoldersInUtf8) {
  WinEnv v("VINTOR_TEST_VALUE", "Grüße ✓ данные");
  EXPECT_EQ(platform::getEnv("VINTOR_TEST_VALUE"), "Grüße ✓ данные");
  WinEnv gone("VINTOR_TEST_GONE", std::nullopt);
  EXPECT_EQ(platform::getEnv("VINTOR_TEST_GONE"), "");
  // Long enough to overflow a small fixed buffer, so getEnv must return the value whole and not
  // cut off.
  std::string longValue(5000, 'x');
  WinEnv big("VINTOR_TEST_LONG", longValue);
  EXPECT_EQ(platform::getEnv("VINTOR_TEST_LONG"), longValue);
  {
    WinEnv app("AppData", "C:\\Users\\Zoë\\AppData\\Roaming");
    EXPECT_EQ(platform::configBase(), "C:\\Users\\Zoë\\AppData\\Roaming");
  }
  // Without AppData there is no base folder, and configBase says so with an empty string.
  WinEnv app("AppData", std::nullopt);
  EXPECT_EQ(platform::configBase(), "");
  EXPECT_FALSE(platform::hostName().empty());
}

TEST(WindowsCrypto, Sha1AndRandomBytes) {
  EXPECT_EQ(hex(platform::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(platform::sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // A million bytes span many hash blocks, unlike the two short inputs above.
  EXPECT_EQ(hex(platform::sha1(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_EQ(platform::randomBytes(a, sizeof a).msg, "");
  ASSERT_EQ(platform::randomBytes(b, sizeof b).msg, "");
  // Two honest draws of 32 random bytes agree with a chance of 1 in 2^256, so equality means the
  // buffers were not filled with random data.
  EXPECT_NE(std::string_view(reinterpret_cast<char*>(a), 32), std::string_view(reinterpret_cast<char*>(b), 32));
}

TEST(WindowsCrypto, Sha256InPiecesAndTheDocumentsFolder) {
  const std::string million(1000000, 'a');
  platform::Sha256 whole, pieces, empty;
  whole.add("abc");
  EXPECT_EQ(whole.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 4099 is 64 * 64 + 3, so the pieces end inside SHA-256's 64-byte blocks and the remainder must
  // be carried from one add to the next. The last of the 244 pieces is only 3943 bytes, as substr
  // stops at the end.
  for (std::size_t at = 0; at < million.size(); at += 4099) pieces.add(std::string_view(million).substr(at, 4099));
  EXPECT_EQ(pieces.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Never given any bytes, the object must still produce the digest of the empty input.
  EXPECT_EQ(empty.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string docs = platform::documentsDir();
  EXPECT_FALSE(docs.empty());
  EXPECT_FALSE(platform::absent(docs)) << docs;
}

TEST(WindowsCrypto, TokenProtectedForThisUser) {
  for (std::string plain : {std::string("0123456789abcdef0123456789abcdef"), std::string(""), std::string("Grüße ✓")}) {
    std::string blob, err, back;
    ASSERT_TRUE(protects(plain, blob, err)) << err;
    // The protected form must not contain the token. Searching for an empty string would find it
    // at position 0 in any blob, so for the empty token a fixed three-byte sequence is looked for
    // instead.
    EXPECT_EQ(blob.find(plain.empty() ? std::string("\x01\x02\x03", 3) : plain), std::string::npos);
    ASSERT_TRUE(opens(blob, back));
    EXPECT_EQ(back, plain);
    if (!underWine()) {
      std::string damaged = blob;
      // XOR with a nonzero value is sure to change the byte, so the blob really differs from the
      // one that opened.
      damaged[damaged.size() / 2] ^= 0x55;
      EXPECT_FALSE(opens(damaged, back));
    }
  }
  std::string back;
  EXPECT_FALSE(opens("plain token text", back));
}

// A loopback pair of sockets: a file goes out through sendFile on one end
// and is read on the other.
// The one instance: while a listener prepared as the server's is bound,
// no other socket gets the port, not even one asking to share it.
TEST(WindowsSockets, APreparedListenerKeepsItsPortAlone) {
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET first = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Comes before bind, because a socket's claim to have a port to itself has to be in place when
  // it takes the port.
  ASSERT_TRUE(platform::prepareListener(platform::SocketHandle(first)).ok());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(first, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(first, 1), 0);
  // The bind asked for port 0, so the system chose one. getsockname writes the real port into
  // addr; without it the binds below would ask for port 0 again and succeed on some other port.
  int len = sizeof addr;
  ::getsockname(first, reinterpret_cast<sockaddr*>(&addr), &len);

  SOCKET sharing = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // On Windows SO_REUSEADDR can let a socket bind to a port already in use, so this is the harder
  // of the two attempts to keep out.
  BOOL on = TRUE;
  ::setsockopt(sharing, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  EXPECT_EQ(::bind(sharing, reinterpret_cast<sockaddr*>(&addr), sizeof addr), SOCKET_ERROR);
  SOCKET second = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_TRUE(platform::prepareListener(platform::SocketHandle(second)).ok());
  EXPECT_EQ(::bind(second, reinterpret_cast<sockaddr*>(&addr), sizeof addr), SOCKET_ERROR);
  ::closesocket(sharing);
  ::closesocket(second);
  ::closesocket(first);
}

// A child the organizer starts gets no copy of the listening socket.
TEST(WindowsSockets, APreparedListenerIsNotInherited) {
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  DWORD flags = 0;
  // The flag is switched on by hand first, so the check below shows that prepareListener clears
  // it, whatever a new socket starts with.
  ASSERT_TRUE(::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  ASSERT_TRUE(platform::prepareListener(platform::SocketHandle(s)).ok());
  ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  ::closesocket(s);
}

TEST(WindowsSockets, SendFileSendsTheRangeAsked) {
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  SOCKET out = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(::connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  SOCKET in = ::accept(listener, nullptr, nullptr);
  u_long nonBlocking = 1;
  ::ioctlsocket(out, FIONBIO, &nonBlocking);  // as the server's sockets are

  WinTempDir dir;
  std::string bytes(5 * 1024 * 1024, '\0');
  // i * 7 alone would repeat every 256 bytes. Adding i >> 10 shifts the pattern by one each KiB,
  // so a range sent from a nearby wrong offset does not compare equal.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + (i >> 10));
  ASSERT_EQ(platform::writePrivateFile(dir / "f.bin", bytes).msg, "");
  auto file = openRead(dir / "f.bin");
  ASSERT_TRUE(file);
  // The range begins 1000 bytes in and stops 4000 bytes before the end, so both the offset and the
  // count must be respected.
  const std::uint64_t from = 1000, count = bytes.size() - 5000;
  std::string got;
  // Has to run alongside the sending: 5 MB is more than the sockets can be relied on to buffer,
  // and sendAll could not finish with nobody reading. It ends when recv returns 0 after the
  // shutdown below.
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      int n = ::recv(in, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, std::size_t(n));
    }
  });
  EXPECT_EQ(sendAll(platform::SocketHandle(out), *file, from, count), count);
  EXPECT_EQ(sendAll(platform::SocketHandle(out), *file, bytes.size() - 10, 100), 10u)
      << "a file shorter than asked ends early";
  ::shutdown(out, SD_SEND);
  // Joining before got is examined makes the string safe to read without a lock; joining before
  // the shutdown would wait for ever.
  reader.join();
  EXPECT_EQ(got.size(), count + 10);
  EXPECT_TRUE(got == bytes.substr(from, count) + bytes.substr(bytes.size() - 10));
  ::closesocket(in);
  ::closesocket(out);
  ::closesocket(listener);
}

TEST(WindowsSockets, WaitsAndTheUserAtTheOtherEnd) {
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // Never another user for our own sockets; this process itself where the
  // table names owners (Wine's names none, and so tells nothing).
  const auto oursOrUntold = testing::AnyOf(platform::PeerUser::ours, platform::PeerUser::unknown);
  EXPECT_THAT(platform::listenerUser(ntohs(addr.sin_port)), oursOrUntold);
  SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  SOCKET served = ::accept(listener, nullptr, nullptr);
  EXPECT_THAT(platform::peerUser(platform::SocketHandle(served)), oursOrUntold);
  // A listening socket has no other end, so the answer must be unknown and not a user taken from
  // the listener itself.
  EXPECT_EQ(platform::peerUser(platform::SocketHandle(listener)), platform::PeerUser::unknown) << "not connected";

  EXPECT_EQ(platform::waitReadable(platform::SocketHandle(served), 50), platform::Readable::timedOut);
  ASSERT_EQ(::send(client, "x", 1, 0), 1);
  EXPECT_EQ(platform::waitReadable(platform::SocketHandle(served), 5000), platform::Readable::yes);
  char c;
  // Takes the byte out again. Left in the buffer, it would end the unlimited wait below at once
  // and the interruption would prove nothing.
  ASSERT_EQ(::recv(served, &c, 1, 0), 1);
  // The close the interruption asks of the peer ends a wait without a limit.
  std::atomic<bool> woke{false};
  std::thread waiting([&] {
    platform::waitReadable(platform::SocketHandle(served), -1);
    woke = true;
  });
  platform::interruptSocket(platform::SocketHandle(served));
  EXPECT_EQ(::recv(client, &c, 1, 0), 0);  // the FIN came
  ::closesocket(client);
  // The client's close makes the served socket readable, and that wakes the thread, whether it
  // began waiting before or after the interruption. The served socket is closed only after this
  // join, so the thread never waits on a closed handle.
  waiting.join();
  EXPECT_TRUE(woke);
  ::closesocket(served);
  ::closesocket(listener);
}

}  // namespace
}  // namespace vintor::test
