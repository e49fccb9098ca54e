/*
 * Answers two questions from rules held in memory: may a window run a command, and may a URL be
 * opened. Both default to no: an unknown command, a grant with an empty window list or an empty
 * allow list refuses. Deny patterns are tested before allow patterns, so a URL on both lists is
 * refused.
 */
#include "platform/webview/access_list.h"

#include <algorithm>

namespace ovidra::webview {

void AccessList::grant(std::string command, Grant grant) {
  auto& grants = allowed_[std::move(command)];
  if (std::find(grants.begin(), grants.end(), grant) == grants.end()) grants.push_back(std::move(grant));
}

bool AccessList::allows(std::string_view command, std::string_view label, ExecutionContext context) const {
  const auto found = allowed_.find(command);
  if (found == allowed_.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&](const Grant& grant) {
    if (grant.context != context) return false;
    return std::find(grant.windows.begin(), grant.windows.end(), label) != grant.windows.end();
  });
}

bool AccessList::opener_allows(std::string_view url) const {
  const auto matches = [url](const std::string& pattern) { return matches_pattern(pattern, url); };
  if (std::any_of(opener_scope_.deny.begin(), opener_scope_.deny.end(), matches)) return false;
  return std::any_of(opener_scope_.allow.begin(), opener_scope_.allow.end(), matches);
}

bool matches_pattern(std::string_view pattern, std::string_view text) {
  // Iterative glob with one backtrack point: the last '*' seen.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star swallows one more character and matching restarts behind it.
      // For "a*bc" on "abbc", c meets the second b, so p goes back to 2, t restarts at 2 and the
      // rest matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace ovidra::webview
