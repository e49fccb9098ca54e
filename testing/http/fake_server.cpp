/*
 * Runs an httplib server on a background thread and takes requests through one path: record the
 * request, pick its route and faults, log it, then either cut the connection or set up a reply
 * whose body is produced piece by piece. State holds what the workers, the test's threads and the
 * watchdog share; one mutex covers the routes, the log and the stop flags. Delays and stalls sleep
 * on the condition variable that also announces logged requests, so halting wakes them. The
 * constructor returns only once the listener runs, and the destructor ends the watchdog before it
 * joins the listener.
 */
#include "testing/http/fake_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testing/http/body_source.h"
#include "testing/http/byte_range.h"
#include "testing/http/connection_sockets.h"
#include "testing/http/form_pairs.h"

namespace ovidra::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Upper bound of one read and write, so a body of 200004 bytes goes out in four pieces.
constexpr std::size_t kChunkBytes = 64 * 1024;
// A stalled answer occupies its pool thread until the server stops, so 32 stalls at once leave
// further connections waiting unserved.
constexpr int kThreads = 32;
constexpr auto kListenerStartPoll = std::chrono::milliseconds(1);

// Setting faults creates the entry as well, so a route may have faults and no handler; it can then
// still stall or answer a fault status.
struct Route {
  Handler handler;  // empty: 404
  Faults faults;
  // Replaces `faults`, without merging, while next_count is above zero.
  Faults next_faults;
  int next_count = 0;
};

// The library reports the peer's and its own address as pseudo-headers; they were never sent.
bool is_pseudo_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Copies what the library has parsed so far. For POST the body has not been read yet, so `body`
// and `form` stay empty here and the POST handler fills them in.
RecordedRequest record_of(const httplib::Request& req) {
  RecordedRequest record;
  record.method = req.method;
  record.path = req.path;
  record.target = req.target;
  // The pairs are decoded from the raw target because the library keeps its own parsed parameters
  // sorted by name: "b=2&a=1&b=3" has to come out as b, a, b.
  std::size_t question = req.target.find('?');
  if (question != std::string::npos)
    record.query = decode_form_pairs(std::string_view(req.target).substr(question + 1));
  for (const auto& [name, value] : req.headers) {
    if (!is_pseudo_header(name)) record.headers.emplace_back(name, value);
  }
  record.body = req.body;
  if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    record.form = decode_form_pairs(req.body);
  }
  return record;
}

// The last position is inclusive: first 2, length 3 and size 10 give "bytes 2-4/10". `length` must
// be at least 1, or the subtraction names a position before `first`.
std::string content_range(std::uint64_t first, std::uint64_t length, std::uint64_t size) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" + std::to_string(size);
}

}  // namespace

struct FakeServer::State {
  std::unique_ptr<httplib::Server> server;
  std::string scheme;
  int port = 0;
  std::thread listener;
  std::thread watchdog;
  // Keeps two concurrent stop() calls from joining the listener twice. It is separate from `mutex`
  // because stalled workers need that one to wake up and finish while the join waits for them.
  std::mutex join_mutex;

  mutable std::mutex mutex;
  // Notified for each logged request, on stopping and on destruction. The waiters wait for
  // different things, so it takes notify_all, and each waiter rechecks its own condition.
  std::condition_variable changed;
  // Set once by halt() and never cleared: a stopped server cannot be started again.
  bool stopping = false;
  // Ends the watchdog's wait early, without its message.
  bool destroyed = false;
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::vector<RecordedRequest> log;
  // Atomic because body providers on several workers add to it without holding the mutex.
  std::atomic<std::uint64_t> body_bytes{0};

