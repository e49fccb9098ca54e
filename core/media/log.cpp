/*
 * Filters and formats each record, writes it to the system sink on the calling thread, and hands a
 * heap copy to a single worker thread if a host callback is set. Two process-wide objects hold the
 * state: the configuration, read under a shared lock, and the dispatch queue under its own mutex.
 * The worker starts on first need and takes records in order, reading the callback afresh for each
 * one. Changing the callback and flushing both wait on the worker, except when called from inside
 * the callback.
 */
#include "core/media/log.h"

#include <pthread.h>
#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

constexpr size_t kTagBytes = 64;
constexpr size_t kMessageBytes = 1024;
constexpr uint32_t kQueueLimit = 1024;

struct LogRecord {
    uint32_t level;
    char tag[kTagBytes];
    char message[kMessageBytes];
    LogRecord* next;
};

// The callback and its user_data change together under the exclusive lock, so a reader never pairs
// one with the other's predecessor.
struct Config {
    std::shared_mutex lock;
    int32_t level = 3;
    ovra_log_callback_fn callback = nullptr;
    void* user_data = nullptr;
};

// The mutex guards every field. One condition serves the worker waiting for records, the starter
// waiting for the worker's identity, and callers waiting for it to go idle, hence broadcasts
// rather than signals.
struct Dispatch {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    LogRecord* head = nullptr;
    LogRecord* tail = nullptr;
    uint32_t count = 0;
    pthread_t thread{};
    bool started = false;
    bool identity_valid = false;
    bool callback_active = false;
};

// Never freed: records may be logged from static destructors of other modules.
Config& config() {
    static Config* c = new Config;
    return *c;
}

Dispatch& dispatch() {
    static Dispatch* d = new Dispatch;
    return *d;
}

std::atomic<ovra::log::SystemSink> g_system_sink{nullptr};

int syslog_priority(uint32_t level) {
    if (level <= 1) return LOG_ERR;
    if (level == 2) return LOG_NOTICE;
    if (level == 3) return LOG_INFO;
    return LOG_DEBUG;
}

void write_system_log(uint32_t level, const char* tag, const char* message) {
    if (auto sink = g_system_sink.load(std::memory_order_acquire)) {
        sink(static_cast<int>(level), tag, message);
        return;
    }
    const int priority = syslog_priority(level);
    // An argument of 0 makes setlogmask return the current mask without changing it.
    if ((setlogmask(0) & LOG_MASK(priority)) == 0) return;
    // No openlog: the program's own log layer owns the process identity.
    syslog(LOG_USER | priority, "org.ovidra.core/Player: [%s] %s", tag ? tag : "Ovidra", message);
}

// The caller holds the dispatch mutex. A record the worker has already unlinked is not in the list
// and stays the worker's to free.
void free_queue_locked(Dispatch& d) {
    while (d.head) {
        LogRecord* next = d.head->next;
        std::free(d.head);
        d.head = next;
    }
    d.tail = nullptr;
    d.count = 0;
}

bool ovra_log_dispatch_is_worker_locked(const Dispatch& d) {
    return d.identity_valid && pthread_equal(d.thread, pthread_self());
}

void* ovra_log_dispatch_main(void*) {
    Dispatch& d = dispatch();
    pthread_mutex_lock(&d.mutex);
    d.thread = pthread_self();
    d.identity_valid = true;
    for (;;) {
        // Wakes the starter on the first pass and, on later ones, those waiting for
        // callback_active to clear.
        pthread_cond_broadcast(&d.cond);
        while (!d.head) pthread_cond_wait(&d.cond, &d.mutex);
        LogRecord* record = d.head;
        d.head = record->next;
        if (!d.head) d.tail = nullptr;
        --d.count;
        // Set before the mutex is released, so no waiter can see an empty queue and take the
        // record in hand for delivered.
        d.callback_active = true;
        pthread_mutex_unlock(&d.mutex);

        ovra_log_callback_fn callback;
        void* user_data;
        {
            std::shared_lock lock(config().lock);
            callback = config().callback;
            user_data = config().user_data;
        }
        // Runs with neither lock held, so the callback may itself log or replace the callback.
        if (callback) callback(static_cast<int32_t>(record->level), record->tag, record->message, user_data);
        std::free(record);

        pthread_mutex_lock(&d.mutex);
        d.callback_active = false;
    }
    return nullptr;
}

