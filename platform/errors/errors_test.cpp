/*
 * Checks that wrapping, joining and aggregating produce the exact texts and keep the causes
 * recognisable. Errors are built, combined, then looked up again through Is, As or a failed
 * Result.
 */
#include "platform/errors/errors.hpp"

#include <gtest/gtest.h>

namespace zelctl::platform::errors {
namespace {

const Error kSentinel = New("no components requested for installation manifest");

TEST(ErrorsTest, WrapKeepsIdentityAndJoinsTexts) {
  Error inner = Wrap("failed to build state", kSentinel);
  // inner is passed twice: as the cause that Is follows, and as text for the format, since Errorf
  // adds none of the cause's text itself.
  Error outer = Errorf(inner, "failed to compile values for {}: {}", "\"x\"", inner.Text());
  EXPECT_EQ(outer.Text(),
            "failed to compile values for \"x\": failed to build state: "
            "no components requested for installation manifest");
  EXPECT_TRUE(outer.Is(kSentinel));
  EXPECT_TRUE(outer.Is(inner));
  // Same text is not the same error.
  EXPECT_FALSE(New(kSentinel.Text()).Is(kSentinel));
  EXPECT_FALSE(kSentinel.Is(outer));
}

TEST(ErrorsTest, AggregateTexts) {
  EXPECT_EQ(Aggregate({New("a")}).Text(), "1 error occurred:\n\t* a\n\n");
  EXPECT_EQ(Aggregate({New("a"), New("b"), New("c")}).Text(),
            "3 errors occurred:\n\t* a\n\t* b\n\t* c\n\n");
}

TEST(ErrorsTest, JoinMatchesEveryMember) {
  Error a = New("a"), b = New("b");
  // b sits two levels down, behind Wrap, so finding it takes more than a look at the direct
  // causes.
  Error joined = Join({a, Wrap("ctx", b)});
  EXPECT_EQ(joined.Text(), "a\nctx: b");
  EXPECT_TRUE(joined.Is(a));
  EXPECT_TRUE(joined.Is(b));
  EXPECT_TRUE(Aggregate({a, b}).Is(b));
}

struct ExitDetail {
  int code;
};

TEST(ErrorsTest, DetailFoundThroughWrapping) {
  Error exit = Error::WithDetail("exit status 2", ExitDetail{2});
  Error wrapped = Wrap("helm failed", exit);
  // The detail belongs to exit, while wrapped has none of its own. The pointer leads into a node
  // that wrapped keeps alive.
  ASSERT_NE(wrapped.As<ExitDetail>(), nullptr);
  EXPECT_EQ(wrapped.As<ExitDetail>()->code, 2);
  EXPECT_EQ(New("x").As<ExitDetail>(), nullptr);
}

TEST(ErrorsTest, ResultCarriesError) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return Unexpected(Wrap("reading", kSentinel));
    return 7;
  };
  EXPECT_EQ(f(true).value(), 7);
  ASSERT_FALSE(f(false).has_value());
  EXPECT_TRUE(f(false).error().Is(kSentinel));
}

}  // namespace
}  // namespace zelctl::platform::errors
