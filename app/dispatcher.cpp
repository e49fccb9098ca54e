/*
 * Turns a command name and its payload into an answered call. The name gives a table index, which
 * selects both the entry and its bound body, and run_body then serves synchronous and task
 * commands alike. They differ in who owns the inputs and in where an abnormal end goes.
 */
#include "app/dispatcher.h"

#include <iostream>

#include "common/runtime/task_pool.h"

namespace ovidra::app {

namespace {

void answer(command::CommandOutcome outcome, command::CommandReply& reply) {
  if (auto* value = std::get_if<json::Value>(&outcome)) return reply.resolve_json(*value);
  if (auto* text = std::get_if<command::JsonText>(&outcome)) return reply.resolve_json_text(std::move(text->text));
  if (auto* bytes = std::get_if<command::BinaryAnswer>(&outcome)) {
    return reply.resolve_binary(std::move(bytes->bytes), std::move(bytes->content_type));
  }
  if (auto* error = std::get_if<CommandError>(&outcome)) return reply.reject(*error);
}

// Runs the body and answers; an abnormal end is answered and then passed on to the caller.
void run_body(const command::CommandEntry& entry, const command::CommandBody* body,
              const command::ProgramContext& program, std::string window_label, std::string_view payload,
              command::CommandReply& reply) {
  if (body == nullptr) return reply.reject(command::not_available(entry.provider));
  try {
    // Built inside the try block, so an ArgumentError raised while the payload is read is answered
    // just like one thrown by the body.
    const command::CommandCall call{program, std::move(window_label), command::CommandArgs(entry.name, payload)};
    answer((*body)(call), reply);
  } catch (const command::ArgumentError& error) {
    reply.reject_text(error.what());
  } catch (...) {
    // Answered before the rethrow, as the caller only learns of the exception and sends no answer
    // itself.
    reply.reject(command::worker_failed(entry.owner));
    throw;
  }
}

}  // namespace

Dispatcher::Dispatcher(command::ProgramContext program, command::CommandBodies bodies)
    : program_(std::move(program)), bodies_(std::move(bodies)) {}

bool Dispatcher::dispatch(std::string_view command, std::string_view window_label, std::string_view payload,
                          const ReplyFactory& make_reply) {
  // Looked up before make_reply is called, so an unknown name creates no reply object.
  const std::optional<std::size_t> index = command::find_command(command);
  if (!index) return false;
  const command::CommandEntry& entry = command::command_table()[*index];
  const command::CommandBody* body = bodies_.body(*index);
  std::unique_ptr<command::CommandReply> reply = make_reply();

  if (entry.execution == command::Execution::kSynchronous) {
    try {
      run_body(entry, body, program_, std::string(window_label), payload, *reply);
    } catch (const std::exception& error) {
      std::cerr << "命令 " << entry.name << " 异常结束: " << error.what() << '\n';
    } catch (...) {
      std::cerr << "命令 " << entry.name << " 异常结束\n";
    }
    return true;
  }

  // The task may outlive the caller's string views, so label and payload are copied and the reply
  // is moved in. Body and program are only referred to, so the dispatcher must outlive its tasks.
  runtime::task_pool().spawn(
      [&entry, body, &program = program_, label = std::string(window_label), payload = std::string(payload),
       reply = std::move(reply)]() mutable { run_body(entry, body, program, std::move(label), payload, *reply); });
  return true;
}

}  // namespace ovidra::app
