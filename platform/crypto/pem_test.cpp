#include "platform/crypto/pem.hpp"

#include <gtest/gtest.h>

namespace zelctl::platform::crypto {
namespace {

TEST(PEMTest, FirstWellFormedBlockWhateverItsLabel) {
  std::string text =
      "junk before\n"
      "-----BEGIN BROKEN-----\n"
      "not base64 !\n"
      "-----END BROKEN-----\n"
      "-----BEGIN MISMATCH-----\n"
      "aGk=\n"
      "-----END OTHER-----\n"
      "-----BEGIN ANY LABEL AT ALL-----\r\n"
      "aGVs\r\n"
      "bG8=\r\n"
      "-----END ANY LABEL AT ALL-----\r\n"
      "-----BEGIN SECOND-----\n"
      "eA==\n"
      "-----END SECOND-----\n";
  auto block = DecodePEM(text);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->Type, "ANY LABEL AT ALL");
  EXPECT_EQ(block->Bytes, "hello");
  EXPECT_TRUE(block->Headers.empty());
}

TEST(PEMTest, HeadersOfTheLegacyEncryptedForm) {
  auto block = DecodePEM(
      "-----BEGIN RSA PRIVATE KEY-----\n"
      "Proc-Type: 4,ENCRYPTED\n"
      "DEK-Info: AES-256-CBC,00FF\n"
      "\n"
      "aGk=\n"
      "-----END RSA PRIVATE KEY-----\n");
  ASSERT_TRUE(block);
  EXPECT_EQ(block->Headers, (std::vector<std::pair<std::string, std::string>>{{"Proc-Type", "4,ENCRYPTED"},
                                                                           {"DEK-Info", "AES-256-CBC,00FF"}}));
  EXPECT_EQ(block->Bytes, "hi");
}

TEST(PEMTest, NoBlock) {
  for (const std::string& text : {
           std::string(""),
           std::string("just text"),
           std::string("-----BEGIN KEY-----\naGk=\n"),                       // truncated: no END line
           std::string("-----BEGIN KEY-----\naGk=\n-----END KEY"),            // truncated END line
           std::string("x-----BEGIN KEY-----\naGk=\n-----END KEY-----\n"),   // BEGIN not at a line start
           std::string("-----BEGIN KEY-----\naGk\n-----END KEY-----\n"),      // bad padding
       }) {
    EXPECT_FALSE(DecodePEM(text)) << text;
  }
}

TEST(PEMTest, EncodeWrapsAt64AndDecodesBack) {
  std::string bytes(100, '\x5a');
  std::string text = EncodePEM("PUBLIC KEY", bytes);
  EXPECT_TRUE(text.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_TRUE(text.ends_with("\n-----END PUBLIC KEY-----\n"));
  size_t firstLine = text.find('\n') + 1;
  EXPECT_EQ(text.find('\n', firstLine) - firstLine, 64u);
  auto block = DecodePEM(text);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->Type, "PUBLIC KEY");
  EXPECT_EQ(block->Bytes, bytes);
}

}  // namespace
}  // namespace zelctl::platform::crypto