  // Sleeps until `deadline`; false when the server stops first.
  bool wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    // The inner call returns the predicate's value, true when stopping, hence the negation. A
    // deadline already past does not sleep.
    return !changed.wait_until(lock, deadline, [&] { return stopping; });
  }

  void wait_for_stop() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping; });
  }

  // Reached from stop() and from the watchdog; the flag lets only the first caller stop the
  // library's server. A later caller may return while the first is still at it, so a return from
  // here does not mean the listener has ended; stop() joins it for that.
  void halt() {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      stopping = true;
    }
    // Stalled and delayed workers must wake, because the listener waits for its pool's threads
    // before it ends.
    changed.notify_all();
    server->stop();
  }

  void guard(std::chrono::seconds lifetime) {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, lifetime, [&] { return stopping || destroyed; })) return;
    // halt() locks the same non-recursive mutex. If stop() gets in between, halt() finds the flag
    // set and does nothing.
    lock.unlock();
    std::fprintf(stderr, "fake server on port %d: lifetime of %llds over, stopping\n", port,
                 static_cast<long long>(lifetime.count()));
    halt();
  }

  // Copies the handler and faults out under the lock, so the handler later runs unlocked and may
  // itself change routes. Each call uses up one of the answers counted by fail_next, even when
  // serve() then drops the faults because of their byte span.
  std::pair<Handler, Faults> take_route(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    auto found = routes.find({method, path});
    if (found == routes.end()) return {};
    Route& route = found->second;
    if (route.next_count > 0) {
      --route.next_count;
      return {route.handler, route.next_faults};
    }
    return {route.handler, route.faults};
  }

  void serve(const httplib::Request& req, httplib::Response& res, RecordedRequest record) {
    // Range is answered here, per route and fault; the library must not slice bodies on its own.
    const_cast<httplib::Request&>(req).ranges.clear();
    record.arrived = Clock::now();
    // The route is taken before the request shows in the log: a test that changes the faults
    // once it sees a request must not change that request's answer.
    auto [handler, faults] = take_route(req.method == "HEAD" ? "GET" : req.method, req.path);
    {
      std::lock_guard lock(mutex);
      // Copied, not moved, since the handler is given the same record further down.
      log.push_back(record);
    }
    // Sent before any delay or stall, so that wait_for_requests also sees a request that is still
    // being held.
    changed.notify_all();
    // With from_byte 3 and to_byte 6, starts 3, 4 and 5 keep the faults while 2 and 6 lose all of
    // them. A bound that is not set leaves its side open.
    if (faults.from_byte || faults.to_byte) {
      const std::uint64_t first = range_start(req);
      if (first < faults.from_byte.value_or(0) || first >= faults.to_byte.value_or(UINT64_MAX)) faults = Faults{};
    }
    // A stopped server answers nothing: the connection is cut before the library can write.
    bool interrupted = faults.delay.count() > 0 && !wait_until(Clock::now() + faults.delay);
    // Comes after the delay. The wait ends only when the server stops, so this stall always ends
    // in a cut connection.
    if (faults.stall == Faults::Stall::kBeforeHeaders) {
      wait_for_stop();
      interrupted = true;
    }
    if (interrupted || faults.close_connection) {
      cut_connection(port, req.remote_port);
      return;
    }
    // The handler runs here, after any delay, on the worker thread and with no lock held.
    write_reply(req, res, answer(handler, faults, record), faults);
  }

  // The first byte a request asks for (0 without a Range of the form "bytes=N-...").
  static std::uint64_t range_start(const httplib::Request& req) {
    const std::string range = req.get_header_value("Range");
    if (range.rfind("bytes=", 0) != 0) return 0;
    // Parsing stops at the first character that is not a digit: "bytes=3-8" gives 3.
    return std::strtoull(range.c_str() + 6, nullptr, 10);
  }

  // A fault status comes first and the handler is then not called, so it also works on a path
  // without a handler.
  static Reply answer(const Handler& handler, const Faults& faults, const RecordedRequest& record) {
    if (faults.status) {
      Reply reply{.status = *faults.status, .body = ""};
      if (!faults.retry_after.empty()) reply.headers.emplace_back("Retry-After", faults.retry_after);
      return reply;
    }
    if (!handler) return Reply{.status = 404, .body = "not found"};
    return handler(record);
  }

  void write_reply(const httplib::Request& req, httplib::Response& res, const Reply& reply, const Faults& faults) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    // Shared ownership, because the library calls the body provider after this function has
    // returned.
    std::shared_ptr<BodySource> source =
        reply.body_file.empty() ? BodySource::of_bytes(reply.body) : BodySource::of_file(reply.body_file);
    if (!source) {
      res.status = 404;
      res.set_content("no such file", "text/plain");
      return;
    }
    // Leaves before the range and body fault handling, so a stall after the headers or after some
    // bytes has no effect on a chunked reply either.
    if (reply.chunked) {
      res.set_chunked_content_provider(reply.content_type, chunked_provider(source));
      return;
    }
    std::uint64_t first = 0;
    std::uint64_t length = source->size();
    if (reply.ranges) {
      res.set_header("Accept-Ranges", "bytes");
      // With ignore_range, or a header that answer_range treats as asking for the whole body, the
      // reply keeps its own status and full length.
      if (!faults.ignore_range && req.has_header("Range")) {
        RangeAnswer range = answer_range(req.get_header_value("Range"), source->size());
        if (range.kind == RangeAnswer::Kind::kUnsatisfiable) {
          res.status = 416;
          res.set_header("Content-Range", "bytes */" + std::to_string(source->size()));
          length = 0;
        } else if (range.kind == RangeAnswer::Kind::kPartial) {
          res.status = 206;
          res.set_header("Content-Range", content_range(range.first, range.length, source->size()));
          first = range.first;
          length = range.length;
        }
      }
    }
    // An unsatisfiable range arrives here too, its length set to 0 above.
    if (length == 0 && faults.stall == Faults::Stall::kNone) {
      res.set_content("", reply.content_type);
      return;
    }
    // The full length is declared even when a fault will end the body early; that is how a client
    // can tell the body is incomplete.
    res.set_content_provider(static_cast<std::size_t>(length), reply.content_type,
                             body_provider(source, first, faults));
  }

  static httplib::ContentProviderWithoutLength chunked_provider(std::shared_ptr<BodySource> source) {
    return [source](std::size_t offset, httplib::DataSink& sink) {
      std::string bytes = source->read(offset, kChunkBytes);
      // An empty read means the end of the source. Without done() the closing chunk would not be
      // sent and the library would go on calling.
      if (bytes.empty()) {
        sink.done();
        return true;
      }
      return sink.write(bytes.data(), bytes.size());
    };
  }

  // The library calls the returned function until `length` bytes are out; returning false drops
  // the connection. `offset` counts from the start of this answer's body, so `first` is added when
  // reading the source. The captured `this` stays valid because stop() joins the listener, and
  // with it the workers, before State goes away.
  httplib::ContentProvider body_provider(std::shared_ptr<BodySource> source, std::uint64_t first,
                                         const Faults& faults) {
    Clock::time_point started = Clock::now();
    return [this, source, first, faults, started](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      // The library has already sent the headers when it first calls this.
      if (faults.stall == Faults::Stall::kAfterHeaders) {
        wait_for_stop();
        return false;
      }
      std::size_t chunk = std::min(length, kChunkBytes);
      if (faults.stall_after) {
        // With stall_after 4 the first call is cut to 4 bytes and the second, at offset 4, waits.
        // If truncate_after is the same number, the stall wins because it is checked first.
        if (offset >= *faults.stall_after) {
          wait_for_stop();
          return false;
        }
        chunk = std::min(chunk, *faults.stall_after - offset);
      }
      if (faults.truncate_after) {
        if (offset >= *faults.truncate_after) return false;  // closes the connection mid-body
        chunk = std::min(chunk, *faults.truncate_after - offset);
      }
      if (faults.bytes_per_second > 0) {
        // A slice is a twentieth of a second's worth, and at least one byte so that rates below 20
        // still progress. Each slice is due at offset / rate after the start: at 40000 bytes per
        // second, offset 4000 is due after 100 ms. Counting from the start keeps small oversleeps
        // from adding up.
        chunk = std::min(chunk, std::max<std::size_t>(1, faults.bytes_per_second / 20));
        auto due = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                 static_cast<double>(offset) / static_cast<double>(faults.bytes_per_second)));
        if (!wait_until(due)) return false;
      }
      std::string bytes = source->read(first + offset, chunk);
      // An empty read here means the source ended before the declared length, so the connection is
      // dropped.
      if (bytes.empty() || !sink.write(bytes.data(), bytes.size())) return false;
      body_bytes += bytes.size();
      return true;
    };
  }

  // The patterns match every path, so unknown ones are recorded too and get their 404 from
  // answer(). The library also sends HEAD requests to the GET handler.
  void install_routes() {
    auto plain = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res, record_of(req)); };
    server->Get(".*", plain);
    server->Put(".*", plain);
    server->Patch(".*", plain);
    server->Delete(".*", plain);
    server->Options(".*", plain);
    // POST reads its body itself, so that multipart parts keep their order.
    server->Post(".*",
                 [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& content) {
                   RecordedRequest record = record_of(req);
                   if (req.is_multipart_form_data()) {
                     content(
                         [&](const httplib::MultipartFormData& part) {
                           record.parts.push_back({part.name, part.filename, part.content_type, ""});
                           return true;
                         },
                         [&](const char* data, std::size_t size) {
                           // May be called several times for one part; the callback above has
                           // already opened the part these bytes belong to.
                           record.parts.back().content.append(data, size);
                           return true;
                         });
                   } else {
                     content([&](const char* data, std::size_t size) {
                       record.body.append(data, size);
                       return true;
                     });
                     // record_of saw an empty body, so the form is decoded here, once the body is
                     // complete.
                     if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
                       record.form = decode_form_pairs(record.body);
                     }
                   }
                   serve(req, res, std::move(record));
                 });
  }
};

