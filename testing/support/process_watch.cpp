/*
 * Polls the process's stat entry up to 100 times, 20 ms apart, taking an unreadable entry or state
 * Z as the end.
 */
#include "testing/support/process_watch.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace ovidra::testing {

bool process_ended(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    if (!(stat >> id >> name >> state) || state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace ovidra::testing
