/*
 * Performs one HTTP exchange per call on a fresh libcurl easy handle, while connections, DNS
 * results and TLS sessions are kept in a share handle between calls. send_once turns the deadline
 * into a remaining time, builds a Hop, has configure set up its handle and runs it. During the run
 * the header, body and progress callbacks fill the Hop's Exchange or stop the transfer. Afterwards
 * a stop recorded by a callback takes precedence over libcurl's own code, and a redirect answer is
 * returned with its Location for the caller to act on.
 */
#include "common/http/transport.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "common/http/loopback_route.h"
#include "common/http/redirect.h"

namespace ovidra::http {
namespace {

using Clock = std::chrono::steady_clock;
using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using List = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using Mime = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;

// The low-speed floor of a request whose floor starts at the answer's first byte: libcurl's own
// counts from the start of the request, so the wait for a slow server's first byte would count.
// The bytes of the answer (head and body) moved in each stall window must reach the floor.
struct AnswerFloor {
  std::optional<Clock::time_point> window_start;  // set by the answer's first byte
  std::uint64_t moved = 0;                        // head and body bytes so far
  std::uint64_t moved_at_window_start = 0;

  void note(std::size_t bytes) {
    if (!window_start) window_start = Clock::now();
    moved += bytes;
  }
  // False once a whole window went by below the floor.
  bool holds(const Request& request) {
    // Before the first byte the floor cannot fail; that wait is bounded by the total time limit
    // from set_limits.
    if (!window_start) return true;
    const Clock::time_point now = Clock::now();
    if (now - *window_start < request.stall_timeout) return true;
    const auto elapsed_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *window_start).count());
    // Bytes per second compared without a division. With a floor of 100 bytes/s and 10000 ms
    // elapsed, 999 bytes give 999000 < 1000000 and fail, while 1000 bytes pass.
    if ((moved - moved_at_window_start) * 1000 < elapsed_ms * request.low_speed_bytes_per_second) return false;
    // Each passed window starts a new one from the current count, so bytes from an earlier fast
    // stretch cannot cover for a later stall.
    window_start = now;
    moved_at_window_start = moved;
    return true;
  }
};

// What one hop's callbacks share with libcurl.
struct Exchange {
  // Held by reference, so the request must outlive the exchange.
  const Request& request;
  Response response;
  // Body bytes only, including those of a redirect answer whose body is dropped.
  std::uint64_t received = 0;
  bool head_shown = false;           // on_head has seen the final answer
  std::optional<ErrorKind> stopped;  // set when one of our callbacks ended the transfer
  AnswerFloor floor;
};

// Header names compare without regard to case. The sizes must match first, otherwise strncasecmp
// would accept a longer name that merely starts with this one.
bool has_header(const Request& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(), [&](const Header& header) {
    return header.name.size() == name.size() && strncasecmp(header.name.data(), name.data(), name.size()) == 0;
  });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The end also loses CR and LF, because libcurl hands over each header line with its line
  // ending.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// A redirect status without a Location leads nowhere, so it counts as a final answer and its body
// is delivered.
bool is_redirect_answer(const Response& response) {
  return is_redirect_status(response.status) && response.header("Location").has_value();
}

// The status a response carries before a well-formed status line has been read.
constexpr int kNoStatus = 0;

// Reads the three digits after the first space. "HTTP/2 204" has its space at 6 and size 10, just
// enough, and gives 204; "HTTP/1.1 20" has size 11 where 12 is needed and gives kNoStatus.
int status_of_line(std::string_view line) {
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return kNoStatus;
  int status = 0;
  for (char c : line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return kNoStatus;
    status = status * 10 + (c - '0');
  }
  return status;
}

