// Fixture and judge of the in-program picture check: makes the stills of flat patches (HDR10, HLG,
// Dolby Vision profile 5 with its RPU, SDR BT.709) and judges a picture of one against the
// reference rendering (FFmpeg's libplacebo filter for HDR, the exact BT.709 decode for SDR).
//
//   picture_patches make KIND OUT SECONDS
//   picture_patches judge KIND MEDIA PNG [find]
//   picture_patches sequence RPU OUT SECONDS
//
// "sequence" makes a 1080p30 Dolby Vision profile 5 film of moving pictures (FFmpeg's testsrc2)
// for the player window's figures, with the fixture's RPU on every picture: RPU "constant" keeps
// it; "frames" moves its source peak between 800 and 1,200 cd/m² from picture to picture; "scenes"
// does the same and changes its reshaping every 2 s.
//
// KIND is hdr10, hlg, dovi or sdr. The judged picture is the PNG, or with "find" (a screenshot)
// the rectangle of it where the still shows. Judging prints each patch and the result, and exits
// 1 when the median CIEDE2000 passes 3 (HDR) or a patch passes 1 (SDR; on a screenshot the
// median), or the grey ramp is out of order or tinted; 3 when a screenshot shows nothing like the
// still.
#include <png.h>
#include <unistd.h>

#include <cmath>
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

// How sharply the colour changes across a point, horizontally or vertically.
int jump_at(const Picture& p, int x, int y, bool across_columns) {
  const int dx = across_columns ? 1 : 0;
  const int dy = across_columns ? 0 : 1;
  if (x - dx < 0 || y - dy < 0 || x + dx >= p.width || y + dy >= p.height) return 0;
  const std::uint8_t* a = p.rgba.data() + (static_cast<std::size_t>(y - dy) * p.width + x - dx) * 4;
  const std::uint8_t* b = p.rgba.data() + (static_cast<std::size_t>(y + dy) * p.width + x + dx) * 4;
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// Where a screenshot shows the still: the rectangle of the still's aspect within 16 pixels of the
// screen's top left (where the player window opens, sized to the video) whose patch edges the
// screenshot shows most sharply: the five between the third row's colours, and the edges above
// and below that row in every column (the page's controls lie over the top and bottom rows).
Area find_still(const Picture& p) {
  Area best;
  long best_score = -1;
  for (int width = 240; width <= p.width; width += 2) {
    const int height = width * t::picture_height() / t::picture_width();
    if (height > p.height) break;
    for (int y = 0; y <= std::min(16, p.height - height); ++y) {
      for (int x = 0; x <= std::min(16, p.width - width); ++x) {
        long score = 0;
        const int middle = y + height * 5 / 8;
        for (int k = 1; k < t::kColumns; ++k) score += jump_at(p, x + width * k / t::kColumns, middle, true);
        for (int c = 0; c < t::kColumns; ++c) {
          const int centre = x + width * (2 * c + 1) / (2 * t::kColumns);
          score += jump_at(p, centre, y + height / 2, false) + jump_at(p, centre, y + height * 3 / 4, false);
        }
        if (score > best_score) best_score = score, best = {x, y, width, height};
      }
    }
  }
  return best;
}

// The rough area made exact from the still's own edges: along the middle of the third row (six
// strong colours) the five edges between its patches, and down the middle of the first column the
// edges above and below that row.
Area refine(const Picture& p, Area rough) {
  const auto jump = [&](int x0, int y0, int x1, int y1) {
    const std::uint8_t* a = p.rgba.data() + (static_cast<std::size_t>(y0) * p.width + x0) * 4;
    const std::uint8_t* b = p.rgba.data() + (static_cast<std::size_t>(y1) * p.width + x1) * 4;
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
  };
  const double row_height = rough.height / 4.0;
  const double column_width = rough.width / 6.0;
  const int middle = rough.y + static_cast<int>(2.5 * row_height);
  std::vector<int> columns;
  for (int k = 1; k < 6; ++k) {
    const int guess = rough.x + static_cast<int>(k * column_width);
    int best = guess, most = -1;
    for (int x = std::max(1, guess - static_cast<int>(column_width / 3));
         x < std::min(p.width - 1, guess + static_cast<int>(column_width / 3)); ++x) {
      if (const int j = jump(x - 1, middle, x + 1, middle); j > most) most = j, best = x;
    }
    columns.push_back(best);
  }
  const int centre = rough.x + static_cast<int>(column_width / 2);
  std::vector<int> rows;
  for (int k = 2; k < 4; ++k) {
    const int guess = rough.y + static_cast<int>(k * row_height);
    int best = guess, most = -1;
    for (int y = std::max(1, guess - static_cast<int>(row_height / 3));
         y < std::min(p.height - 1, guess + static_cast<int>(row_height / 3)); ++y) {
      if (const int j = jump(centre, y - 1, centre, y + 1); j > most) most = j, best = y;
    }
    rows.push_back(best);
  }
  const double width = (columns.back() - columns.front()) / 4.0;
  const double height = static_cast<double>(rows[1] - rows[0]);
  return {static_cast<int>(std::lround(columns.front() - width)), static_cast<int>(std::lround(rows[0] - 2 * height)),
          static_cast<int>(std::lround(6 * width)), static_cast<int>(std::lround(4 * height))};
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
    const Area found = refine(*picture, find_still(*picture));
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
  // SDR: every patch of the view's own picture within 1; on a screenshot the page's controls fade
  // the top and bottom rows, so there the median.
  const bool screenshot = argc == 1;
  const double sdr_figure = screenshot ? median : worst;
  const bool ok = ramp_ok && (encoding == t::Encoding::kSdr ? sdr_figure <= 1.0 : median <= 3.0);
  if (!ok && screenshot && median > 20) {
    std::printf("the still is not on the screenshot\n");
    return 3;
  }
  return ok ? 0 : 1;
}

}  // namespace

// 12-bit PQ of a light level.
int pq12(double nits) {
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
  const double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
  const double y = std::pow(nits / 10000, m1);
  return static_cast<int>(std::lround(std::pow((c1 + c2 * y) / (1 + c3 * y), m2) * 4095));
}

int make_sequence(const std::string& rpu, const std::filesystem::path& out, int seconds) {
  if (rpu != "constant" && rpu != "frames" && rpu != "scenes") return 2;
  const std::filesystem::path folder = out.parent_path() / (out.stem().string() + ".parts");
  std::filesystem::create_directories(folder);
  const std::filesystem::path base = folder / "base.mkv";
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=" +
      std::to_string(seconds) +
      " -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params "
      "log-level=error:keyint=30:bframes=0:repeat-headers=1:colorprim=bt2020:colormatrix=bt2020nc:transfer=smpte2084:"
      "range=full '" +
      base.string() + "'";
  bool made = t::run(command) == 0;
  made = made && t::add_dolby_vision(base, out, [&](int n) {
           if (rpu == "constant") return t::dovi_rpu_nal();
           const double nits = 800 + 400 * ((n * 7) % 31) / 30.0;
           const double slope = rpu == "scenes" && (n / 60) % 2 == 1 ? 0.97 : 1.0;
           return t::dovi_rpu_nal(pq12(nits), slope);
         });
  std::filesystem::remove_all(folder);
  return made ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "sequence") {
    return make_sequence(argv[2], std::filesystem::absolute(argv[3]), std::atoi(argv[4]));
  }
  if (argc < 5 || !kind(argv[2])) {
    std::fprintf(stderr,
                 "usage: picture_patches make KIND OUT SECONDS | judge KIND MEDIA PNG [find] | sequence RPU OUT "
                 "SECONDS\n");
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
