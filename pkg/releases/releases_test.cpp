/*
 * Tests the release store against a fake download site backed by a temporary directory. A test
 * writes site files or sets answers, calls the store, then compares the value or the error text,
 * and often the request paths the site recorded. StoreTest covers the version index and the
 * single-file fetches. VerifiedBinaryTest adds a gpg key, exported through the environment, so
 * that whole releases can be signed and taken through checksum, signature and unpacking. The last
 * test replaces the client of the default store with one that answers by itself.
 */
#include "pkg/releases/releases.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/text/text.hpp"
#include "testing/fakedownloadsite/fakedownloadsite.hpp"
#include "testing/fakedownloadsite/release.hpp"
#include "testing/gpgkey/gpgkey.hpp"
#include "testing/tempdir/tempdir.hpp"
#include "testing/zipwriter/zipwriter.hpp"

namespace zelctl::releases {
namespace {

namespace http = platform::http;
using platform::context::Background;
using testutil::FakeDownloadSite;
using testutil::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The fields are built in the order they are declared: the directory must exist before the site
// that gets its path, and the site before the store that gets its URL. Reordering them would break
// the constructor.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : site_(dir_.path()), store_(site_.URL(), "zelctl", http::DefaultClient()) {}

  // Folds value and failure into one string, so that a table row can expect either a version or
  // "error: ..." with a single comparison.
  std::string latest() {
    auto v = store_.LatestAvailableVersion(Background());
    return v ? v->String() : "error: " + v.error().Text();
  }

