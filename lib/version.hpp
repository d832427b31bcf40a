// The common end of --help, the --version block, and the hint after a usage error.
#pragma once

#include <cstdio>

#define PACKAGE_NAME "Quill basalt"
#define PACKAGE_HOME_PAGE "https://quill-basalt.example.org/"

/// "Try '%s --help' for more information.\n" on standard error, with invocation_name.
void print_try_help();

/// The help footer on standard output for program: online help, the translation-report
/// line outside "en_" message locales, full documentation and the info node.
void print_help_footer(const char *program);

/// The version block on stream: "%s (%s) %s\n" (or "%s %s\n" without a program), the
/// copyright line, the licence notice, an empty line and the author line for up to ten
/// of the null-terminated author names.
void print_version_text(FILE *stream, const char *program, const char *package, const char *version, ...);

/// The catalogue's translation of plain_name; else utf8_name in a UTF-8 locale; else
/// plain_name.
const char *proper_name_for_locale(const char *plain_name, const char *utf8_name);
