#include "platform/dl/dl.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zelctl::platform::dl {
namespace {

#define LIBC_FUNCTIONS(X) X(getpid) X(strlen)

struct LibcApi {
  LIBC_FUNCTIONS(ZEL_DL_MEMBER)
};

errors::Result<> bindLibc(const Library& lib, LibcApi& t) {
  LIBC_FUNCTIONS(ZEL_DL_BIND)
  return {};
}

TEST(LibraryTest, BoundFunctionsAreTheLibrarysOwn) {
  auto lib = Library::Open("libc.so.6");
  ASSERT_TRUE(lib) << lib.error().Text();
  LibcApi t;
  ASSERT_TRUE(bindLibc(*lib, t));
  EXPECT_EQ(t.getpid(), ::getpid());
  EXPECT_EQ(t.strlen("seven!!"), 7u);
}

TEST(LibraryTest, MissingLibraryAndSymbolAreNamed) {
  auto missing = Library::Open("libzel-missing.so.1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "cannot load libzel-missing.so.1: libzel-missing.so.1: cannot open shared object file: "
            "No such file or directory");

  auto lib = Library::Open("libc.so.6");
  ASSERT_TRUE(lib);
  auto sym = lib->Symbol("zel_no_such_function");
  ASSERT_FALSE(sym);
  EXPECT_EQ(sym.error().Text(), "libc.so.6 has no symbol zel_no_such_function");

  decltype(&::getpid) slot = nullptr;
  auto bound = lib->Bind("zel_no_such_function", slot);
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().Text(), "libc.so.6 has no symbol zel_no_such_function");
  EXPECT_EQ(slot, nullptr);
}

std::atomic<int> gBinds{0};

errors::Result<> countingBind(const Library& lib, LibcApi& t) {
  ++gBinds;
  // Long enough for the other threads to arrive while the first one binds.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return bindLibc(lib, t);
}

TEST(LazyTest, ManyThreadsBindOnceAndShareTheTable) {
  static Lazy<LibcApi> libc("libc.so.6", countingBind);
  std::vector<const LibcApi*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      const auto& api = libc.Get();
      if (api) seen[i] = *api;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(gBinds.load(), 1);
  for (const LibcApi* api : seen) {
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api, seen[0]);
  }
  EXPECT_EQ(seen[0]->strlen("abc"), 3u);
}

TEST(LazyTest, AFailureIsKeptAndReturnedToEveryCaller) {
  static Lazy<LibcApi> missing("libzel-missing.so.1", bindLibc);
  const auto& first = missing.Get();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Text().starts_with("cannot load libzel-missing.so.1: "));
  const auto& second = missing.Get();
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().SameAs(first.error()));

  static Lazy<LibcApi> noSymbol("libc.so.6", [](const Library& lib, LibcApi&) -> errors::Result<> {
    decltype(&::getpid) slot = nullptr;
    return lib.Bind("zel_no_such_function", slot);
  });
  ASSERT_FALSE(noSymbol.Get());
  EXPECT_EQ(noSymbol.Get().error().Text(), "libc.so.6 has no symbol zel_no_such_function");
}

}  // namespace
}  // namespace zelctl::platform::dl
