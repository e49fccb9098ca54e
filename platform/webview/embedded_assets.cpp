/*
 * Looks a file up by scanning the table from the start and inflates it into a new string on each
 * read, with nothing cached.
 */
#include "platform/webview/embedded_assets.h"

#include <zlib.h>

namespace ovidra::webview {

const EmbeddedFile* EmbeddedAssets::find(std::string_view path) const {
  for (const auto& file : files_) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::optional<std::string> EmbeddedAssets::read(std::string_view path) const {
  const EmbeddedFile* file = find(path);
  if (!file) return std::nullopt;
  std::string out(file->size, '\0');
  uLongf out_size = static_cast<uLongf>(out.size());
  // An empty file is stored compressed too; uncompress wants a non-null buffer either way.
  char empty = 0;
  Bytef* dest = out.empty() ? reinterpret_cast<Bytef*>(&empty) : reinterpret_cast<Bytef*>(out.data());
  // One byte of room for zlib to write to; an empty file must still report 0 bytes written.
  if (out.empty()) out_size = 1;
  const int rc = uncompress(dest, &out_size, file->compressed.data(), static_cast<uLong>(file->compressed.size()));
  // Data longer than the recorded size fails in zlib, and shorter data fails the size comparison.
  if (rc != Z_OK || out_size != file->size) return std::nullopt;
  return out;
}

}  // namespace ovidra::webview