FakeServer::FakeServer() : FakeServer(Options{}) {}

// Both exceptions are thrown before any thread starts, so a failed construction leaves nothing to
// join.
FakeServer::FakeServer(Options options) : state_(std::make_unique<State>()) {
  State& state = *state_;
  if (options.tls != nullptr) {
    state.server =
        std::make_unique<httplib::SSLServer>(options.tls->cert_file().c_str(), options.tls->key_file().c_str());
    state.scheme = "https";
  } else {
    state.server = std::make_unique<httplib::Server>();
    state.scheme = "http";
  }
  if (!state.server->is_valid()) throw std::runtime_error("fake server: cannot load its certificate");
  // The library takes ownership of the pool.
  state.server->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  // One request per connection: stopping then never waits for idle keep-alive connections.
  state.server->set_keep_alive_max_count(1);
  state.server->set_keep_alive_timeout(1);
  state.install_routes();
  if (options.send_buffer_bytes > 0) {
    // Accepted connections take the listening socket's buffer size.
    state.server->set_socket_options([bytes = options.send_buffer_bytes](socket_t sock) {
      // This callback replaces the library's default one, whose options would otherwise be lost.
      httplib::default_socket_options(sock);
      setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    });
  }
  // Set before the threads start and not changed afterwards, so it is read without the lock.
  state.port = state.server->bind_to_any_port("127.0.0.1");
  if (state.port <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  state.listener = std::thread([&state] { state.server->listen_after_bind(); });
  // stop() is a no-op until the listener runs, so wait for it before anyone can stop. The library
  // tells that only through is_running() (no readiness signal in this version), hence the polling.
  while (!state.server->is_running()) std::this_thread::sleep_for(kListenerStartPoll);
  state.watchdog = std::thread([&state, lifetime = options.lifetime] { state.guard(lifetime); });
}

// The watchdog is joined first; if its lifetime has just run out, the join waits until its halt()
// is done. stop() then joins the listener, after which no thread uses the state.
FakeServer::~FakeServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->destroyed = true;
  }
  state_->changed.notify_all();
  state_->watchdog.join();
  stop();
}

