// EmbeddedAssets: the page's files compiled into the binary, each stored compressed.
//
// A build step (tools/embed_assets.cpp, driven by ovidra_embed_page() in web/CMakeLists.txt) turns
// a folder into a generated source file holding one static table: the file's path from the page
// root ("/index.html", "/assets/app.js"), its deflate-compressed bytes (zlib format) and its size.
// Lookup is exact and case-sensitive. The table lives in static storage for the whole run; read it
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovidra::webview {

struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  std::span<const std::uint8_t> compressed;
  std::size_t size = 0;  // bytes after decompression
};

class EmbeddedAssets {
 public:
  constexpr explicit EmbeddedAssets(std::span<const EmbeddedFile> files) : files_(files) {}

  const EmbeddedFile* find(std::string_view path) const;
  std::span<const EmbeddedFile> files() const { return files_; }
  // The decompressed contents of `path`; nothing when there is no such file or its data is corrupt.
  std::optional<std::string> read(std::string_view path) const;

 private:
  std::span<const EmbeddedFile> files_;
};

}  // namespace ovidra::webview
