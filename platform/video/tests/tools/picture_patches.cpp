// Fixture and judge of the in-program picture check: makes the stills of flat patches (HDR10, HLG,
// Dolby Vision profile 5 with its RPU, SDR BT.709) and judges a picture of one against the
// reference rendering (FFmpeg's libplacebo filter for HDR, the exact BT.709 decode for SDR).
//
//   picture_patches make KIND OUT SECONDS
//   picture_patches judge KIND MEDIA PNG [find]
//
// KIND is hdr10, hlg, dovi or sdr. The judged picture is the PNG, or with "find" (a screenshot)
// the rectangle of it where the still shows; exit status 3 when nothing like the still is there. Judging prints each patch and the result, and exits 1 when
// the median CIEDE2000 passes 3 (HDR) or any patch passes 1 (SDR), or the grey ramp is out of
// order or tinted.
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/tests/colour_difference.h"
#include "platform/video/tests/hdr_patches.h"

namespace t = ovidra::video::testing;

namespace {

std::optional<t::Encoding> kind(const std::string& name) {
  if (name == "hdr10") return t::Encoding::kHdr10;
  if (name == "hlg") return t::Encoding::kHlg;
  if (name == "dovi") return t::Encoding::kDolbyVision;
  if (name == "sdr") return t::Encoding::kSdr;
  return std::nullopt;
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<Picture> read_png(const char* path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Picture p{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) return std::nullopt;
  return p;
}

// The patches' mean signal in a rectangle of the picture that shows the whole still.
std::vector<t::Rgb> means_in(const Picture& p, int x, int y, int w, int h) {
  std::vector<t::Rgb> out;
  const double sx = double(w) / t::picture_width();
  const double sy = double(h) / t::picture_height();
  for (std::size_t i = 0; i < t::patches().size(); ++i) {
    const int px = static_cast<int>(i % t::kColumns) * t::kPatchSide;
    const int py = static_cast<int>(i / t::kColumns) * t::kPatchSide;
    t::Rgb sum{};
    int n = 0;
    for (int yy = y + static_cast<int>((py + 10) * sy); yy < y + static_cast<int>((py + 22) * sy); ++yy) {
      for (int xx = x + static_cast<int>((px + 10) * sx); xx < x + static_cast<int>((px + 22) * sx); ++xx) {
        const std::uint8_t* q = p.rgba.data() + (static_cast<std::size_t>(yy) * p.width + xx) * 4;
        for (std::size_t k = 0; k < 3; ++k) sum[k] += q[k];
        ++n;
      }
    }
    out.push_back({sum[0] / n / 255, sum[1] / n / 255, sum[2] / n / 255});
  }
  return out;
}

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Where a screenshot shows the still: the rectangle of the still's aspect, near the screen's top
// left (where the player window opens), whose patch centres are closest to the expected colours.
Area find_still(const Picture& p, const std::vector<t::Rgb>& expected) {
  Area best;
  double best_score = 1e300;
  const std::size_t count = t::patches().size();
  for (int width = 240; width <= p.width; width += 2) {
    const int height = width * t::picture_height() / t::picture_width();
    if (height > p.height) break;
    for (int y = 0; y <= std::min(64, p.height - height); ++y) {
      for (int x = 0; x <= std::min(64, p.width - width); ++x) {
        double score = 0;
        for (std::size_t i = 0; i < count && score < best_score; ++i) {
          const double cx = (static_cast<double>(i % t::kColumns) + 0.5) * width / t::kColumns;
          const double rows = static_cast<double>(count / t::kColumns);
          const double cy = (static_cast<double>(i / t::kColumns) + 0.5) * height / rows;
          const std::uint8_t* q =
              p.rgba.data() +
              (static_cast<std::size_t>(y + static_cast<int>(cy)) * p.width + x + static_cast<int>(cx)) * 4;
          for (std::size_t k = 0; k < 3; ++k) score += std::pow(q[k] - expected[i][k] * 255, 2);
        }
        if (score < best_score) best_score = score, best = {x, y, width, height};
      }
    }
  }
  return best;
}

int judge(t::Encoding encoding, const std::filesystem::path& media, const char* png, int argc, char** argv) {
  const std::optional<Picture> picture = read_png(png);
  if (!picture) {
    std::fprintf(stderr, "picture_patches: cannot read %s\n", png);
    return 2;
  }
  const std::vector<t::Patch> all = t::patches();
  std::vector<t::Rgb> expected;
  if (encoding == t::Encoding::kSdr) {
    for (const t::Patch& patch : all) expected.push_back(t::sdr_decoded(t::sdr_codes(patch.light)));
  } else {
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("picture-reference-" + std::to_string(::getpid()) + ".rgba");
    std::optional<std::vector<t::Rgb>> reference = t::reference_rendering("ffmpeg", media, scratch);
    std::filesystem::remove(scratch);
    if (!reference) {
      std::fprintf(stderr, "picture_patches: the reference rendering failed\n");
      return 2;
    }
    expected = *reference;
  }
  int x = 0, y = 0, w = picture->width, h = picture->height;
  if (argc == 1 && std::string(argv[0]) == "find") {
    const Area found = find_still(*picture, expected);
    x = found.x, y = found.y, w = found.width, h = found.height;
    std::printf("the still shows at %dx%d+%d+%d\n", w, h, x, y);
  }
  const std::vector<t::Rgb> shown = means_in(*picture, x, y, w, h);
  std::vector<double> differences;
  bool ramp_ok = true;
  double last_l = -1;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const t::Lab lab = t::lab_of_display(shown[i]);
    differences.push_back(t::ciede2000(t::lab_of_display(expected[i]), lab));
    std::printf("%-12s expected %6.1f %6.1f %6.1f shown %6.1f %6.1f %6.1f dE %.2f\n", all[i].name, expected[i][0] * 255,
                expected[i][1] * 255, expected[i][2] * 255, shown[i][0] * 255, shown[i][1] * 255, shown[i][2] * 255,
                differences.back());
    if (all[i].grey) {
      if (lab[0] < last_l - 0.5 || std::hypot(lab[1], lab[2]) > 2.0) ramp_ok = false;
      last_l = lab[0];
    }
  }
  const double median = t::median(differences);
  const double worst = *std::max_element(differences.begin(), differences.end());
  std::printf("median CIEDE2000 %.2f, worst %.2f, grey ramp %s\n", median, worst,
              ramp_ok ? "in order and neutral" : "WRONG");
  const bool ok = ramp_ok && (encoding == t::Encoding::kSdr ? worst <= 1.0 : median <= 3.0);
  if (!ok && argc == 1 && median > 20) {
    std::printf("the still is not on the screenshot\n");
    return 3;
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || !kind(argv[2])) {
    std::fprintf(stderr, "usage: picture_patches make KIND OUT SECONDS | judge KIND MEDIA PNG [find]\n");
    return 2;
  }
  const t::Encoding encoding = *kind(argv[2]);
  if (std::string(argv[1]) == "make") {
    const std::filesystem::path out = std::filesystem::absolute(argv[3]);
    const std::filesystem::path folder = out.parent_path() / (out.stem().string() + ".parts");
    std::filesystem::create_directories(folder);
    const bool made = t::make_patch_file(encoding, folder, "ffmpeg", std::atoi(argv[4]) * 25, out);
    std::filesystem::remove_all(folder);
    return made ? 0 : 1;
  }
  if (std::string(argv[1]) == "judge") return judge(encoding, argv[3], argv[4], argc - 5, argv + 5);
  return 2;
}
