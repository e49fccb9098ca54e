// AccessList: which window may call which platform command of the layer.
//
// Platform commands are the layer's own commands (window control, events, dialogs, opener, ...),
// named "<plugin>:<command>", e.g. "window:set_fullscreen". The program's own commands (names
// without a colon) are never subject to this list. A call is accepted only when some grant of the
// command matches the calling window's label exactly and the call comes from the page the layer
// serves itself (the local context); no remote page is granted anything. Several identical grants
// behave as one. The opener scope lists the URL patterns "opener:open_url" may open, where "*"
// matches any text and everything else matches itself, case-sensitively.
//
// Built once from the configuration, read-only afterwards; any thread may query it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ovidra::webview {

enum class ExecutionContext { kLocal, kRemote };

struct Grant {
  ExecutionContext context = ExecutionContext::kLocal;
  std::vector<std::string> windows;   // exact labels
  std::vector<std::string> webviews;  // exact labels; empty = no restriction by web-view label
  bool operator==(const Grant&) const = default;
};

struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

class AccessList {
 public:
  void grant(std::string command, Grant grant);
  void set_opener_scope(UrlScope scope) { opener_scope_ = std::move(scope); }

  // True when `command` may run for the window `label` calling from `context`.
  bool allows(std::string_view command, std::string_view label, ExecutionContext context) const;
  // True when the opener may open `url`: it matches an allow pattern and no deny pattern.
  bool opener_allows(std::string_view url) const;

  const std::map<std::string, std::vector<Grant>, std::less<>>& commands() const { return allowed_; }
  const UrlScope& opener_scope() const { return opener_scope_; }

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
  UrlScope opener_scope_;
};

// Glob match where '*' stands for any run of characters (possibly empty).
bool matches_pattern(std::string_view pattern, std::string_view text);

}  // namespace ovidra::webview
