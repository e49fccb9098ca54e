// Language codes and subtitle-title tests shared by stream choice and the host.
#include <strings.h>

#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

#include "core/include/ovidra_core_media.h"

namespace {

// Guards the exported functions against both a null pointer and an empty string, so their callers
// need not check first.
bool present(const char* s) { return s && *s; }

// The length test comes first because the views need not end in a null: strncasecmp then stays
// inside both, and "en" cannot pass as a prefix of "eng".
bool ieq(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A byte-exact search, used here for the Chinese words, which have no letter case; a null title
// simply finds nothing.
bool contains(const char* text, const char* needle) { return text && std::strstr(text, needle); }

bool icontains(const char* text, const char* needle) { return text && strcasestr(text, needle); }

// Compares whole codes without regard to case. Neither code nor an entry may be null, so the
// null-padded lists of Group can't be passed here.
template <size_t N>
bool any_of(const char* code, const std::array<const char*, N>& values) {
    for (const char* v : values) {
        if (strcasecmp(code, v) == 0) return true;
    }
    return false;
}

bool ovra_subtitle_title_has_generic_chinese_priority(const char* title) {
    return contains(title, "中文") || contains(title, "中字") || icontains(title, "chinese") ||
           icontains(title, "mandarin");
}

bool ovra_subtitle_title_has_english_language_priority(const char* title) {
    return contains(title, "英语") || icontains(title, "english") || icontains(title, "eng");
}

bool ovra_subtitle_title_has_english_display_priority(const char* title) {
    return contains(title, "英文") || contains(title, "英字");
}

// Languages with fewer than three codes fill the rest of codes with nullptr, which a reader has to
// skip before comparing.
struct Group {
    int id;
    std::array<const char*, 3> codes;
};

}  // namespace

extern "C" {

int32_t ovra_language_code_is_chinese(const char* code) {
    if (!present(code)) return 0;
    if (any_of(code, std::array{"chi", "zho", "zh", "chs", "cht"})) return 1;
    // The separator is part of the prefix, so "zh-Hant" and "ZH_tw" count as Chinese while a
    // longer code that merely starts with "zh" does not.
    return strncasecmp(code, "zh-", 3) == 0 || strncasecmp(code, "zh_", 3) == 0;
}

int32_t ovra_language_code_is_english(const char* code) {
    return present(code) && (strcasecmp(code, "eng") == 0 || strcasecmp(code, "en") == 0);
}

// Maps the different codes of one language to one number: "fre", "fra" and "fr" all give 5. Ids 1
// and 2 are reserved for the Chinese and English tests, so the table starts at 3; 0 means unknown,
// null or empty.
int32_t ovra_language_code_group(const char* code) {
    static constexpr Group kGroups[] = {
        {3, {"jpn", "ja", nullptr}},  {4, {"kor", "ko", nullptr}},  {5, {"fre", "fra", "fr"}},
        {6, {"ger", "deu", "de"}},    {7, {"spa", "es", nullptr}},  {8, {"por", "pt", nullptr}},
        {9, {"ita", "it", nullptr}},  {10, {"rus", "ru", nullptr}}, {11, {"ara", "ar", nullptr}},
        {12, {"tha", "th", nullptr}}, {13, {"vie", "vi", nullptr}}, {14, {"hin", "hi", nullptr}},
        {15, {"may", "msa", "ms"}},   {16, {"ind", "id", nullptr}}, {17, {"tur", "tr", nullptr}},
        {18, {"pol", "pl", nullptr}}, {19, {"dut", "nld", "nl"}},   {20, {"swe", "sv", nullptr}},
        {21, {"dan", "da", nullptr}}, {22, {"nor", "no", nullptr}}, {23, {"fin", "fi", nullptr}},
        {24, {"ces", "cze", "cs"}},   {25, {"hun", "hu", nullptr}}, {26, {"ron", "rum", "ro"}},
        {27, {"heb", "he", nullptr}}, {28, {"ell", "gre", "el"}},   {29, {"ukr", "uk", nullptr}},
        {30, {"cat", "ca", nullptr}}, {31, {"hrv", "hr", nullptr}}, {32, {"bul", "bg", nullptr}}};
    if (!present(code)) return 0;
    if (ovra_language_code_is_chinese(code)) return 1;
    if (ovra_language_code_is_english(code)) return 2;
    for (const Group& g : kGroups) {
        for (const char* c : g.codes) {
            if (c && strcasecmp(code, c) == 0) return g.id;
        }
    }
    return 0;
}

// Tries equality, then a shared group, then the part before the first "-" or "_". "chi" and
// "zh-TW" meet in group 1; "pt-BR" has group 0, yet matches "pt" through the prefix.
int32_t ovra_language_code_matches(const char* a, const char* b) {
    if (!present(a) || !present(b)) return 0;
    if (strcasecmp(a, b) == 0) return 1;
    // Two unknown codes both have group 0, so without the nonzero test any two of them would
    // match.
    const int group = ovra_language_code_group(a);
    if (group != 0 && group == ovra_language_code_group(b)) return 1;
    const std::string_view va(a), vb(b);
    const std::string_view pa = va.substr(0, va.find_first_of("-_"));
    const std::string_view pb = vb.substr(0, vb.find_first_of("-_"));
    // Codes that begin with a separator have an empty prefix, which must not make them equal.
    return !pa.empty() && ieq(pa, pb);
}

// With no preference set, null or empty, the answer is yes: Chinese is the default.
int32_t ovra_preferred_subtitle_language_prefers_chinese(const char* preferred) {
    return !present(preferred) || ovra_language_code_is_chinese(preferred);
}

int32_t ovra_subtitle_title_is_chinese_english_bilingual(const char* title) {
    if (!present(title)) return 0;
    if (contains(title, "中英双语") || contains(title, "中英字幕")) return 1;
    // "中英" stands in both lists, so it suffices alone; otherwise each side needs its own word, as
    // in "CHS&ENG". "Bilingual" by itself fills only the English side.
    const bool chinese = contains(title, "中英") || contains(title, "中文") || contains(title, "中字") ||
                         contains(title, "简中") || contains(title, "繁中") || contains(title, "简体") ||
                         contains(title, "繁体") || icontains(title, "chinese") || icontains(title, "mandarin") ||
                         icontains(title, "chs") || icontains(title, "cht");
    const bool english = contains(title, "英文") || contains(title, "英字") || contains(title, "中英") ||
                         icontains(title, "english") || icontains(title, "eng") || icontains(title, "bilingual");
    return chinese && english;
}

// The first match wins and a lower rank is better, so the order of the tests is the rule. The
// script tests must precede the generic one: "繁体中文" also contains "中文" and would otherwise get 3
// instead of 5. A bare "chi" without a title gets 4, and -1 means neither language was recognised.
int32_t ovra_subtitle_business_priority_rank(const char* language, const char* title) {
    const char* lang = language ? language : "";
    if (contains(title, "中英双语")) return 0;
    if (contains(title, "中英字幕")) return 1;
    if (contains(title, "简体中文") || contains(title, "简体") || contains(title, "简中")) return 2;
    if (any_of(lang, std::array{"chs", "zh-hans", "zh_hans", "zh-cn", "zh_cn"})) return 2;
    if (contains(title, "繁体") || contains(title, "繁中") || icontains(title, "cht")) return 5;
    if (any_of(lang, std::array{"cht", "zh-hant", "zh_hant", "zh-tw", "zh_tw", "zh-hk", "zh_hk"})) return 5;
    if (ovra_subtitle_title_has_generic_chinese_priority(title)) return 3;
    if (contains(title, "汉语")) return 4;
    if (ovra_language_code_is_chinese(lang)) return 4;
    if (ovra_subtitle_title_has_english_language_priority(title) || ovra_language_code_is_english(lang)) return 6;
    // Reached only when the language code is not English, since that already gave 6.
    if (ovra_subtitle_title_has_english_display_priority(title)) return 7;
    return -1;
}

// Turns the rank round so that higher is better: rank 0 becomes 8 and rank 7 becomes 1, while -1
// stays below them all.
int32_t ovra_subtitle_business_priority_tier(int32_t rank) { return rank < 0 ? -1 : 8 - rank; }

}  // extern "C"
