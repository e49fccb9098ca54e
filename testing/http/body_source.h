// BodySource: the bytes of one answer, held in memory or read from a file as they are sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace ovidra::testing {

class BodySource {
 public:
  static std::shared_ptr<BodySource> of_bytes(std::string bytes);
  // Null when the file cannot be opened.
  static std::shared_ptr<BodySource> of_file(const std::filesystem::path& file);

  BodySource(const BodySource&) = delete;
  BodySource& operator=(const BodySource&) = delete;
  ~BodySource();

  std::uint64_t size() const { return size_; }
  // Up to `count` bytes from `offset`; fewer only at the end or when the file fails.
  std::string read(std::uint64_t offset, std::size_t count) const;

 private:
  BodySource() = default;
  std::string bytes_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace ovidra::testing
