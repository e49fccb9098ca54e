// Writes the SACD image fixtures into the folder given as argv[1]; argv[2] is genisoimage.
// With "--bench MINUTES FOLDER" it writes only the benchmark pair instead: dst_bench.iso (a bare
// image of MINUTES of DST frames) and dst_bench.dff (the same frames as a DSDIFF-DST file).
//
//   dsd10_bare.iso          plain DSD, 10 s, 1 kHz left / 2 kHz right at amplitude 0.5, Scarlet Book only
//   dsd10_hybrid.iso        the same area as 2C_AUDIO/2C_TAREA.2CH of an ISO 9660 image, Master TOC on it
//   dsd10_hybrid_toc_longer.iso  as above, the Master TOC area 16 sectors longer than the file
//   dsd10_hybrid_second_choice.iso  the Master TOC area one broken sector longer: it fails, the file plays
//   dsd30_bare.iso          plain DSD, 30 s, the same sines: the reference of the DST image
//   dst30_bare.iso          the 30 s as 2,250 DST frames (odd lengths)
//   dsd_hdr7_10.iso         10 plain sectors whose byte 0 is 0x40 (payload offset 7)
//   dst2_bare.iso           the first 150 of those frames (2 s), for cache and stop tests
//   dst30.dff               the same 2,250 DST frames as a DSDIFF-DST file (oracle and benchmark anchor)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/sacd/sacd_image.h"

namespace fs = std::filesystem;
using namespace ovidra::testing::sacd;