int FakeServer::port() const { return state_->port; }

std::string FakeServer::base_url() const { return state_->scheme + "://127.0.0.1:" + std::to_string(state_->port); }

std::string FakeServer::url(std::string_view path_and_query) const { return base_url() + std::string(path_and_query); }

// Replaces the handler only; faults already set for the route stay, so the two may be set in
// either order.
void FakeServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{std::move(method), std::move(path)}].handler = std::move(handler);
}

void FakeServer::reply(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), [reply](const RecordedRequest&) { return reply; });
}

void FakeServer::serve_bytes(std::string path, std::string bytes, std::string content_type) {
  reply("GET", std::move(path),
        Reply{.body = std::move(bytes), .content_type = std::move(content_type), .ranges = true});
}

void FakeServer::serve_file(std::string path, std::filesystem::path file, std::string content_type) {
  reply("GET", std::move(path),
        Reply{.body_file = std::move(file), .content_type = std::move(content_type), .ranges = true});
}

// Replaces the whole set, so a default Faults clears it. Answers still pending from fail_next go
// first.
void FakeServer::set_faults(std::string_view method, std::string_view path, Faults faults) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{std::string(method), std::string(path)}].faults = std::move(faults);
}

// A second call overwrites what is left of the first instead of queueing behind it; a count of 0
// cancels it.
void FakeServer::fail_next(std::string_view method, std::string_view path, Faults faults, int count) {
  std::lock_guard lock(state_->mutex);
  Route& route = state_->routes[{std::string(method), std::string(path)}];
  route.next_faults = std::move(faults);
  route.next_count = count;
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::vector<RecordedRequest> FakeServer::requests_to(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> matching;
  for (const RecordedRequest& request : state_->log) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

// Counts what is in the log now, so requests removed by clear_requests() no longer count.
bool FakeServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->log.size() >= count; });
}

std::uint64_t FakeServer::body_bytes_sent() const { return state_->body_bytes.load(); }

void FakeServer::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

// Must not be called from a handler: the join waits for the listener, which waits for that
// handler's own thread.
void FakeServer::stop() {
  state_->halt();
  std::lock_guard lock(state_->join_mutex);
  if (state_->listener.joinable()) state_->listener.join();
}

}  // namespace ovidra::testing
