/*
 * Finds the core library near the running executable, loads it and fills a table of function
 * pointers from it. bind_core_library walks the candidate paths, and the first file the loader
 * accepts decides the result: a symbol missing from it ends the search instead of moving on to the
 * next path. The handle is stored in the CoreApi before any symbol is looked up, so the destructor
 * closes it after a failed lookup just as it does when the last session lets go. One macro list
 * produces the fields, the names and the lookups, which keeps the three in step.
 */
#include "host/core_api.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include "common/text/utf8.h"

namespace ovidra::coreovra {

namespace {

#define OVIDRA_CORE_ENTRY_NAME(name) #name,
// The size is spelled out, so a longer entry list does not compile, while a shorter one would
// leave empty names at the end.
constexpr std::array<std::string_view, 42> kEntryPointNames = {OVIDRA_CORE_ENTRY_POINTS(OVIDRA_CORE_ENTRY_NAME)};
#undef OVIDRA_CORE_ENTRY_NAME

CommandError not_found() {
  // The library is not checked beyond loading it, so the message claims nothing more.
  return CommandError{"playback_core_unavailable", "Ovidra Core 未找到", false};
}

CommandError not_loadable(const std::string& loader_error) {
  return CommandError{"playback_core_unavailable", "Ovidra Core 动态库无法加载：" + loader_error, false};
}

// The error_code overload answers false for a path that is absent or cannot be examined, where the
// other overload would throw.
bool names_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::string last_loader_error() {
  // dlerror clears the pending error as it returns it, so this has to run directly after the
  // failed dlopen and only once.
  const char* text = dlerror();
  return text == nullptr ? std::string("未知动态库加载错误") : text::lossy_utf8(text);
}

template <class Fn>
bool resolve_into(void* handle, std::string_view name, Fn& slot, CommandError& failure) {
  std::variant<void*, CommandError> symbol = load_symbol(handle, name);
  if (auto* error = std::get_if<CommandError>(&symbol)) {
    failure = std::move(*error);
    return false;
  }
  // The type comes from the declaration in the core's header, not from the library, so header and
  // library must agree on each signature.
  slot = reinterpret_cast<Fn>(std::get<void*>(symbol));
  return true;
}

std::variant<std::shared_ptr<const CoreApi>, CommandError> resolve_entry_points(void* handle) {
  auto api = std::make_shared<CoreApi>();
  api->handle = handle;  // closed by ~CoreApi on every way out
  CommandError failure;
#define OVIDRA_CORE_ENTRY_RESOLVE(name) \
  if (!resolve_into(handle, #name, api->name, failure)) return failure;
  OVIDRA_CORE_ENTRY_POINTS(OVIDRA_CORE_ENTRY_RESOLVE)
#undef OVIDRA_CORE_ENTRY_RESOLVE
  return std::shared_ptr<const CoreApi>(std::move(api));
}

}  // namespace

CoreApi::~CoreApi() {
  if (handle != nullptr) dlclose(handle);
}

std::span<const std::string_view> core_entry_point_names() { return kEntryPointNames; }

std::optional<std::filesystem::path> running_executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

std::vector<std::filesystem::path> core_library_candidates(const std::filesystem::path& executable) {
  std::vector<std::filesystem::path> candidates;
  const std::filesystem::path parent = executable.parent_path();
  // For /opt/app/bin/player the parent is /opt/app/bin and the search starts in
  // /opt/app/Resources. For /player the parent is the root, which is its own parent, so only the
  // path beside the executable remains.
  if (!parent.empty() && parent.has_parent_path() && parent.parent_path() != parent) {
    const std::filesystem::path contents = parent.parent_path();
    candidates.push_back(contents / "Resources" / kCoreLibraryFileName);
    candidates.push_back(contents / "Resources" / "resources" / kCoreLibraryFileName);
  }
  candidates.push_back(parent / kCoreLibraryFileName);
  return candidates;
}

std::variant<void*, CommandError> load_symbol(void* handle, std::string_view name) {
  const std::string copy(name);
  // The copy supplies the terminator a view may lack. A name with an embedded NUL would be cut
  // short and could match another symbol, so it counts as missing.
  void* symbol = copy.find('\0') == std::string::npos ? dlsym(handle, copy.c_str()) : nullptr;
  if (symbol != nullptr) return symbol;
  return CommandError{"playback_core_abi_mismatch", "Ovidra Core 缺少必要符号：" + text::lossy_utf8(name), false};
}

std::variant<BoundCore, CommandError> bind_core_library(const ExecutablePathProvider& executable_path) {
  const std::optional<std::filesystem::path> executable = executable_path();
  if (!executable) return not_found();

  std::optional<std::string> loader_error;
  for (const std::filesystem::path& candidate : core_library_candidates(*executable)) {
    if (!names_regular_file(candidate)) continue;
    const std::string path = text::lossy_utf8(candidate.string());
    if (path.find('\0') != std::string::npos) {
      loader_error = "动态库路径无效";
      continue;
    }
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the library's symbols out of the lookups of libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      loader_error = last_loader_error();
      continue;
    }
    std::variant<std::shared_ptr<const CoreApi>, CommandError> api = resolve_entry_points(handle);
    if (auto* error = std::get_if<CommandError>(&api)) return std::move(*error);
    return BoundCore{std::get<std::shared_ptr<const CoreApi>>(std::move(api)), path};
  }
  return loader_error ? not_loadable(*loader_error) : not_found();
}

}  // namespace ovidra::coreovra
