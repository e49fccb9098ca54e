// A CommandReply that records its one answer and lets a test wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "common/command/command_reply.h"
#include "common/json/strict_reader.h"

namespace ovidra::app::testing {

struct BinaryReply {
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

using Answer = std::variant<json::Value, BinaryReply, CommandError, std::string>;

class AnswerSlot {
 public:
  void put(Answer answer) {
    std::lock_guard lock(mutex_);
    ++answers_;
    answer_ = std::move(answer);
    changed_.notify_all();
  }
  std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return answer_.has_value(); });
    return answer_;
  }
  std::optional<Answer> now() {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Answer> answer_;
  int answers_ = 0;
};

class RecordedReply : public command::CommandReply {
 public:
  explicit RecordedReply(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}
  void resolve_json(const json::Value& value) override { slot_->put(value); }
  // Recorded as the value the page reads from the text; a text that does not read is recorded as a
  // plain text answer, which no test takes for a value.
  void resolve_json_text(std::string compact_json) override {
    if (auto value = json::parse_strict(compact_json)) return slot_->put(std::move(*value));
    slot_->put("unreadable JSON answer: " + compact_json);
  }
  void resolve_binary(std::vector<std::uint8_t> bytes, std::string content_type) override {
    slot_->put(BinaryReply{std::move(bytes), std::move(content_type)});
  }
  void reject(const CommandError& error) override { slot_->put(error); }
  void reject_text(std::string text) override { slot_->put(std::move(text)); }

 private:
  std::shared_ptr<AnswerSlot> slot_;
};

}  // namespace ovidra::app::testing
