// The lazy stubs over a real library (libavutil): nothing is loaded before the first call, calls
// arrive with their arguments intact (integers, structures in registers, floating point, variadic),
// and threads racing on a first call all get the right answer.
#include <dlfcn.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/rational.h>
}

#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kAvutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);

bool avutil_loaded() {
  void* handle = dlopen(kAvutil, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// First in the file, so the library is not there yet also when the binary runs every case at once.
TEST(LazyLibraries, TheLibraryLoadsOnTheFirstCallOnly) {
  ASSERT_FALSE(avutil_loaded()) << "the executable needs libavutil at start-up";
  EXPECT_EQ(av_rescale_q(90000, AVRational{1, 90000}, AVRational{1, 1000}), 1000);
  EXPECT_TRUE(avutil_loaded());
}

TEST(LazyLibraries, ArgumentsPassThroughTheStub) {
  const AVRational half = av_d2q(0.5, 100);  // a double in a vector register, a structure back
  EXPECT_EQ(half.num, 1);
  EXPECT_EQ(half.den, 2);
  char* text = av_asprintf("%d-%s-%.2f-%lld", 7, "seven", 2.25, 1LL << 40);  // variadic, with a double
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "7-seven-2.25-1099511627776");
  av_free(text);
}

TEST(LazyLibraries, ThreadsRacingOnAFirstCallAllGetTheAnswer) {
  std::vector<std::thread> threads;
  std::vector<std::int64_t> answers(8, 0);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&answers, i] { answers[i] = av_gcd(1071, 462); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::int64_t answer : answers) EXPECT_EQ(answer, 21);
}

}  // namespace
