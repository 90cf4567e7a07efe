#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zq::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The build says which way its platform's pause must wait: on Windows the high-resolution
// timer (Wine grants it, and so does every Windows from 10 1803 on), on Linux the C++ library.
TEST(SleepMethod, IsThePlatformsOwn) {
  EXPECT_STREQ(sleepMethodName(sleepMethod()), ZQ_EXPECTED_SLEEP_METHOD);
}

TEST(SleepUntil, NeverWakesBeforeItsDeadline) {
  using std::chrono::microseconds;
  const microseconds fromNow[] = {microseconds(-1000), microseconds(0),    microseconds(50),
                                  microseconds(1000),  microseconds(2500), microseconds(9700)};
  for (const microseconds wait : fromNow) {
    const Clock::time_point deadline = Clock::now() + wait;
    sleepUntil(deadline);
    EXPECT_GE(Clock::now(), deadline) << wait.count() << " us";
  }
}

#ifndef _WIN32
// A pipe that another process set to non-blocking, and full: a plain write fails with EAGAIN and
// loses the bytes. writeWaiting() waits until the reader has taken room, and writes them whole.
TEST(WriteWaiting, WaitsOnAPipeThatTakesNothingForNow) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
  std::FILE* writer = fdopen(ends[1], "w");
  ASSERT_NE(writer, nullptr);
  const std::string filler(4096, 'f');
  long filled = 0;
  while (::write(ends[1], filler.data(), filler.size()) > 0) {
    filled += static_cast<long>(filler.size());
  }
  const std::string line = "zqserve: a line that must not be lost\n";
  std::string taken;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
      if (got <= 0) {
        return;
      }
      taken.append(buffer, static_cast<std::size_t>(got));
    }
  });
  EXPECT_TRUE(writeWaiting(writer, line));
  std::fclose(writer);
  reader.join();
  close(ends[0]);
  EXPECT_EQ(static_cast<long>(taken.size()), filled + static_cast<long>(line.size()));
  EXPECT_EQ(taken.substr(taken.size() - line.size()), line);
}
#endif

}  // namespace
}  // namespace zq::platform
