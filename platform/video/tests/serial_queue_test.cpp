/*
 * Checks that a queue's thread bears its label, cut to the 15 characters Linux allows.
 */
#include <gtest/gtest.h>

#include <string>

#include <pthread.h>

#include "platform/video/serial_queue.h"

namespace ovidra::video {
namespace {

TEST(ThreadQueue, ItsThreadCarriesItsLabelCutToWhatTheSystemTakes) {
  const struct {
    const char* label;
    const char* name;
  } cases[] = {{"ovidra-video", "ovidra-video"}, {"a-label-longer-than-fifteen", "a-label-longer-"}};
  for (const auto& c : cases) {
    std::shared_ptr<SerialQueue> queue = make_thread_queue(c.label);
    // Fifteen characters and the terminating zero; sync has to finish the block before name is
    // compared.
    char name[16] = {};
    queue->sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    EXPECT_EQ(std::string(name), c.name) << c.label;
  }
}

}  // namespace
}  // namespace ovidra::video
