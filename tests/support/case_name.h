// Row names for tables of test cases. A row's name may hold only letters,
// digits and underscores, so case_name turns the text a row already holds
// (its sentence, its program and mode, its fault setting) into one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace d7e::test {

inline bool is_name_char(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// Letters and digits stay; every run of anything else becomes one
// underscore, none at either end. A minus sign that starts a number
// becomes "minus", so "-1" and "1" name different rows. Text with no
// letter or digit at all is named "empty".
inline std::string case_name(std::string_view text) {
    std::string name;
    bool gap = false;
    for (size_t i = 0; i < text.size(); i++) {
        char ch = text[i];
        bool starts_negative = ch == '-' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9' &&
                               (i == 0 || !is_name_char(text[i - 1]));
        if (!is_name_char(ch) && !starts_negative) {
            gap = true;
            continue;
        }
        if (gap && !name.empty()) name += '_';
        name += starts_negative ? std::string("minus") : std::string(1, ch);
        gap = false;
    }
    return name.empty() ? "empty" : name;
}

// The words of an argument list, such as a row's fault settings, as one name.
inline std::string case_name(const std::vector<std::string> &words) {
    std::string joined;
    for (const std::string &word : words) joined += word + " ";
    return case_name(joined);
}

}  // namespace d7e::test
