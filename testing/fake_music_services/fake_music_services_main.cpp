// ovidra_fake_music_services ENDPOINTS_FILE [SECONDS]: serves FakeMusicServices for a
// whole-program run.
//
// Writes the endpoints table (the test CA and the loopback map of every service host) to
// ENDPOINTS_FILE for OVIDRA_ENDPOINTS_FILE, prints "ready" and serves until its standard input
// closes or SECONDS (default 120) pass. Every service knows one song: "晴天" by "周杰伦" on the
// album "叶惠美".
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "testing/fake_music_services/fake_music_services.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: ovidra_fake_music_services ENDPOINTS_FILE [SECONDS]\n";
    return 2;
  }
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 120;
  ovidra::testing::FakeMusicServices services(std::chrono::seconds(seconds + 5));
  services.add_song(
      {"晴天", "周杰伦", "叶惠美", 269'000, "[ti:晴天]\n[00:01.00]故事的小黄花\n[00:03.50]从出生那年就飘着", {}});

  const std::filesystem::path target = argv[1];
  const std::filesystem::path temporary = target.string() + ".tmp";
  {
    std::ofstream out(temporary);
    out << services.endpoints_file_json();
  }
  std::filesystem::rename(temporary, target);
  std::cout << "ready" << std::endl;

  pollfd input{STDIN_FILENO, POLLIN, 0};
  for (int waited = 0; waited < seconds; ++waited) {
    if (::poll(&input, 1, 1000) > 0) {
      char byte;
      if (::read(STDIN_FILENO, &byte, 1) <= 0) break;
    }
  }
  return 0;
}
