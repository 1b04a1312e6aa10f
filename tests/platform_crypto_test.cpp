// The protected token at rest, its per-user key file, SHA-1 and the random source.
// POSIX only, as it tests that side of src/platform: the key file's mode under
// any umask is the protection at rest here (tests/windows has the other side).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/crypto.h"
#include "support/file_modes.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace vintor {
namespace {

using test::modeOf;
using test::slurp;

namespace fs = std::filesystem;
namespace pf = platform;

// Sets (or unsets) an environment variable for one scope.
using test::ScopedEnv;

// The umask belongs to the whole process, not to a thread, so it is put back when the scope ends,
// even if an assertion leaves the test early. umask() installs the new mask and returns the
// previous one, which is how one call both sets m and fills old_.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Shorthands over the calls that return an Error: true on success.
bool protects(std::string_view plain, std::string& blob, std::string& err) {
  // The message is copied out along with the verdict so that a test can check that a refusal gives
  // a reason.
  Error e = pf::protect(plain, blob);
  err = e.msg;
  return e.ok();
}
bool opens(std::string_view blob, std::string& plain) { return pf::unprotect(blob, plain).ok(); }

// EXPECT rather than ASSERT, since a fatal assertion needs a function returning void. After a
// failed seal the caller still gets whatever is in blob and goes on.
std::string sealed(std::string_view plain) {
  std::string blob, err;
  EXPECT_TRUE(protects(plain, blob, err)) << err;
  return blob;
}

// Each test has a key file of its own in a fresh folder.
class ProtectTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // The order of the members matters: the path needs dir, and the override below needs the path.
  // Destruction runs backwards, so the environment is restored before the folder goes. The "keys"
  // folder is not created here, so the first seal has to make it.
  fs::path keyFile = dir.path / "keys" / "token.key";
  ScopedEnv key{"VINTOR_ORGANIZER_KEYFILE", keyFile.string()};
};

TEST_F(ProtectTest, RoundTripsAnyBytes) {
  // The binary case needs its explicit length of 11, because building a string from a bare literal
  // would stop at the leading zero byte.
  const std::string cases[] = {
      "",
      "tok_3f9a1c",
      std::string("\0\x01\xff\x80 binary", 11),
      "Überweisung – ₹ 1,00,000",
      std::string(100000, 'x'),
  };
  for (const auto& plain : cases) {
    std::string blob = sealed(plain);
    // nonce | ciphertext | tag
    EXPECT_EQ(blob.size(), 12 + plain.size() + 16);
    // An empty string is found at position 0 of any blob, and a very short one could turn up by
    // chance, so the search is limited to texts of 8 bytes or more.
    if (plain.size() >= 8) EXPECT_EQ(blob.find(plain), std::string::npos) << "the text shows through";
    std::string back;
    ASSERT_TRUE(opens(blob, back)) << "size " << plain.size();
    EXPECT_EQ(back, plain);
  }
}

TEST_F(ProtectTest, SameTextSealsDifferentlyEachTime) {
  std::string a = sealed("same token"), b = sealed("same token");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find("same token"), std::string::npos);
}

// Mask 0 would expose a file that relies on the umask for its privacy. Mask 0277 does the reverse:
// a requested 0700 becomes 0500 and 0600 becomes 0400, so the exact modes hold only if they don't
// depend on the mask.
TEST_F(ProtectTest, KeyFileIsOwnerOnlyWhateverTheUmask) {
  for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
    // Without this, the later passes would look at the key made under the first mask.
    fs::remove_all(dir.path / "keys");
    ScopedUmask um(mask);
    sealed("t");
    EXPECT_EQ(modeOf(keyFile), 0600) << "umask " << mask;
    EXPECT_EQ(modeOf(keyFile.parent_path()), 0700) << "umask " << mask;
    EXPECT_EQ(fs::file_size(keyFile), 32u);
  }
}

TEST_F(ProtectTest, KeyIsMadeOnceAndKept) {
  std::string blob = sealed("first");
  std::string keyBytes = slurp(keyFile);
  sealed("second");
  EXPECT_EQ(slurp(keyFile), keyBytes);
  std::string back;
  EXPECT_TRUE(opens(blob, back));
  EXPECT_EQ(back, "first");
}

