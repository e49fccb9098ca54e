/*
 * Writes a PulseAudio configuration into a temporary folder, points this process's environment at
 * it and runs the daemon as a ChildProcess. The constructor and tests share start(); the
 * configuration stays in the folder, so a daemon started after kill() reads the same files. ready_
 * holds the constructor's result and does not follow later kill() or start() calls.
 */
#include "testing/support/sound_server.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace ovidra::testing {

namespace {

// The exit status is dropped, and a failed popen gives an empty string, so callers can judge only
// by the text.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> chunk{};
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  ::pclose(pipe);
  return out;
}

}  // namespace

SoundServer::SoundServer() {
  const std::filesystem::path dir = folder_.path();
  {
    // The enclosing block closes both files, flushing them before the daemon or a client reads
    // them.
    std::ofstream config(dir / "server.pa");
    config << "load-module module-null-sink sink_name=null rate=48000 format=s16le channels=2 norewinds=1\n"
              "set-default-sink null\n"
              "load-module module-native-protocol-unix auth-anonymous=1 socket="
           << (dir / "native").string() << "\n";
    std::ofstream client(dir / "client.conf");
    client << "autospawn = no\n";
  }
  // This must name the socket given to the daemon in server.pa. saved_ was initialized before this
  // body, so it holds the earlier values.
  set_or_unset_env("PULSE_SERVER", ("unix:" + (dir / "native").string()).c_str());
  set_or_unset_env("PULSE_CLIENTCONFIG", (dir / "client.conf").c_str());
  set_or_unset_env("PULSE_RUNTIME_PATH", dir.c_str());
  set_or_unset_env("PULSE_STATE_PATH", dir.c_str());
  ready_ = std::filesystem::exists("/usr/bin/pulseaudio") && start();
}

SoundServer::~SoundServer() {
  // The recorder is a client of the daemon, so it goes first.
  recorder_.reset();
  daemon_.reset();
}

bool SoundServer::start() {
  const std::filesystem::path dir = folder_.path();
  // env replaces itself with the daemon, and --daemonize=no keeps that process in place, so the
  // ChildProcess pid is the daemon's own.
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/env", "HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(),
                               "/usr/bin/pulseaudio", "-n", "-F", (dir / "server.pa").string(), "--daemonize=no",
                               "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr"},
      dir / "daemon.log");
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit) {
    if (answers()) return true;
    // This wait is also the pause between probes, and it returns early if the daemon ends.
    if (daemon_->wait(std::chrono::milliseconds(50))) return false;  // it ended
  }
  return false;
}

void SoundServer::kill() { daemon_.reset(); }

bool SoundServer::answers() const { return tool("pactl info 2>/dev/null").find("Server String") != std::string::npos; }

std::string SoundServer::tool(const std::string& command) const { return run_capture(command); }

void SoundServer::record(const std::filesystem::path& raw) {
  // The new recorder starts before the assignment destroys a previous one.
  recorder_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/parec", "-d", "null.monitor", "--raw", "--format=s16le", "--rate=48000",
                               "--channels=2", "--latency-msec=10"},
      raw, folder_.path() / "parec.log");
}

// The recorder has no input pipe, so it is killed at once, without the grace period.
void SoundServer::stop_recording() { recorder_.reset(); }

}  // namespace ovidra::testing