namespace {

bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An ISO 9660 image holding `area` as 2C_AUDIO/2C_TAREA.2CH, with a filler file over sectors
// 510..541 where the TOCs go; the Area TOC spans the file plus `extra_sectors`. With
// `broken_toc_start` the Area TOC starts one sector before the file, on a DST sector whose
// packets overflow it: the Master TOC area comes first and fails, the file plays.
bool hybrid_image(const fs::path& work, const std::string& genisoimage, const Bytes& area, uint32_t extra_sectors,
                  const fs::path& out, bool broken_toc_start = false) {
  const fs::path root = work / "iso";
  fs::remove_all(root);
  fs::create_directories(root / "2C_AUDIO");
  if (!write_file((root / "FILLER.BIN").string(), Bytes(720 * kSector, 0))) return false;
  if (!write_file((root / "2C_AUDIO" / "2C_TAREA.2CH").string(), area)) return false;
  const fs::path sort = work / "sort.txt";
  std::ofstream(sort) << (root / "FILLER.BIN").string() << " 100\n";
  const fs::path iso = work / "hybrid.iso";
  if (!run({genisoimage, "-quiet", "-o", iso.string(), "-sort", sort.string(), root.string()})) return false;
  Bytes image;
  uint32_t filler = 0, filler_size = 0, lba = 0, size = 0;
  if (!read_file(iso.string(), &image) || !iso_find_file(image, {"FILLER.BIN"}, &filler, &filler_size) ||
      !iso_find_file(image, {"2C_AUDIO", "2C_TAREA.2CH"}, &lba, &size)) {
    return false;
  }
  if (filler > 510 || filler + filler_size / kSector < 542) {
    std::fprintf(stderr, "filler at %u..%u does not cover the TOCs\n", filler, filler + filler_size / kSector);
    return false;
  }
  AreaToc toc;
  toc.start = lba;
  toc.end = lba + size / kSector - 1 + extra_sectors;
  if (broken_toc_start) {
    if (lba - 1 < filler) return false;  // never over the directories
    Bytes broken(kSector, 0);
    broken[0] = 1 | 1 << 5;  // DST, one packet
    broken[1] = 0x80 | 2 << 3 | 7;
    broken[2] = 0xff;  // 2,047 bytes behind a 3-byte header
    put_sector(image, lba - 1, broken);
    toc.start = lba - 1;
  }
  put_sector(image, 510, master_toc_sector({}));
  put_sector(image, 540, area_toc_sector(toc));
  if (image.size() < (static_cast<size_t>(toc.end) + 1) * kSector) image.resize((toc.end + 1u) * kSector, 0);
  return write_file(out.string(), image);
}

void put_id(Bytes& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}
void put_be(Bytes& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// DSDIFF 1.5 with a DST sound chunk: FRTE, then one DSTF chunk per frame (padded to even).
Bytes dst_dff(const std::vector<Bytes>& frames) {
  Bytes dst;
  put_id(dst, "FRTE");
  put_be(dst, 6, 8);
  put_be(dst, frames.size(), 4);
  put_be(dst, 75, 2);
  for (const Bytes& f : frames) {
    put_id(dst, "DSTF");
    put_be(dst, f.size(), 8);
    dst.insert(dst.end(), f.begin(), f.end());
    if (f.size() & 1) dst.push_back(0);
  }
  Bytes prop;
  put_id(prop, "SND ");
  put_id(prop, "FS  ");
  put_be(prop, 4, 8);
  put_be(prop, 2822400, 4);
  put_id(prop, "CHNL");
  put_be(prop, 10, 8);
  put_be(prop, 2, 2);
  put_id(prop, "SLFT");
  put_id(prop, "SRGT");
  put_id(prop, "CMPR");
  put_be(prop, 4, 8);
  put_id(prop, "DST ");
  Bytes body;
  put_id(body, "DSD ");
  put_id(body, "FVER");
  put_be(body, 4, 8);
  put_be(body, 0x01050000, 4);
  put_id(body, "PROP");
  put_be(body, prop.size(), 8);
  body.insert(body.end(), prop.begin(), prop.end());
  put_id(body, "DST ");
  put_be(body, dst.size(), 8);
  body.insert(body.end(), dst.begin(), dst.end());
  Bytes file;
  put_id(file, "FRM8");
  put_be(file, body.size(), 8);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

}  // namespace

std::vector<Bytes> dst_frames(const Bytes& dsd) {
  std::vector<Bytes> frames;
  for (size_t at = 0; at + kDstFrameDsdBytes <= dsd.size(); at += kDstFrameDsdBytes) {
    frames.push_back(dst_encode_frame(dsd.data() + at));
  }
  return frames;
}

int write_bench(double minutes, const fs::path& out) {
  fs::create_directories(out);
  const std::vector<Bytes> frames = dst_frames(dsd_from_sines(minutes * 60.0, 1000.0, 2000.0, 0.5));
  const bool ok = write_file((out / "dst_bench.iso").string(), bare_image(dst_sectors(frames))) &&
                  write_file((out / "dst_bench.dff").string(), dst_dff(frames));
  if (!ok) std::fprintf(stderr, "writing the SACD benchmark media failed\n");
  return ok ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--bench") return write_bench(std::atof(argv[2]), argv[3]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER GENISOIMAGE\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path work = out / ".work";
  fs::create_directories(work);

  const Bytes dsd30 = dsd_from_sines(30.0, 1000.0, 2000.0, 0.5);
  const Bytes dsd10(dsd30.begin(), dsd30.begin() + 10 * kDsdBytesPerSecond);
  const std::vector<Bytes> plain10 = plain_sectors(dsd10);

  const std::vector<Bytes> frames = dst_frames(dsd30);

  std::vector<Bytes> hdr7(10, Bytes(kSector, kDsdSilence));
  for (Bytes& s : hdr7) s[0] = 0x40;

  const bool ok = write_file((out / "dsd10_bare.iso").string(), bare_image(plain10)) &&
                  write_file((out / "dsd30_bare.iso").string(), bare_image(plain_sectors(dsd30))) &&
                  write_file((out / "dst30_bare.iso").string(), bare_image(dst_sectors(frames))) &&
                  write_file((out / "dsd_hdr7_10.iso").string(), bare_image(hdr7)) &&
                  write_file((out / "dst2_bare.iso").string(),
                             bare_image(dst_sectors(std::vector<Bytes>(frames.begin(), frames.begin() + 150)))) &&
                  write_file((out / "dst30.dff").string(), dst_dff(frames)) &&
                  hybrid_image(work, argv[2], concat(plain10), 0, out / "dsd10_hybrid.iso") &&
                  hybrid_image(work, argv[2], concat(plain10), 16, out / "dsd10_hybrid_toc_longer.iso") &&
                  hybrid_image(work, argv[2], concat(plain10), 0, out / "dsd10_hybrid_second_choice.iso", true);
  fs::remove_all(work);
  if (!ok) {
    std::fprintf(stderr, "writing the SACD fixtures failed\n");
    return 1;
  }
  std::ofstream(out / ".stamp") << "ok\n";
  return 0;
}