// libcurl calls this once per header line and aborts the transfer unless the full size is
// returned. The blank line that ends a head has no colon and is passed over.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  Exchange& exchange = *static_cast<Exchange*>(user);
  exchange.floor.note(size * count);
  std::string_view line = trim(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    // A new status line: earlier headers belonged to an interim answer.
    exchange.response.headers.clear();
    // Needed while the transfer runs, so that on_body can recognise a redirect; send_once later
    // replaces it with libcurl's own status.
    exchange.response.status = status_of_line(line);
    return size * count;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    exchange.response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                           std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  Exchange& exchange = *static_cast<Exchange*>(user);
  size_t bytes = size * count;
  exchange.received += bytes;
  exchange.floor.note(bytes);
  // Counts delivered bytes, so a body of undeclared size is bounded too. It comes before the
  // redirect check, so dropped bodies are limited as well. Exactly max_body_bytes still passes.
  if (exchange.received > exchange.request.max_body_bytes) {
    exchange.stopped = ErrorKind::kTooLarge;
    return CURL_WRITEFUNC_ERROR;
  }
  if (is_redirect_answer(exchange.response)) return bytes;
  if (!exchange.head_shown) {
    // Set before the call, so later pieces of the body do not show the head again.
    exchange.head_shown = true;
    if (exchange.request.on_head && !exchange.request.on_head(exchange.response)) {
      exchange.stopped = ErrorKind::kCancelled;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // With on_chunk set the body goes to the caller piece by piece and response.body stays empty.
  if (exchange.request.on_chunk) {
    if (exchange.request.on_chunk(std::string_view(data, bytes))) return bytes;
    exchange.stopped = ErrorKind::kCancelled;
    return CURL_WRITEFUNC_ERROR;
  }
  exchange.response.body.append(data, bytes);
  return bytes;
}

// What the progress callback answers libcurl: any value but 0 aborts the transfer.
constexpr int kKeepTransferring = 0;
constexpr int kAbortTransfer = 1;

// libcurl also calls this while no data moves, which is what lets a stalled answer be noticed. The
// floor is checked before the caller's own on_progress, so a stall ends the transfer without
// another report.
int on_progress(void* user, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t sent) {
  Exchange& exchange = *static_cast<Exchange*>(user);
  if (exchange.request.stall_counts_from_first_byte && !exchange.floor.holds(exchange.request)) {
    exchange.stopped = ErrorKind::kTimeout;
    return kAbortTransfer;
  }
  if (!exchange.request.on_progress) return kKeepTransferring;
  Progress progress{static_cast<std::uint64_t>(received), std::nullopt, static_cast<std::uint64_t>(sent)};
  // libcurl passes 0 while the size is unknown; expected then stays empty.
  if (expected > 0) progress.expected = static_cast<std::uint64_t>(expected);
  if (exchange.request.on_progress(progress)) return kKeepTransferring;
  exchange.stopped = ErrorKind::kCancelled;
  return kAbortTransfer;
}

// Sees only failures libcurl found itself: send_once handles stops by our callbacks first, so
// their write and abort codes need no case here.
ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::kProtocolRefused;
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return ErrorKind::kInvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::kTimeout;
    case CURLE_FILESIZE_EXCEEDED:
      return ErrorKind::kTooLarge;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return ErrorKind::kTls;
    default:
      return ErrorKind::kNetwork;
  }
}

// libcurl takes this time in whole seconds and reads 0 as "off". 1500 ms becomes (1500 + 999) /
// 1000 = 2, and 0 ms is raised to 1.
long whole_seconds_up(std::chrono::milliseconds duration) {
  return std::max<long>(1, static_cast<long>((duration.count() + 999) / 1000));
}

// Covers the three kinds the callbacks record; whatever is neither size nor time is a
// cancellation.
std::string describe_stop(ErrorKind kind, const Request& request) {
  if (kind == ErrorKind::kTooLarge) return "body larger than " + std::to_string(request.max_body_bytes) + " bytes";
  if (kind == ErrorKind::kTimeout) {
    return "answer slower than " + std::to_string(request.low_speed_bytes_per_second) + " bytes/s for " +
           std::to_string(whole_seconds_up(request.stall_timeout)) + " s";
  }
  return "cancelled by the caller";
}

List header_list(const Request& request) {
  List list(nullptr, &curl_slist_free_all);
  // curl_slist_append copies the line and returns the head of the list, so ownership is released
  // before the call and taken back after it.
  auto append = [&](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
  for (const Header& header : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // A multipart request without a content_type gets no line here, which leaves libcurl to write
  // the type together with its boundary.
  if (!request.content_type.empty()) {
    append("Content-Type: " + request.content_type);
  } else if (request.parts.empty() && !has_header(request, "Content-Type")) {
    append("Content-Type:");  // no invented form type for a raw body
  }
  append("Expect:");  // no wait for 100-continue before sending a body
  return list;
}

// remaining must be above zero, because libcurl reads a timeout of 0 as no limit; send_once
// returns before this point when no time is left.
void set_limits(CURL* handle, const Request& request, std::chrono::milliseconds remaining) {
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(request.connect_timeout, remaining).count()));
  // When the floor counts from the first byte, libcurl's own is left off and on_progress applies
  // AnswerFloor instead.
  if (!request.stall_counts_from_first_byte) {
    // A limit of 0 would switch the check off, so it is at least 1 byte/s and a dead transfer
    // still ends.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(std::max<std::uint64_t>(1, request.low_speed_bytes_per_second)));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, whole_seconds_up(request.stall_timeout));
  }
  // A HEAD answer declares the size of a body it never sends.
  if (request.method != "HEAD" &&
      request.max_body_bytes <= static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max())) {
    // Refuses a too large declared size early. curl_off_t is signed, so a limit beyond its maximum
    // is not passed on, and on_body's count alone applies.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  }
}