TEST_F(ProtectTest, BlobOfAnotherKeyDoesNotOpen) {
  std::string blob = sealed("secret");
  {
    // Another user's or computer's key.
    ScopedEnv other("VINTOR_ORGANIZER_KEYFILE", (dir.path / "other" / "token.key").string());
    // Creates the second key first, so that the blob is refused because of a wrong key and not
    // because the key file is absent.
    sealed("makes the other key");
    std::string back = "unchanged";
    EXPECT_FALSE(opens(blob, back));
  }
  std::string back;
  EXPECT_TRUE(opens(blob, back));
  EXPECT_EQ(back, "secret");
}

TEST_F(ProtectTest, AnyChangedTruncatedOrExtendedBlobFails) {
  const std::string blob = sealed("tok_abcdef");
  std::string out;
  // The 10-byte token gives a 38-byte blob: bytes 0 to 11 are the nonce, 12 to 21 the ciphertext
  // and 22 to 37 the tag. Flipping one bit in each byte covers all three parts.
  for (std::size_t i = 0; i < blob.size(); ++i) {
    std::string bad = blob;
    bad[i] = char(bad[i] ^ 0x01);
    EXPECT_FALSE(opens(bad, out)) << "byte " << i << " flipped";
  }
  for (std::size_t n = 0; n < blob.size(); ++n)
    EXPECT_FALSE(opens(blob.substr(0, n), out)) << "first " << n << " bytes";
  EXPECT_FALSE(opens(blob + "x", out));
  // This text is 33 bytes long, more than the 28 that nonce and tag take up, so it can't be
  // refused for its length alone.
  EXPECT_FALSE(opens("tok_abcdef plain text, not a blob", out));
}

// Opening must not create a key as sealing does: a fresh key could not open an existing blob.
TEST_F(ProtectTest, WithoutKeyFileNothingOpensAndNoKeyIsMade) {
  std::string out;
  EXPECT_FALSE(opens(std::string(40, 'a'), out));
  EXPECT_FALSE(fs::exists(keyFile));
}

TEST_F(ProtectTest, DamagedKeyFileIsReportedAndLeftAlone) {
  // An empty file and one byte either side of the required 32. The inner braces below close the
  // stream, so the bytes are on file before protect reads them.
  for (std::size_t size : {std::size_t(0), std::size_t(31), std::size_t(33)}) {
    fs::create_directories(keyFile.parent_path());
    { std::ofstream(keyFile, std::ios::binary) << std::string(size, 'k'); }
    std::string blob, err;
    EXPECT_FALSE(protects("t", blob, err)) << size;
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(blob.empty());
    // The damaged file must survive, since replacing it with a new key would end any chance of
    // recovering blobs sealed under the old one.
    EXPECT_EQ(slurp(keyFile), std::string(size, 'k'));
    std::string out;
    EXPECT_FALSE(opens(std::string(40, 'a'), out));
  }
}

TEST_F(ProtectTest, UnusableKeyLocationFailsWithAReason) {
  { std::ofstream(dir.path / "plainfile") << "x"; }
  // A regular file stands where a folder is needed, so the path can't be created whatever rights
  // the test runs with.
  ScopedEnv bad("VINTOR_ORGANIZER_KEYFILE", (dir.path / "plainfile" / "token.key").string());
  std::string blob, err;
  EXPECT_FALSE(protects("t", blob, err));
  EXPECT_FALSE(err.empty());
}

TEST_F(ProtectTest, ConcurrentFirstUseAgreesOnOneKey) {
  constexpr int kThreads = 8;
  std::vector<std::string> blobs(kThreads);
  std::vector<std::string> errs(kThreads);
  // Not vector<bool>, which packs its elements into shared bits, so that threads writing
  // neighbouring entries would race. With char, each thread writes an element of its own.
  std::vector<char> ok(kThreads, 0);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread counts itself in and then waits for all eight, so that the first calls to
      // protect overlap as much as possible.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      ok[i] = protects("token " + std::to_string(i), blobs[i], errs[i]);
    });
  }
  // Joined before any ASSERT, because returning early with a joinable thread would terminate the
  // process.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(ok[i]) << errs[i];
    std::string back;
    EXPECT_TRUE(opens(blobs[i], back)) << "blob " << i << " sealed under a key that lost";
    EXPECT_EQ(back, "token " + std::to_string(i));
  }
  // No temporary key files left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(keyFile.parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"token.key"});
}

