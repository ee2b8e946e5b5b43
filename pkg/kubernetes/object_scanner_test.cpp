#include "pkg/kubernetes/object_scanner.hpp"

#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelctl::kubernetes {
namespace {

using platform::kube::Object;

const std::string kNamespace = "apiVersion: v1\nkind: Namespace\nmetadata:\n  name: zel\n";
const std::string kSecret =
    "apiVersion: v1\nkind: Secret\nmetadata:\n  name: agent-credentials\n  namespace: zel\n"
    "data:\n  privatekey.pem: \"c2VjcmV0LWtleQ==\"\ntype: Opaque\n";

// What the function saw, as "Kind/name" per object.
struct Seen {
  std::vector<std::string> objects;
  ObjectScanner::Function fn() {
    return [this](const context::Context&, const Object& object) -> errors::Result<void> {
      objects.push_back(object.GetKind() + "/" + object.GetName());
      return {};
    };
  }
};

errors::Result<void> scan(const std::string& stream, Seen& seen) {
  std::istringstream in(stream);
  return ObjectScanner(in).ForEach(context::Background(), seen.fn());
}

TEST(ObjectScannerTest, SplitsDocumentsAtSeparatorLines) {
  struct Case {
    std::string name;
    std::string stream;
    std::vector<std::string> want;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {"namespace then secret", kNamespace + "---\n" + kSecret, {"Namespace/zel", "Secret/agent-credentials"}, ""},
      {"the program's own stream", kNamespace.substr(0, kNamespace.size() - 1) + "\n---\n" + kSecret,
       {"Namespace/zel", "Secret/agent-credentials"}, ""},
      {"carriage returns", "apiVersion: v1\r\nkind: Namespace\r\nmetadata: {name: a}\r\n---\r\nkind: Namespace\r\n"
                           "metadata: {name: b}",
       {"Namespace/a", "Namespace/b"}, ""},
      {"trailing separator", kNamespace + "---\n", {"Namespace/zel"}, ""},
      {"empty stream", "", {}, ""},
      // "--- " is no separator: it stays in the document, where YAML reads
      // it as the start of a document of its own and keeps the first one.
      {"separator with a blank", kNamespace + "--- \n" + kSecret, {"Namespace/zel"}, ""},
      {"blank before the first document", "--- \n" + kNamespace, {"Namespace/zel"}, ""},
      {"empty first document", "---\n" + kNamespace, {}, "error unmarshalling  : Object 'Kind' is missing"},
      {"two separators in a row", kNamespace + "---\n---\n" + kSecret, {"Namespace/zel"},
       "error unmarshalling  : Object 'Kind' is missing"},
      {"blank line after the last separator", kNamespace + "---\n\n", {"Namespace/zel"},
       "error unmarshalling  : Object 'Kind' is missing"},
      {"not a mapping", "- a\n- b\n", {}, "error unmarshalling  : cannot unmarshal array into an object"},
      {"broken yaml", "kind: Secret\n  data: [\n", {}, ""},
  };
  for (const auto& c : cases) {
    Seen seen;
    auto result = scan(c.stream, seen);
    EXPECT_EQ(seen.objects, c.want) << c.name;
    if (c.name == "broken yaml") {
      ASSERT_FALSE(result) << c.name;
      EXPECT_TRUE(result.error().Text().starts_with("error unmarshalling  : yaml: line ")) << result.error().Text();
    } else if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().Text();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().Text(), c.error) << c.name;
    }
  }
}

TEST(ObjectScannerTest, DecodedObjectsAreJSONTrees) {
  std::istringstream in(kSecret);
  nlohmann::json got;
  auto result = ObjectScanner(in).ForEach(context::Background(), [&](const context::Context&, const Object& object) {
    got = object.Content();
    return errors::Result<void>();
  });
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(got, nlohmann::json::parse(R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"agent-credentials",
      "namespace":"zel"},"data":{"privatekey.pem":"c2VjcmV0LWtleQ=="},"type":"Opaque"})"));
}

TEST(ObjectScannerTest, FailuresNameTheObjectButNeverItsContent) {
  std::istringstream in(kNamespace + "---\n" + kSecret);
  auto cause = errors::New("the cluster said no");
  int calls = 0;
  auto result = ObjectScanner(in).ForEach(context::Background(), [&](const context::Context&, const Object& object) {
    ++calls;
    return object.GetKind() == "Secret" ? errors::Result<void>(errors::Unexpected(cause)) : errors::Result<void>();
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(result.error().Text(), "error applying object Secret agent-credentials: the cluster said no");
  EXPECT_TRUE(result.error().Is(cause));

  // A value the YAML reader rejects is not quoted back.
  Seen seen;
  auto tagged = scan("kind: Secret\ndata:\n  key: !!int c2VjcmV0LWtleQ==\n", seen);
  ASSERT_FALSE(tagged);
  EXPECT_EQ(tagged.error().Text(), "error unmarshalling  : yaml: line 3, column 8: value is not a valid !!int");
}

TEST(ObjectScannerTest, LongLinesAreRefused) {
  const std::string fits(kMaxLineLength - 11, 'x');  // the line is exactly the limit
  Seen seen;
  EXPECT_TRUE(scan("kind: ConfigMap\nmetadata: {name: a}\ndata: {k: " + fits + "}\r\n", seen));
  EXPECT_EQ(seen.objects, std::vector<std::string>{"ConfigMap/a"});

  Seen refused;
  auto result = scan(kNamespace + "---\nkind: ConfigMap\ndata: {k: " + std::string(kMaxLineLength, 'x') + "}\n", refused);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "error reading manifest: line 7 is longer than 65536 bytes");
  EXPECT_EQ(refused.objects, std::vector<std::string>{"Namespace/zel"});
}

// A stream that delivers its text and then fails.
class FailingBuf : public std::streambuf {
 public:
  explicit FailingBuf(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override { throw std::runtime_error("device gone"); }

 private:
  std::string text_;
};

TEST(ObjectScannerTest, ABrokenStreamIsAnErrorAndItsLastDocumentIsDropped) {
  FailingBuf buf(kNamespace + "---\n" + kSecret);
  std::istream in(&buf);
  Seen seen;
  auto result = ObjectScanner(in).ForEach(context::Background(), seen.fn());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "error reading manifest: read failed");
  // The secret may be cut short: only what was complete is applied.
  EXPECT_EQ(seen.objects, std::vector<std::string>{"Namespace/zel"});
}

TEST(ObjectScannerTest, ACancelledContextStopsBeforeTheNextLine) {
  auto [ctx, cancel] = context::WithCancel(context::Background());
  std::istringstream in(kNamespace + "---\n" + kSecret);
  std::vector<std::string> seen;
  auto result = ObjectScanner(in).ForEach(ctx, [&, cancel = cancel](const context::Context&, const Object& object) {
    seen.push_back(object.GetKind());
    cancel();
    return errors::Result<void>();
  });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(context::Canceled()));
  EXPECT_EQ(result.error().Text(), "context canceled");
  EXPECT_EQ(seen, std::vector<std::string>{"Namespace"});
}

}  // namespace
}  // namespace zelctl::kubernetes
