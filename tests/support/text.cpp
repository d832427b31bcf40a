// SPDX-License-Identifier: MIT
#include "text.hpp"

#include "process.hpp"
#include "scratch.hpp"

#include <sstream>
#include <utility>

namespace basalt_test
{

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string shown(const std::vector<std::string> &words)
{
    std::string s;
    for (const std::string &w : words)
        s += (s.empty() ? "" : " ") + ("[" + w + "]");
    // An empty s means that there were no words, since even an empty word adds "[]".
    return s.empty() ? "(no words)" : s.size() > 200 ? s.substr(0, 200) + "..." : s;
}

std::string read_stream(FILE *file)
{
    std::string text;
    rewind(file);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    return text;
}

std::string help_fixture(const std::string &program, const std::string &name, const std::string &test_name)
{
    std::string text;
    // Lines that begin with "# " are remarks in the fixture and are dropped; a "#" without the
    // space stays.
    for (const std::string &line : lines_of(read_file(source_dir() + "/tests/fixtures/" + program + ".help")))
        if (line.rfind("# ", 0) != 0)
            text += line + "\n";
    // Each search starts again from the beginning of the text, so a value must not contain its own
    // mark, or the loop would not end. @NAME@ goes first, so a @TEST@ inside name would be
    // replaced too.
    for (const auto &[mark, value] : {std::pair<std::string, std::string>{"@NAME@", name}, {"@TEST@", test_name}})
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), value);
    return text;
}

const std::string footer_online = "\nQuill basalt online help: <https://quill-basalt.example.org/>\n";
const std::string footer_translation =
    "Report any translation bugs to <https://quill-basalt.example.org/translations/>\n";

} // namespace basalt_test