  TempDir dir_;
  FakeDownloadSite site_;
  GenericStore store_;
};

// Tags are normalized when parsed: a leading v is dropped and absent parts become zero, so "2"
// reads as 2.0.0. An index without "latest" fails like one with an empty tag, even when "releases"
// lists a version.
TEST_F(StoreTest, LatestAvailableVersion) {
  struct Case {
    const char* index;
    std::string want;
  } cases[] = {
      {R"({"latest": {"tag": "v1.15.0"}})", "1.15.0"},
      {R"({"latest": {"tag": "1.15.0-rc.1+build.7"}, "releases": {}})", "1.15.0-rc.1+build.7"},
      {R"({"latest": {"tag": "2"}})", "2.0.0"},
      {R"({"latest": {"tag": ""}})", "error: Invalid Semantic Version"},
      {R"({"releases": {"v9.0.0": {"tag": "v9.0.0"}}})", "error: Invalid Semantic Version"},
      {R"({"latest": {"tag": "release-5"}})", "error: Invalid Semantic Version"},
      {R"({"latest": "1.15.0"})", R"(error: json: cannot decode string into "latest" of type object)"},
  };
  for (const Case& c : cases) {
    // The same store is asked again after each rewrite, so a store that kept an earlier index
    // would fail from the second case on.
    testutil::WriteSiteFile(dir_.path(), testutil::kVersionIndex, c.index);
    EXPECT_EQ(latest(), c.want) << c.index;
  }
  // One path for all the cases: the version comes from the index alone, and an unusable tag leads
  // to no further request.
  EXPECT_THAT(site_.Requests(), ::testing::Each(std::string("/zelctl/versions.json")));
}

TEST_F(StoreTest, LatestAvailableVersionFailures) {
  site_.Answer("/zelctl/versions.json", 404);
  EXPECT_EQ(latest(), "error: failed to fetch the target tag");
  // The body is a valid index, so this fails only if the status is judged before the body; 9.9.9
  // must not come out.
  site_.Answer("/zelctl/versions.json", 500, R"({"latest": {"tag": "9.9.9"}})");
  EXPECT_EQ(latest(), "error: failed to fetch the target tag");
  // With status 200 the body is parsed and the parser's own message comes through, instead of the
  // text used for a bad status.
  site_.Answer("/zelctl/versions.json", 200, "<html>");
  EXPECT_THAT(latest(), HasSubstr("error: parse error at line 1"));
  // A redirect is followed by the client; the status that counts is the last.
  testutil::WriteSiteFile(dir_.path(), "zelctl/moved.json", R"({"latest": {"tag": "1.2.3"}})");
  site_.Redirect("/zelctl/versions.json", "/zelctl/moved.json");
  EXPECT_EQ(latest(), "1.2.3");

  // The transport's error comes back unchanged.
  std::string url;
  {
    // The site is destroyed at the end of this block while its URL lives on, so the request below
    // fails in the transport and not with a status.
    FakeDownloadSite gone(dir_.path());
    url = gone.URL();
  }
  GenericStore unreachable(url, "zelctl", http::DefaultClient());
  auto v = unreachable.LatestAvailableVersion(Background());
  ASSERT_FALSE(v);
  // What follows the URL is the transport's wording, so only the front is compared.
  EXPECT_THAT(v.error().Text(), ::testing::StartsWith("Get \"" + url + "/zelctl/versions.json\": "));
}

// The three fetches share one signature, so a pointer to member runs the same checks on each. A
// bad version must fail before anything is sent. A good one goes into the path as written: v1.2 is
// asked for under /zelctl/v1.2/, not under 1.2.0.
TEST_F(StoreTest, VersionIsCheckedBeforeAnyRequestAndUsedAsWritten) {
  using Fetch = platform::errors::Result<std::string> (GenericStore::*)(
      const platform::context::Context&, const std::string&, const std::string&, const std::string&,
      const std::string&);
  // The file is the last part of the path the operation asks for, and statusError is its text when
  // the site has no such file.
  struct Op {
    Fetch fetch;
    const char* file;
    const char* statusError;
  } ops[] = {
      {&GenericStore::FetchReleaseArchive, "zelctl-linux-amd64.zip", "failed to fetch the target release"},
      {&GenericStore::FetchReleaseArchiveSignature, "zelctl-linux-amd64.zip.sig",
       "failed to fetch the target release signature"},
      {&GenericStore::FetchReleaseArchiveChecksum, "zelctl-SHA256SUMS", "failed to fetch the target release checksum"},
  };
  for (const Op& op : ops) {
    // The checksum operation takes the list's file name, the others a name.
    const std::string name = op.fetch == &GenericStore::FetchReleaseArchiveChecksum ? "zelctl-SHA256SUMS" : "zelctl";
    // Taken anew for each operation, because the good versions of the one before have already
    // added requests.
    const std::size_t sent = site_.Requests().size();
    // Case counts, as "Latest" and "V1.2.3" show, and a fourth number is refused although fewer
    // than three are accepted, as in v1.2 below.
    for (const char* bad : {"release-5", "Latest", "", "1.2.3.4", "V1.2.3"}) {
      auto r = (store_.*op.fetch)(Background(), name, bad, "linux", "amd64");
      ASSERT_FALSE(r) << bad;
      EXPECT_TRUE(r.error().Is(ErrInvalidVersion)) << bad << ": " << r.error().Text();
    }
    EXPECT_EQ(site_.Requests().size(), sent);
    for (const char* good : {"1.2.3-rc.1", "v1.2", "latest"}) {
      // The site holds none of these files, so an accepted version gets as far as the request and
      // then fails with the operation's own status text.
      auto r = (store_.*op.fetch)(Background(), name, good, "linux", "amd64");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), op.statusError);
      EXPECT_EQ(site_.Requests().back(), std::string("/zelctl/") + good + "/" + op.file);
    }
  }
}

