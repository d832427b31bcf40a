// SPDX-License-Identifier: MIT
// The common end of --help, the --version block, and the hint after a usage error.
#pragma once

#include <cstdio>

#define PACKAGE_NAME "Quill basalt"
#define PACKAGE_HOME_PAGE "https://quill-basalt.example.org/"

/// "Try '%s --help' for more information.\n" on standard error, with invocation_name.
void print_try_help();

/// The help footer on standard output for program: online help, the translation-report
/// line unless the LC_MESSAGES locale name is unknown or begins with "en_" (so the C
/// locale shows it), full documentation and the info node ("[" has "test invocation",
/// every other program "<program> invocation").
void print_help_footer(const char *program);

/// The version block on stream: "%s (%s) %s\n" (or "%s %s\n" without a program), the
/// copyright line, the three-line licence notice, an empty line and the author line for
/// the null-terminated author names: nothing for none, the names for one to nine, and
/// the first nine with "and others" for ten or more (later names are not read).
void print_version_text(FILE *stream, const char *program, const char *package, const char *version, ...);

/// The catalogue's translation of plain_name; else utf8_name in a UTF-8 locale; else
/// plain_name.
const char *proper_name_for_locale(const char *plain_name, const char *utf8_name);
