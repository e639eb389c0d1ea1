/*
 * Checks SHA-256 against known digests, across whole, piecewise and file input, and checks that
 * random output varies. Calls with a result report success through ok(), while update and
 * randomBytes return a value only on failure, so a false has_value() means success.
 */
#include "app/base/crypto.h"
#include "app/base/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace orvane {
namespace {

// The last text is 56 bytes long, so the padding and length no longer fit its 64-byte block and a
// second one is needed.
TEST(Crypto, Sha256KnownDigests) {
  struct {
    std::string in;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    auto d = sha256(c.in);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(hexDigits(*d), c.hex);
  }
}

TEST(Crypto, PiecesAndFilesGiveTheSameDigest) {
  std::string data;
  for (int i = 0; i < 200000; ++i) data += char(i * 7);
  auto whole = sha256(data);
  ASSERT_TRUE(whole.ok());

  sha256Hasher h;
  // 4093 is no multiple of the 64-byte block, so pieces end inside blocks and the hasher must
  // carry the rest over.
  for (std::size_t at = 0; at < data.size(); at += 4093)
    ASSERT_FALSE(h.update(std::string_view(data).substr(at, 4093)).has_value());
  auto pieces = h.finish();
  ASSERT_TRUE(pieces.ok());
  EXPECT_EQ(*pieces, *whole);
  EXPECT_FALSE(h.finish().ok());  // a finished hasher refuses more work
  EXPECT_TRUE(h.update("x").has_value());

  const auto file = std::filesystem::path(testing::TempDir()) / "orvane-crypto-test.bin";
  std::ofstream(file, std::ios::binary) << data;
  auto fromFile = sha256File(pathToUTF8(file));
  ASSERT_TRUE(fromFile.ok()) << fromFile.error().what();
  EXPECT_EQ(*fromFile, *whole);
  std::filesystem::remove(file);
  auto missing = sha256File(pathToUTF8(file));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().what(), "open " + pathToUTF8(file) + ": no such file or directory");
}

TEST(Crypto, RandomBytes) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 16; ++i) {
    auto v = randomUint64();
    ASSERT_TRUE(v.ok());
    seen.insert(*v);
  }
  // A repeat among 16 random 64-bit values is too unlikely to matter.
  EXPECT_EQ(seen.size(), 16u);
  std::string big(100000, '\0');
  ASSERT_FALSE(randomBytes(big.data(), big.size()).has_value());
  EXPECT_NE(big.find_first_not_of('\0'), std::string::npos);
}

}  // namespace
}  // namespace orvane