// The name passed in only selects the list file; the line is chosen by the store's project with
// the system and architecture. For linux and amd64 that gives bbbb from the zelctl line, not aaaa,
// although the list is called other-SHA256SUMS.
TEST_F(StoreTest, ChecksumIsTheOneOfTheStoresOwnArchive) {
  testutil::WriteSiteFile(dir_.path(), "zelctl/1.0.0/other-SHA256SUMS",
                          "aaaa  other-linux-amd64.zip\nbbbb  zelctl-linux-amd64.zip\ncccc  zelctl-linux-arm64.zip\n");
  EXPECT_EQ(*store_.FetchReleaseArchiveChecksum(Background(), "other-SHA256SUMS", "1.0.0", "linux", "amd64"), "bbbb");
  EXPECT_EQ(*store_.FetchReleaseArchiveChecksum(Background(), "other-SHA256SUMS", "1.0.0", "linux", "arm64"), "cccc");
  // None listed: no digest and no error; the verification fails later.
  EXPECT_EQ(*store_.FetchReleaseArchiveChecksum(Background(), "other-SHA256SUMS", "1.0.0", "darwin", "amd64"), "");
}

TEST_F(StoreTest, FetchOperationsReturnTheFilesBytes) {
  // The length is given because the text holds a zero byte, where a plain C string would end. The
  // 12 bytes are two letters, three escaped bytes, the six letters of "binary" and the last
  // escaped byte.
  const std::string bytes("PK\x03\x04\0binary\xff", 12);
  testutil::WriteSiteFile(dir_.path(), "zelctl/latest/zelctl-linux-amd64.zip", bytes);
  testutil::WriteSiteFile(dir_.path(), "zelctl/latest/zelctl-linux-amd64.zip.sig", "sig");
  EXPECT_EQ(*store_.FetchLatestReleaseArchive(Background(), "zelctl", "linux", "amd64"), bytes);
  EXPECT_EQ(*store_.FetchLatestReleaseArchiveSignature(Background(), "zelctl", "linux", "amd64"), "sig");
  testutil::WriteSiteFile(dir_.path(), "zelctl/latest/zelctl-SHA256SUMS", "dd  zelctl-linux-amd64.zip\n");
  EXPECT_EQ(*store_.FetchLatestReleaseArchiveChecksum(Background(), "zelctl-SHA256SUMS", "linux", "amd64"), "dd");
}