void set_method_and_body(CURL* handle, const Request& request, Mime& mime) {
  // POST, PUT and PATCH take the body path even when the body is empty, so an empty one is sent
  // with length zero.
  bool sends_body =
      !request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (request.method == "HEAD") {
    // Makes libcurl send HEAD and not wait for a body; body and parts of the request are ignored.
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (!request.parts.empty()) {
    mime.reset(curl_mime_init(handle));
    for (const MultipartPart& part : request.parts) {
      curl_mimepart* field = curl_mime_addpart(mime.get());
      curl_mime_name(field, part.name.c_str());
      // The explicit size lets the content hold zero bytes.
      curl_mime_data(field, part.content.data(), part.content.size());
      if (!part.filename.empty()) curl_mime_filename(field, part.filename.c_str());
      if (!part.content_type.empty()) curl_mime_type(field, part.content_type.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
  } else if (sends_body) {
    // The size is given because the body may hold zero bytes. CURLOPT_POSTFIELDS keeps only the
    // pointer, so request.body must stay unchanged until the transfer ends.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
  }
  // A body or parts make libcurl choose POST, so PUT, PATCH, DELETE and the like must be named.
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && (sends_body || !request.parts.empty())) {
    // Without this a GET that carries a body would go out as POST.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET");
  }
}

void set_callbacks(CURL* handle, Exchange& exchange) {
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
  // libcurl does not call the progress function unless this is 0.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace

Transport::Transport(const ClientSettings& settings)
    : share_(curl_share_init()), user_agent_(settings.user_agent), ca_file_(settings.ca_file.string()) {
  if (share_ == nullptr) throw std::runtime_error("http: libcurl share unavailable");
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Transport::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Transport::unlock);
  // The lock callbacks get this pointer back, so the object must stay at its address for as long
  // as the share exists.
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  for (const auto& [host, address] : settings.loopback) {
    std::optional<std::string> entry = connect_to_entry(host, address);
    if (!entry) {
      // The destructor does not run when a constructor throws, so the share is released here.
      curl_share_cleanup(share_);
      throw std::invalid_argument("http: not a loopback route: " + host + " -> " + address);
    }
    connect_to_.push_back(*entry);
  }
}

// No send_once may still be running: its handle would be using the share.
Transport::~Transport() { curl_share_cleanup(share_); }

// The access argument is ignored, so readers exclude each other too. locks_ has one mutex for each
// curl_lock_data value.
void Transport::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<const Transport*>(self)->locks_[data].lock();
}

void Transport::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<const Transport*>(self)->locks_[data].unlock();
}

// Everything the handle points at outlives it: the handle is declared last, so it goes first.
struct Transport::Hop {
  Hop(const Request& request, std::string target_href)
      : href(std::move(target_href)),
        exchange{request, {}, 0, false, std::nullopt, {}},
        headers(header_list(request)) {}

  std::string href;
  // Starts empty, so send_once can tell whether libcurl wrote a detailed message.
  char message[CURL_ERROR_SIZE] = "";
  Exchange exchange;
  List headers;
  List connect_to{nullptr, &curl_slist_free_all};
  Mime mime{nullptr, &curl_mime_free};
  Easy easy{curl_easy_init(), &curl_easy_cleanup};
};

void Transport::configure(Hop& hop, const Request& request, std::chrono::milliseconds remaining) const {
  CURL* handle = hop.easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, hop.href.c_str());
  curl_easy_setopt(handle, CURLOPT_SHARE, share_);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A redirect must come back to send_once, which reports it as the answer's location.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which would not work with several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, hop.message);

  set_limits(handle, request, remaining);

  if (!ca_file_.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file_.c_str());
    // Clears the default certificate directory, so that ca_file_ is the one source of CA
    // certificates set here.
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
  for (const std::string& entry : connect_to_) {
    hop.connect_to.reset(curl_slist_append(hop.connect_to.release(), entry.c_str()));
  }
  // Without routes the list is null and hosts are reached at their ordinary addresses.
  curl_easy_setopt(handle, CURLOPT_CONNECT_TO, hop.connect_to.get());

  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, hop.headers.get());
  // A User-Agent header in the request wins over the client's setting.
  if (!user_agent_.empty() && !has_header(request, "User-Agent")) {
    curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent_.c_str());
  }

  set_method_and_body(handle, request, hop.mime);
  set_callbacks(handle, hop.exchange);
}

HopAnswer Transport::send_once(const Request& request, const url::Url& target, Clock::time_point deadline) const {
  const std::string where = request.method + " " + target.href_without_query();
  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The cast cuts off fractions, so 0.4 ms left becomes 0 and counts as expired.
  if (remaining.count() <= 0) return {Error{ErrorKind::kTimeout, where + ": total time limit reached"}, {}};

  Hop hop(request, target.href());
  if (!hop.easy) return {Error{ErrorKind::kNetwork, where + ": libcurl unavailable"}, {}};
  configure(hop, request, remaining);
  const CURLcode code = curl_easy_perform(hop.easy.get());

  // Checked before code, because libcurl reports our stops only as a general write error or abort.
  if (hop.exchange.stopped) {
    return {Error{*hop.exchange.stopped, where + ": " + describe_stop(*hop.exchange.stopped, request)}, {}};
  }
  if (code != CURLE_OK) {
    std::string text = hop.message[0] != '\0' ? hop.message : curl_easy_strerror(code);
    return {Error{kind_of(code), where + ": " + text}, {}};
  }
  Response& response = hop.exchange.response;
  long status = 0;
  curl_easy_getinfo(hop.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  response.url = hop.href;
  std::optional<std::string> location;
  // Must come before the return, which moves the response away.
  if (is_redirect_answer(response)) location = response.header("Location");
  return {std::move(response), std::move(location)};
}

}  // namespace ovidra::http
