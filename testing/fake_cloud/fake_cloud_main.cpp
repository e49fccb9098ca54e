// ovidra_fake_cloud ENDPOINTS_FILE [SECONDS [MEDIA_FILE [DISC_IMAGE]]]: serves a FakeCloud for a
// whole-program run.
//
// Writes the endpoints table (production names, the test CA, the loopback map) to ENDPOINTS_FILE
// for OVIDRA_ENDPOINTS_FILE, prints "ready" and serves until its standard input closes or SECONDS
// (default 120) pass. The QR login confirms on the second poll; the root folder holds one folder
// and two videos. With MEDIA_FILE, the video "正片.mkv" (pick code "pc202") plays that file from
// a loopback HTTP server with byte ranges, which refuses requests without the source's headers
// (an empty MEDIA_FILE leaves it out). With DISC_IMAGE, the root also holds "bluray-原盘.iso"
// (pick code "pc203"), whose download link (without an extension) serves that image the same way
// and prints "disc range <Range header>" for each request it answers.
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <vector>

#include "common/json/writer.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/http/fake_server.h"

namespace {

ovidra::json::Value endpoints_json(const ovidra::http::Endpoints& endpoints) {
  ovidra::json::Value loopback = ovidra::json::Value::object();
  for (const auto& [host, address] : endpoints.loopback) loopback[host] = address;
  return ovidra::json::Value{{"cloudPassport", endpoints.cloud_passport},
                             {"cloudQrcode", endpoints.cloud_qrcode},
                             {"cloudOpen", endpoints.cloud_open},
                             {"cloudWeb", endpoints.cloud_web},
                             {"cloudSite", endpoints.cloud_site},
                             {"caFile", endpoints.ca_file.string()},
                             {"loopback", loopback}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: ovidra_fake_cloud ENDPOINTS_FILE [SECONDS [MEDIA_FILE [DISC_IMAGE]]]\n";
    return 2;
  }
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 120;
  ovidra::testing::FakeCloud cloud(std::chrono::seconds(seconds + 5));
  cloud.script_qr_statuses({1, 2});
  std::vector<ovidra::json::Value> root = {
      ovidra::json::Value{{"cid", "100"}, {"pid", "0"}, {"fc", "0"}, {"n", "电影"}},
      ovidra::json::Value{{"fid", "201"}, {"cid", "0"}, {"fc", "1"}, {"fn", "片头.mp4"}, {"fs", 1024}},
      ovidra::json::Value{
          {"fid", "202"}, {"cid", "0"}, {"fc", "1"}, {"fn", "正片.mkv"}, {"fs", 2048}, {"pc", "pc202"}}};

  std::optional<ovidra::testing::FakeServer> media;
  if ((argc > 3 && *argv[3]) || argc > 4) {
    media.emplace(ovidra::testing::FakeServer::Options{nullptr, std::chrono::seconds(seconds + 5)});
  }
  if (argc > 3 && *argv[3]) {
    media->on("GET", "/media/film", [file = std::filesystem::path(argv[3])](const ovidra::testing::RecordedRequest& r) {
      if (r.header("Referer") != "https://115.com/" || r.header("X-Play-Token") != "pt-1") {
        return ovidra::testing::Reply{.status = 403, .headers = {}, .body = "forbidden"};
      }
      return ovidra::testing::Reply{
          .status = 200, .headers = {}, .body = {}, .body_file = file, .content_type = "video/mp4", .ranges = true};
    });
    const ovidra::json::Value source = {{"url", media->url("/media/film")},
                                        {"definition", 2},
                                        {"width", 640},
                                        {"height", 360},
                                        {"headers", {{"X-Play-Token", "pt-1"}}}};
    cloud.set_video_answers(
        "pc202", {.open_play = ovidra::json::Value{{"state", true},
                                                   {"data", {{"video_url", ovidra::json::Value::array({source})}}}}});
  }
  if (argc > 4) {
    const std::filesystem::path disc = argv[4];
    media->on("GET", "/media/disc", [disc](const ovidra::testing::RecordedRequest& r) {
      if (r.header("Referer") != "https://115.com/") {
        return ovidra::testing::Reply{.status = 403, .headers = {}, .body = "forbidden"};
      }
      static std::mutex out;
      {
        std::lock_guard lock(out);
        std::cout << "disc range " << r.header("Range") << std::endl;
      }
      return ovidra::testing::Reply{.status = 200,
                                    .headers = {},
                                    .body = {},
                                    .body_file = disc,
                                    .content_type = "application/octet-stream",
                                    .ranges = true};
    });
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(disc));
    root.push_back(ovidra::json::Value{
        {"fid", "203"}, {"cid", "0"}, {"fc", "1"}, {"fn", "bluray-原盘.iso"}, {"fs", size}, {"pc", "pc203"}});
    cloud.set_video_answers(
        "pc203", {.download = ovidra::json::Value{
                      {"state", true}, {"data", {{"203", {{"url", {{"url", media->url("/media/disc")}}}}}}}}});
  }
  cloud.set_folder("0", std::move(root));

  const std::filesystem::path target = argv[1];
  const std::filesystem::path temporary = target.string() + ".tmp";
  {
    std::ofstream out(temporary);
    out << ovidra::json::write_pretty(endpoints_json(cloud.endpoints()));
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