// Each small file of the site is read up to its limit and refused past it,
// naming the limit; a file of exactly the limit is read.
TEST_F(StoreTest, FilesPastTheirLimitAreRefused) {
  const std::string index = R"({"latest": {"tag": "1.2.3"}})";
  const std::string sums = "dd  zelctl-linux-amd64.zip\n";
  // The size must be at least the length of the text, or the subtraction wraps around. The blanks
  // come after the content, so the index and the list can still be read at full size and only the
  // size decides.
  auto padded = [](const std::string& text, std::size_t size) { return text + std::string(size - text.size(), ' '); };
  struct Case {
    std::string file;
    std::size_t limit;
    std::string content;  // padded to the limit, and to one byte more
    // Gives the operations one result type, so that the loop can treat the index like the other
    // two files.
    std::function<platform::errors::Result<std::string>()> fetch;
  };
  const Case cases[] = {
      {"zelctl/versions.json", kMaxIndexBytes, index,
       [this]() -> platform::errors::Result<std::string> {
         auto v = store_.LatestAvailableVersion(Background());
         // The lambda states its return type because its two returns differ, an unexpected error
         // and a string.
         if (!v) return std::unexpected(v.error());
         return v->String();
       }},
      {"zelctl/latest/zelctl-SHA256SUMS", kMaxChecksumListBytes, sums,
       [this] { return store_.FetchLatestReleaseArchiveChecksum(Background(), "zelctl-SHA256SUMS", "linux", "amd64"); }},
      {"zelctl/latest/zelctl-linux-amd64.zip.sig", kMaxSignatureBytes, "sig",
       [this] { return store_.FetchLatestReleaseArchiveSignature(Background(), "zelctl", "linux", "amd64"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testutil::WriteSiteFile(dir_.path(), c.file, padded(c.content, c.limit));
    auto fits = c.fetch();
    EXPECT_TRUE(fits) << fits.error().Text();
    testutil::WriteSiteFile(dir_.path(), c.file, padded(c.content, c.limit + 1));
    auto past = c.fetch();
    ASSERT_FALSE(past);
    // The kind is checked apart from the text: code can test for it with Is, while the message
    // names the URL and the limit for a reader.
    EXPECT_TRUE(past.error().Is(http::ErrBodyTooLarge()));
    EXPECT_EQ(past.error().Text(), "Get \"" + site_.URL() + "/" + c.file + "\": answer body larger than the limit of " +
                                       platform::text::FormatSize(c.limit));
  }
}

// Makes a new key for each test and sets its public half as the built-in one, so that what key_
// signs is accepted without a key being passed.
class VerifiedBinaryTest : public StoreTest {
 protected:
  void SetUp() override {
    // A skip in SetUp skips the test body too, so the bodies can use key_ without testing it for
    // null.
    if (!testutil::GpgKey::Available()) GTEST_SKIP() << "gpg is not installed";
    key_ = std::make_unique<testutil::GpgKey>();
    // The test build's built-in key comes from the environment.
    ::setenv("ZELCTL_TEST_RELEASE_KEY", key_->ArmoredPublicKey().c_str(), 1);
  }
  // Keeps this test's key from being taken as the built-in one by later tests in the same process.
  // It also runs after a skip, when there may be nothing to unset.
  void TearDown() override { ::unsetenv("ZELCTL_TEST_RELEASE_KEY"); }

  // Returns the binary or "error: ..." in the manner of latest().
  std::string fetch(const std::string& version = "latest", const std::string& os = "linux") {
    auto binary = store_.FetchVerifiedBinary(Background(), "zelctl", "zelctl", version, os, "amd64");
    return binary ? *binary : "error: " + binary.error().Text();
  }

  std::unique_ptr<testutil::GpgKey> key_;
};

TEST_F(VerifiedBinaryTest, AGoodReleaseGivesItsBinary) {
  const std::filesystem::path binary = dir_.Write("build/zelctl", "#!/bin/sh\necho new\n");
  std::filesystem::permissions(binary, std::filesystem::perms(0755));
  // The release has to be reachable both as latest and under its own number, since both are
  // fetched below.
  testutil::MakeRelease(*key_, binary, "1.15.0", dir_.path());

  EXPECT_EQ(fetch(), "#!/bin/sh\necho new\n");
  EXPECT_EQ(fetch("1.15.0"), "#!/bin/sh\necho new\n");
  // The order is checked as well as the paths: archive, checksum list, signature, and nothing
  // else. This has to stand before the fetch of 1.16.0, whose request would lengthen the list.
  EXPECT_THAT(site_.Requests(), ElementsAre("/zelctl/latest/zelctl-linux-amd64.zip", "/zelctl/latest/zelctl-SHA256SUMS",
                                            "/zelctl/latest/zelctl-linux-amd64.zip.sig",
                                            "/zelctl/1.15.0/zelctl-linux-amd64.zip", "/zelctl/1.15.0/zelctl-SHA256SUMS",
                                            "/zelctl/1.15.0/zelctl-linux-amd64.zip.sig"));
  EXPECT_EQ(fetch("1.16.0"),
            "error: could not fetch the release archive for \"1.16.0\": failed to fetch the target release");
}

TEST_F(VerifiedBinaryTest, WindowsBinariesEndInExe) {
  // The system is given in upper case to show two rules at once: the .exe ending is chosen
  // whatever the case, while the archive's name keeps WINDOWS as it was passed.
  const std::string archive =
      testutil::MakeZip({{"zelctl.exe", "MZ program"}, {"zelctl.exe.sig", key_->Sign("MZ program")}});
  testutil::WriteSiteFile(dir_.path(), "zelctl/latest/zelctl-WINDOWS-amd64.zip", archive);
  testutil::WriteSiteFile(dir_.path(), "zelctl/latest/zelctl-WINDOWS-amd64.zip.sig", key_->Sign(archive));
  // The checksum list names the store's own archive for the platform.
  testutil::ReplaceLatestArchive(dir_.path(), archive, *key_);
  // The first 64 characters of the existing list are the archive's SHA-256 in hexadecimal. They
  // are kept and paired with the WINDOWS name, with the two blanks that checksumFor splits at.
  testutil::WriteSiteFile(
      dir_.path(), "zelctl/latest/zelctl-SHA256SUMS",
      testutil::ReadSiteFile(dir_.path(), "zelctl/latest/zelctl-SHA256SUMS").substr(0, 64) +
          "  zelctl-WINDOWS-amd64.zip\n");
  EXPECT_EQ(fetch("latest", "WINDOWS"), "MZ program");
}

TEST_F(VerifiedBinaryTest, ASignatureFailureStopsBeforeTheArchiveIsOpened) {
  // Not even a zip: were it opened, the failure would be another.
  testutil::ReplaceLatestArchive(dir_.path(), "not a zip", *key_);
  EXPECT_THAT(fetch(), HasSubstr("could not parse the release archive as a zip file"));
  // Only the signature file changes, so the checksum still matches and the failure has to come
  // from the signature check.
  testutil::WriteSiteFile(dir_.path(), testutil::kLatestArchiveSignature, key_->Sign("something else"));
  EXPECT_EQ(fetch(), "error: could not verify the release archive signature: failed to verify detached signature: "
                     "invalid signature");
}

// A signed archive of a couple of megabytes whose binary inflates past the
// archive's limit is refused, whether its headers say so or claim less.
TEST_F(VerifiedBinaryTest, ABinaryThatInflatesPastTheLimitIsRefused) {
  // One byte over the limit of 256 MiB, which still fits in 32 bits.
  constexpr auto kPast = static_cast<std::uint32_t>(kMaxArchiveBytes + 1);
  // Without a value the header states the real size; with 1u << 20 it claims 1 MiB. A check of the
  // header alone would let the second through, so the inflated bytes have to be counted too.
  const std::optional<std::uint32_t> declared[] = {std::nullopt, 1u << 20};
  for (const auto& size : declared) {
    SCOPED_TRACE(size ? "declaring 1 MiB" : "declaring its size");
    testutil::ReplaceLatestArchive(dir_.path(), testutil::MakeRunZip({{"zelctl", kPast, '\0', size}}), *key_);
    EXPECT_EQ(fetch(),
              "error: could not open the binary file in the release archive, for release \"latest\": "
              "read zelctl: file larger than the limit of 256 MiB");
  }
}

// A client that answers every request itself, to show which one the store uses.
class CannedDoer : public HTTPRequestDoer {
 public:
  platform::errors::Result<http::Response> Do(const http::Request& request) override {
    urls.push_back(request.URL);
    http::Response r;
    r.StatusCode = 200;
    r.Body = R"({"latest": {"tag": "v7.0.0"}})";
    return r;
  }
  std::vector<std::string> urls;
};

TEST(DefaultStoreTest, SiteOfTheSettingsAndTheClientSet) {
  // The test build's download site comes from the environment.
  ::setenv("ZELCTL_TEST_DOWNLOAD_URL", "https://dl.example", 1);
  EXPECT_EQ(Default()->BaseURL, "https://dl.example");
  EXPECT_EQ(Default()->Project, "zelctl");
  // The pointer is shared, so the test can still read the recorded URLs after handing the client
  // over.
  auto doer = std::make_shared<CannedDoer>();
  SetClient(doer);
  auto v = LatestAvailableVersion(Background());
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->String(), "7.0.0");
  EXPECT_THAT(doer->urls, ElementsAre("https://dl.example/zelctl/versions.json"));
  // The client set here serves the whole process; left in place, the canned one would go on
  // answering for later users of the default store.
  SetClient(http::DefaultClient());
}

}  // namespace
}  // namespace zelctl::releases
