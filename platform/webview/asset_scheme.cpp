// The asset scheme: local files, only inside the configured scope.
#include "platform/webview/application_parts.h"
#include "platform/webview/mime_types.h"
#include "platform/webview/scheme_response.h"

namespace ovidra::webview {

void serve_asset(ApplicationParts& parts, WebKitURISchemeRequest* request) {
  if (!parts.config.asset_protocol.enabled)
    return finish_request(request, text_response(HttpStatus::kForbidden, "asset scheme is off"));
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A null path becomes an empty one. From here on the resolved path is used instead of the
  // request's text, so the file opened is the one the scope check returned.
  auto file = parts.scope.resolve(raw_path ? raw_path : "");
  if (!file) return finish_request(request, text_response(HttpStatus::kForbidden, "outside the asset scope"));

  g_autoptr(GFile) handle = g_file_new_for_path(file->c_str());
  // The size is queried first because the stream response needs it. A failed query skips the open,
  // so a missing file, an unreadable one and a folder end in the same not-found answer.
  g_autoptr(GFileInfo) info =
      g_file_query_info(handle, G_FILE_ATTRIBUTE_STANDARD_SIZE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_autoptr(GFileInputStream) stream = info ? g_file_read(handle, nullptr, nullptr) : nullptr;
  if (!stream) return finish_request(request, text_response(HttpStatus::kNotFound, "cannot read the file"));
  finish_request_stream(request, G_INPUT_STREAM(stream), g_file_info_get_size(info), content_type_for(file->string()));
}

}  // namespace ovidra::webview
