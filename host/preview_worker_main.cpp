// ovidra-preview PATH: the first picture of a local file (host/preview_worker.h);
// ovidra-preview --poster PATH: its poster as a data URL (platform/stills/poster_worker.h).
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

#include "host/core_api.h"
#include "host/core_session.h"
#include "host/preview_worker.h"
#include "platform/stills/media_stills.h"
#include "platform/stills/poster_worker.h"

namespace {

int write_poster(const std::string& path) {
  // Dolby Vision pictures are rebuilt with the core's colour block: without it they give no poster.
  const auto core = ovidra::coreovra::bind_core_library(ovidra::coreovra::running_executable_path);
  if (const auto* bound = std::get_if<ovidra::coreovra::BoundCore>(&core)) {
    ovidra::coreovra::lend_color_block_filler(*bound->api);
  }
  const std::optional<std::string> url = ovidra::stills::media_poster_data_url(path);
  if (url && std::fwrite(url->data(), 1, url->size(), stdout) != url->size()) return 64;
  return std::fflush(stdout) == 0 ? 0 : 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == ovidra::stills::kPosterWorkerArgument) return write_poster(argv[2]);
  if (argc != 2) return 64;
  return ovidra::coreovra::run_preview_worker(argv[1], stdout);
}
