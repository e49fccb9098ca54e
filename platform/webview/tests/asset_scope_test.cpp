/*
 * Runs request paths, many of them percent-encoded, through AssetScope::resolve() against a real
 * folder tree on disk. The fixture builds the tree afresh for each test, because the outcome
 * depends on what exists there and where symbolic links lead. Tests either ask only whether a path
 * is served or compare the canonical file it resolves to.
 */
#include "platform/webview/asset_scope.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/support/temp_folder.h"

namespace ovidra::webview {
namespace {

namespace fs = std::filesystem;

// pictures/ (in scope) with a file, a sub-folder and two symbolic links; outside/ (out of scope).
class AssetScopeTest : public ::testing::Test {
 protected:
  // The folders come first because an ofstream does not create missing parent folders. The two
  // links point in opposite directions: escape.png sits in the scope but leads out, inward.png
  // sits outside but leads in.
  void SetUp() override {
    fs::create_directories(root_ / "pictures/sub");
    fs::create_directories(root_ / "outside");
    write(root_ / "pictures/poster.png");
    write(root_ / "pictures/sub/海报 1.webp");
    write(root_ / "outside/secret.txt");
    fs::create_symlink(root_ / "outside/secret.txt", root_ / "pictures/escape.png");
    fs::create_symlink(root_ / "pictures/poster.png", root_ / "outside/inward.png");
  }

  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the next step.
  static void write(const fs::path& path) { std::ofstream(path) << "x"; }

  // $MISSING has no folder in the variable list, so tests using this scope also show that an
  // unresolved pattern does not disturb the one beside it.
  AssetScope scope() const {
    return AssetScope({"$PICTURE/**", "$MISSING/**"}, {}, {{"$PICTURE", root_ / "pictures"}});
  }
  std::string p(const std::string& relative) const { return (root_ / relative).string(); }

  ovidra::testing::TempFolder root_{"ovidra-asset-scope"};
};

TEST_F(AssetScopeTest, ServesOnlyRealFilesStrictlyInsideTheScope) {
  struct Case {
    std::string path;
    bool served;
  };
  const std::string pictures = p("pictures");
  // Encodes only the slashes: a root of /tmp/x becomes %2Ftmp%2Fx. The cases that put "/" in front
  // therefore decode to a path starting with two slashes.
  const std::string encoded_root = [&] {
    std::string out;
    for (char c : root_.path().string()) out += c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
  }();
  // Paths are judged after decoding and after links and ".." are followed, so the spelling of a
  // request does not decide. %2E%2E is "..", and %00 would put a NUL byte inside the name; an
  // incomplete or non-hex escape refuses the whole path.
  const Case cases[] = {
      {p("pictures/poster.png"), true},
      {p("pictures/sub/%E6%B5%B7%E6%8A%A5%201.webp"), true},    // encoded UTF-8 and blank
      {"/" + encoded_root + "%2Fpictures%2Fposter.png", true},  // fully encoded, as the page sends it
      {p("outside/inward.png"), true},                          // a link into the scope: the real file is inside
      {p("outside/secret.txt"), false},
      {p("pictures/../outside/secret.txt"), false},
      {p("pictures/%2E%2E/outside/secret.txt"), false},
      {encoded_root + "%2Fpictures%2F..%2Foutside%2Fsecret.txt", false},  // not absolute once decoded
      {"/" + encoded_root + "%2Fpictures%2F..%2Foutside%2Fsecret.txt", false},
      {p("pictures/escape.png"), false},  // symbolic link out of the scope
      {pictures, false},                  // the folder itself
      {p("pictures/sub"), false},         // a folder, not a file
      {p("pictures/missing.png"), false},
      {p("pictures/poster.png%00.txt"), false},
      {p("pictures/poster.png%"), false},
      {p("pictures/poster.png%zz"), false},
      {"pictures/poster.png", false},
      {"", false},
  };
  const AssetScope s = scope();
  for (const auto& c : cases) {
    EXPECT_EQ(s.resolve(c.path).has_value(), c.served) << c.path;
  }
}

// The result is the link-free path, not the requested one. The comparison with root_ holds only
// while the temporary folder's own path contains no symbolic link.
TEST_F(AssetScopeTest, AnswersTheCanonicalFile) {
  EXPECT_EQ(scope().resolve(p("pictures/sub/../poster.png")), root_ / "pictures/poster.png");
  EXPECT_EQ(scope().resolve(p("outside/inward.png")), root_ / "pictures/poster.png");
}

// $SUB lies inside $PICTURE, so the webp file fits both lists and the deny pattern decides.
TEST_F(AssetScopeTest, DenyPatternsWinAndUnknownVariablesMatchNothing) {
  const AssetScope denied({"$PICTURE/**"}, {"$SUB/**"},
                          {{"$PICTURE", root_ / "pictures"}, {"$SUB", root_ / "pictures/sub"}});
  EXPECT_TRUE(denied.resolve(p("pictures/poster.png")));
  EXPECT_FALSE(denied.resolve(p("pictures/sub/%E6%B5%B7%E6%8A%A5%201.webp")));
  const AssetScope unknown({"$NOWHERE/**", "$PICTURE"}, {}, {{"$PICTURE", root_ / "pictures"}});
  EXPECT_FALSE(unknown.resolve(p("pictures/poster.png")));
}

// The scope is built before its folder exists and must still serve from it afterwards, so a
// folder's absence at construction cannot be final.
TEST_F(AssetScopeTest, AFolderCreatedLaterJoinsTheScope) {
  const AssetScope later({"$LATER/**"}, {}, {{"$LATER", root_ / "later"}});
  fs::create_directories(root_ / "later");
  write(root_ / "later/a.png");
  EXPECT_TRUE(later.resolve(p("later/a.png")));
}

}  // namespace
}  // namespace ovidra::webview
