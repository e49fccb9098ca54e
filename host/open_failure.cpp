/*
 * Turns a failed open into one sentence for the user: a reason, then the core's code in brackets.
 * The reason comes from the file system for a local path and from the background probe for a plain
 * web address; where neither finds one, the core's own error text stands in. The probe is started
 * before the failure is known, and its answer is collected here only if it is needed.
 */
#include "host/open_failure.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "common/http/client.h"
#include "common/http/endpoints.h"
#include "common/url/url.h"
#include "common/url/web_url.h"
#include "core/include/ovidra_core.h"
#include "host/core_config.h"
#include "host/core_error_kind.h"

namespace ovidra::coreovra {

namespace {

// The checks go from the general to the particular: is it there, may it be read, is it a folder.
// No reason means that the file itself looks fine, and the caller falls back to the core's text.
std::optional<std::string> local_reason(std::int32_t code, std::string_view path) {
  std::error_code error;
  const std::filesystem::path file{std::string(path)};
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (error || !std::filesystem::exists(status)) return "找不到这个文件，它可能已被移动或删除";
  if (::access(file.c_str(), R_OK) != 0) return "没有读取这个文件的权限";
  if (std::filesystem::is_directory(status) && code == OVRA_ERR_DEMUX_OPEN) return "这个文件夹不是可播放的光盘文件夹";
  return std::nullopt;
}

// The exact codes are tested before the ranges. For example 403 gives "服务器拒绝了访问（HTTP 403）", 503
// gives the server error text, and 429 falls through to the last line.
std::string status_reason(int status) {
  const std::string number = "（HTTP " + std::to_string(status) + "）";
  if (status == 404 || status == 410) return "服务器上找不到这个媒体" + number;
  if (status == 401 || status == 403) return "服务器拒绝了访问" + number;
  if (status >= 500) return "服务器出错" + number;
  return "服务器拒绝了请求" + number;
}

// Whether the address's host name has no address at all (the resolver says so; a resolver that
// cannot be asked says nothing here).
bool host_does_not_resolve(std::string_view address) {
  const std::optional<url::Url> parsed = url::parse_url(address);
  if (!parsed || !parsed->host()) return false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(parsed->host()->c_str(), nullptr, &hints, &found);
  if (found) ::freeaddrinfo(found);
  // A temporary resolver failure (EAI_AGAIN) is deliberately not in this list, because it does not
  // prove that the name is unknown.
  return rc == EAI_NONAME || rc == EAI_FAIL || rc == EAI_NODATA;
}

// One request for the first byte, stopped at the answer's head.
std::optional<std::string> remote_reason(std::string_view address) {
  const http::Client client(http::client_settings_for(http::current_endpoints(), kCoreUserAgent));
  http::Request request;
  request.url = std::string(address);
  request.add_header("Range", "bytes=0-0");
  request.connect_timeout = std::chrono::seconds(5);
  request.total_timeout = std::chrono::seconds(8);
  request.stall_timeout = std::chrono::seconds(5);
  int status = 0;
  // A server may ignore the Range header and send the whole media; returning false at the head
  // keeps the body from being read.
  request.on_head = [&status](const http::Response& head) {
    status = head.status;
    return false;
  };
  const http::Result result = client.send(std::move(request));
  // A status that was received outranks the result, since a request stopped at its head need not
  // end as a success.
  if (status >= 400) return status_reason(status);
  // The server answered below 400, so the address works and the content is what the core could not
  // open.
  if (status > 0) return "服务器返回的内容不是可播放的媒体";
  // An ok result without a status has no error to read; it is mapped to kCancelled, which lands in
  // the default text.
  switch (result.ok() ? http::ErrorKind::kCancelled : result.error().kind) {
    case http::ErrorKind::kConnect:
      if (host_does_not_resolve(address)) return "无法连接到服务器，找不到这个主机（域名无法解析）";
      return "无法连接到服务器，服务器拒绝了连接或网络不可达";
    case http::ErrorKind::kTimeout:
      return "连接服务器超时";
    case http::ErrorKind::kTls:
      return "无法建立安全连接，服务器的证书无法验证";
    case http::ErrorKind::kInvalidRequest:
    case http::ErrorKind::kProtocolRefused:
      return "这个网络地址无法访问";
    case http::ErrorKind::kTooManyRedirects:
      return "服务器的跳转次数过多";
    default:
      return "网络请求失败";
  }
}

}  // namespace

std::shared_ptr<OpenProbe> OpenProbe::start(std::string address) {
  auto probe = std::make_shared<OpenProbe>();
  // The thread owns a reference to the probe, so a caller may drop its own at any time. The
  // request runs before the mutex is taken, so a waiter can still time out meanwhile.
  std::thread([probe, address = std::move(address)] {
    std::optional<std::string> found = remote_reason(address);
    std::lock_guard lock(probe->mutex_);
    probe->reason_ = std::move(found);
    probe->finished_ = true;
    probe->done_.notify_all();
  }).detach();
  return probe;
}

std::optional<std::string> OpenProbe::reason(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate also covers a probe that finished before the wait began, when no further
  // notification would come.
  if (!done_.wait_for(lock, limit, [this] { return finished_; })) return std::nullopt;
  return reason_;
}

std::string open_failure_text(std::int32_t code, std::string_view path, bool cloud, OpenProbe* probe) {
  const bool remote = url::is_web_url(path);
  std::optional<std::string> reason;
  if (!remote)
    reason = local_reason(code, path);
  else if (!cloud && code == OVRA_ERR_DEMUX_OPEN && probe)
    reason = probe->reason(kProbeWait);
  // For example, a probe that saw 404 gives "服务器上找不到这个媒体（HTTP 404）" followed by the bracket with
  // the core's code.
  return reason.value_or(core_error_text(code, remote)) + "（Ovidra Core 打开失败，错误码 " + std::to_string(code) +
         "）";
}

}  // namespace ovidra::coreovra
