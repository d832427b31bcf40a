// SPDX-License-Identifier: MIT
// Text helpers shared by the tests: the lines of a text, word lists shown in failure
// messages, a stream read back into a string, and the expected help texts of the
// programs, kept in tests/fixtures so that a change of wording is made in one place.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace basalt_test
{

/// The lines of text, without their newlines (a last line without one counts too).
std::vector<std::string> lines_of(const std::string &text);

/// Words as "[a] [b]" for failure messages, cut after 200 characters; "(no words)".
std::string shown(const std::vector<std::string> &words);

/// Everything in file from its start (it is rewound first).
std::string read_stream(FILE *file);

/// The help text of program ("bracket" or "install") in the C locale, up to its
/// footer, as tests/fixtures/PROGRAM.help gives it for the invocation name name (and,
/// for "[", the name test_name of the test form).
std::string help_fixture(const std::string &program, const std::string &name, const std::string &test_name = "test");

/// The lines of the help footer that follow every help text: the online help, then in
/// a translated locale the address for translation reports.
extern const std::string footer_online;
extern const std::string footer_translation;

} // namespace basalt_test