// Without the override, the key lives in the per-user data folder.
class KeyLocationTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  ScopedEnv noOverride{"VINTOR_ORGANIZER_KEYFILE", std::nullopt};
  // Points at a folder that doesn't exist yet, which keeps the real user's key out of the test and
  // makes the code create the whole path.
  ScopedEnv home{"HOME", (dir.path / "home").string()};
};

TEST_F(KeyLocationTest, DataHomeWhenSetElseBelowHome) {
  struct Case {
    // nullopt leaves the variable unset, while "" sets it to an empty value; both must lead to the
    // folder below HOME.
    std::optional<std::string> dataHome;
    fs::path want;
  };
  const Case cases[] = {
      {(dir.path / "data").string(), dir.path / "data" / "vintor-organizer" / "token.key"},
      {std::nullopt, dir.path / "home" / ".local" / "share" / "vintor-organizer" / "token.key"},
      {"", dir.path / "home" / ".local" / "share" / "vintor-organizer" / "token.key"},
      // A relative value is not a valid base folder and is passed over.
      {"relative/data", dir.path / "home" / ".local" / "share" / "vintor-organizer" / "token.key"},
  };
  for (const auto& c : cases) {
    ScopedEnv data("XDG_DATA_HOME", c.dataHome);
    std::string blob = sealed("t");
    EXPECT_EQ(fs::file_size(c.want), 32u) << c.want;
    EXPECT_EQ(modeOf(c.want), 0600);
    EXPECT_EQ(modeOf(c.want.parent_path()), 0700);
    std::string back;
    EXPECT_TRUE(opens(blob, back));
    // The last three cases expect the same path, so a key left here would let the next case pass
    // without creating one.
    fs::remove(c.want);
  }
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(KeyLocationTest, NoHomeAndNoDataHomeMeansNoProtection) {
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  ScopedEnv noHome("HOME", std::nullopt);
  std::string blob, err;
  EXPECT_FALSE(protects("t", blob, err));
  EXPECT_FALSE(err.empty());
  std::string out;
  EXPECT_FALSE(opens(std::string(40, 'a'), out));
}

TEST(Sha1, KnownDigests) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The 56-byte text doesn't leave room in a 64-byte block for the padding byte and the 8-byte
  // length, so the padding spills into a second block. The million bytes fill exactly 15625
  // blocks.
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {std::string("\0\0", 2), "1489f923c4dca729178b3e3233458550d8dddf29"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexLower(pf::sha1(c.in)), c.want) << "length " << c.in.size();
}

// Fed whole and in uneven pieces, which must not change the digest.
TEST(Sha256, KnownDigestsWholeAndInPieces) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    pf::Sha256 whole;
    whole.add(c.in);
    EXPECT_EQ(whole.hex(), c.want) << "length " << c.in.size();
    pf::Sha256 pieces;
    // The steps run 1, 4, 13, 40 and so on, and substr cuts the last piece to fit. The 56-byte
    // text is fed as 1, 4, 13 and 38 bytes. For the empty text add is not called at all, and the
    // digest must still be right.
    for (std::size_t at = 0, step = 1; at < c.in.size(); at += step, step = step * 3 + 1)
      pieces.add(std::string_view(c.in).substr(at, step));
    EXPECT_EQ(pieces.hex(), c.want) << "in pieces, length " << c.in.size();
  }
}

TEST(RandomBytes, FillsWholeBuffersThatDiffer) {
  EXPECT_EQ(pf::randomBytes(nullptr, 0).msg, "");
  // One MiB each, so a source that hands out a limited amount per call has to be asked repeatedly.
  // Two such buffers agreeing by chance is out of the question.
  std::string a(1 << 20, '\0'), b(1 << 20, '\0');
  ASSERT_EQ(pf::randomBytes(a.data(), a.size()).msg, "");
  ASSERT_EQ(pf::randomBytes(b.data(), b.size()).msg, "");
  EXPECT_NE(a, b);
  // The tail was written too, not only the first chunk.
  EXPECT_NE(a.substr(a.size() - 64), std::string(64, '\0'));
}

}  // namespace
}  // namespace vintor
