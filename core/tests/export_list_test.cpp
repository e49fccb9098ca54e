// libOvidraCore exports exactly the functions its public headers declare: nothing missing
// (a host binding by name would fail) and nothing extra (internal symbols stay hidden).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "testing/paths/build_paths.h"

namespace {

// Builds two sets of function names, one matched by pattern in the header text and one read from
// nm's listing of the built library, and reports the difference in each direction. Comments are
// blanked before matching, so a declaration quoted in one does not count.
std::string without_comments(std::string text) {
    text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    return std::regex_replace(text, std::regex(R"(//[^\n]*)"), " ");
}

std::set<std::string> declared_exports(const std::filesystem::path& include_dir) {
    // Matches from the macro to the name right before the parenthesis without crossing a
    // semicolon, so "OVRA_API int ovra_x(" yields ovra_x.
    static const std::regex declaration(R"(OVRA_API[^;(]*?\b((?:ovra|avformat_ovidra)_\w+)\s*\()");
    std::set<std::string> names;
    // Does not descend into subdirectories.
    for (const auto& entry : std::filesystem::directory_iterator(include_dir)) {
        if (entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path());
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = without_comments(buffer.str());
        for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it)
            names.insert((*it)[1].str());
    }
    return names;
}

std::set<std::string> exported_symbols(const std::string& library) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // An empty set still fails the test, since every declared name then counts as missing.
    if (!pipe) return names;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Lines with fewer than three fields are not symbol entries.
        if (!(fields >> address >> type >> name)) continue;
        // Keeps global code, weak and indirect function symbols. A version suffix is cut, so
        // "ovra_x@@V" becomes "ovra_x"; without an @, find returns npos and the whole name stays.
        if (type == "T" || type == "W" || type == "i") names.insert(name.substr(0, name.find('@')));
    }
    // The exit status shows whether nm itself failed, which an incomplete list would not tell.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return names;
}

std::string listed(const std::set<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += "  " + name + "\n";
    return out;
}

TEST(ExportList, SharedLibraryExportsExactlyTheDeclaredFunctions) {
    const auto declared = declared_exports(ovidra::testing::build_path(OVIDRA_CORE_INCLUDE_DIR));
    const auto exported = exported_symbols(ovidra::testing::build_path(OVIDRA_CORE_LIBRARY));
    // Stops here if no declaration was found, before every export is reported as extra.
    ASSERT_FALSE(declared.empty());

    std::set<std::string> missing, extra;
    for (const auto& name : declared)
        if (!exported.count(name)) missing.insert(name);
    for (const auto& name : exported)
        if (!declared.count(name)) extra.insert(name);

    EXPECT_TRUE(missing.empty()) << "declared but not exported:\n" << listed(missing);
    EXPECT_TRUE(extra.empty()) << "exported but not declared:\n" << listed(extra);
}

}  // namespace