// Called with the mutex held; the new thread gets in only when the wait below releases it.
// Returning after identity_valid is set means the worker test can be relied on from then on.
bool ovra_log_dispatch_start_locked(Dispatch& d) {
    if (d.started) return true;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ovra_log_dispatch_main, nullptr) != 0) return false;
    d.started = true;
    pthread_detach(thread);
    while (!d.identity_valid) pthread_cond_wait(&d.cond, &d.mutex);
    return true;
}

void queue_for_host(uint32_t level, const char* tag, const char* message) {
    auto* record = static_cast<LogRecord*>(std::calloc(1, sizeof(LogRecord)));
    if (!record) return;
    record->level = level;
    std::snprintf(record->tag, sizeof record->tag, "%s", tag ? tag : "Ovidra");
    // Fits because the message comes from a buffer of the same kMessageBytes, already terminated.
    std::memcpy(record->message, message, std::strlen(message) + 1);

    Dispatch& d = dispatch();
    pthread_mutex_lock(&d.mutex);
    if (!ovra_log_dispatch_start_locked(d) || d.count >= kQueueLimit) {
        pthread_mutex_unlock(&d.mutex);
        std::free(record);
        return;
    }
    if (d.tail)
        d.tail->next = record;
    else
        d.head = record;
    d.tail = record;
    ++d.count;
    pthread_cond_broadcast(&d.cond);
    pthread_mutex_unlock(&d.mutex);
}

}  // namespace

namespace ovra::log {

void set_system_sink_for_testing(SystemSink sink) { g_system_sink.store(sink, std::memory_order_release); }

}  // namespace ovra::log

extern "C" {

void ovra_log_internal(int32_t level, const char* tag, const char* format, ...) {
    int32_t threshold;
    bool has_callback;
    {
        std::shared_lock lock(config().lock);
        threshold = config().level;
        has_callback = config().callback != nullptr;
    }
    // The unsigned comparison drops negative levels: -1 becomes 4294967295, above a threshold of
    // 3. A negative threshold likewise lets every level through.
    if (static_cast<uint32_t>(level) > static_cast<uint32_t>(threshold)) return;

    char message[kMessageBytes];
    va_list args;
    va_start(args, format);
    if (format) {
        std::vsnprintf(message, sizeof message, format, args);
    } else {
        message[0] = '\0';
    }
    va_end(args);

    write_system_log(static_cast<uint32_t>(level), tag, message);
    if (has_callback) queue_for_host(static_cast<uint32_t>(level), tag, message);
}

void ovra_set_log_callback(ovra_log_callback_fn callback, void* user_data) {
    Dispatch& d = dispatch();
    pthread_mutex_lock(&d.mutex);
    const bool from_worker = ovra_log_dispatch_is_worker_locked(d);
    // Records queued for the old callback are discarded, so the new one does not receive them.
    free_queue_locked(d);
    {
        std::unique_lock lock(config().lock);
        config().callback = callback;
        config().user_data = user_data;
    }
    if (callback) ovra_log_dispatch_start_locked(d);
    // After this returns the old callback is never running (unless we are inside it).
    if (!from_worker) {
        while (d.callback_active) pthread_cond_wait(&d.cond, &d.mutex);
    }
    pthread_mutex_unlock(&d.mutex);
}

void ovra_set_log_level(int32_t level) {
    std::unique_lock lock(config().lock);
    config().level = level;
}

// Waits until the queue is empty and no callback is running. On the worker it returns at once,
// since it would otherwise wait for its own callback to end.
void ovra_log_dispatch_flush(void) {
    Dispatch& d = dispatch();
    pthread_mutex_lock(&d.mutex);
    if (!ovra_log_dispatch_is_worker_locked(d)) {
        while (d.head || d.callback_active) pthread_cond_wait(&d.cond, &d.mutex);
    }
    pthread_mutex_unlock(&d.mutex);
}

}  // extern "C"
