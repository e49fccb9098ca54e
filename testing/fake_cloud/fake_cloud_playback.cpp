// The fake service's playback routes: scripted source answers per pick code.
#include <map>
#include <mutex>

#include "common/json/writer.h"
#include "testing/fake_cloud/fake_cloud.h"

namespace ovidra::testing {

namespace {

Reply json_answer(const json::Value& body, int status = 200) {
  return Reply{.status = status, .headers = {}, .body = json::write_compact(body), .content_type = "application/json"};
}

Reply refused(int code, const std::string& message, int status = 200) {
  return json_answer(json::Value{{"state", false}, {"code", code}, {"message", message}}, status);
}

}  // namespace

// Has its own mutex, apart from the account's. The handlers finish authorized() before they call
// answer(), so the two locks are never held together.
struct FakeCloud::Playback {
  std::mutex mutex;
  std::map<std::string, VideoAnswers> answers;

  // The scripted answer for the request's pick code, or the service's "file not found".
  Reply answer(const std::string& pick_code, json::Value VideoAnswers::*which) {
    std::lock_guard lock(mutex);
    const auto found = answers.find(pick_code);
    // `which` selects one of the four answers. A code scripted with only open_play therefore gets
    // "file not found" from the other routes, just like an unknown code.
    if (found == answers.end() || (found->second.*which).is_null()) return refused(50028, "文件不存在或已删除");
    return json_answer(found->second.*which);
  }
};

void FakeCloud::install_playback_routes() {
  // A shared_ptr stores its deleter here, where Playback is complete. FakeCloud's destructor is
  // compiled where the type is only declared, which a unique_ptr would not allow.
  playback_ = std::make_shared<Playback>();
  Playback& playback = *playback_;
  FakeServer& server = *server_;

  server.on("GET", "/open/video/play", [this, &playback](const RecordedRequest& request) {
    if (!authorized(request)) return refused(40140125, "access_token 已过期", 401);
    return playback.answer(request.query_value("pick_code"), &VideoAnswers::open_play);
  });
  server.on("POST", "/open/ufile/downurl", [this, &playback](const RecordedRequest& request) {
    if (!authorized(request)) return refused(40140125, "access_token 已过期", 401);
    return playback.answer(request.form_value("pick_code"), &VideoAnswers::download);
  });
  server.on("GET", "/files/video", [&playback](const RecordedRequest& request) {
    if (request.header("Cookie") != kCookie) return refused(990001, "登录超时，请重新登录");
    // Only the exact value "1" selects the local answer; a missing or different value gets the
    // ordinary one.
    const bool local = request.query_value("local") == "1";
    return playback.answer(request.query_value("pick_code"), local ? &VideoAnswers::web_local : &VideoAnswers::web);
  });
}

void FakeCloud::set_video_answers(const std::string& pick_code, VideoAnswers answers) {
  std::lock_guard lock(playback_->mutex);
  // Replaces all four answers of the pick code; fields left null in the new set do not keep their
  // earlier values.
  playback_->answers[pick_code] = std::move(answers);
}

}  // namespace ovidra::testing
