// SPDX-License-Identifier: MIT
// The texts every program of the package shares: the hint after a usage error, the end
// of --help, and the --version block. Each program adds only its name and authors.
#include "version.hpp"

#include "frame.hpp"

#include <clocale>
#include <cstdarg>
#include <cstring>
#include <langinfo.h>
#include <strings.h>

namespace
{

// Builds the shared program texts from fixed package strings and the caller's program name,
// passing most of the wording through the message catalogue. The usage hint goes to standard
// error, the help footer to standard output, and the version block to a stream the caller picks.
// The functions keep no state between calls, but their output follows the process locale, so a
// program has to set its locale before calling them if it wants translated text.
constexpr int copyright_year = 2026;
constexpr const char copyright_holder[] = "the Quill basalt developers";
constexpr const char translation_page[] = PACKAGE_HOME_PAGE "translations/";
// One more than the nine names the longest author line can show: a tenth name is stored only so
// that the count reveals there are more.
constexpr int max_authors = 10;

// Programs whose documentation node is not "<name> invocation".
struct documentation_node {
    const char *program;
    const char *node;
};
// A program listed here gets its node printed as it stands, without the " invocation" suffix; one
// not listed uses its own name as the node.
constexpr documentation_node documentation_nodes[] = {
    {"[", "test invocation"},
};

} // namespace

void print_try_help()
{
    fprintf(stderr, _("Try '%s --help' for more information.\n"), invocation_name);
}

void print_help_footer(const char *program)
{
    const char *node = program;
    const char *suffix = " invocation";
    for (const documentation_node &row : documentation_nodes) {
        if (strcmp(program, row.program) == 0) {
            node = row.node;
            suffix = "";
        }
    }

    printf(_("\n%s online help: <%s>\n"), PACKAGE_NAME, PACKAGE_HOME_PAGE);
    // English readers have nothing to report; anyone else may be reading a translation.
    const char *messages_locale = setlocale(LC_MESSAGES, nullptr);
    // The null argument above only queries the locale. "en_GB.UTF-8" skips the line, while "C" or
    // "de_DE.UTF-8" prints it.
    if (messages_locale != nullptr && strncmp(messages_locale, "en_", 3) != 0)
        printf(_("Report any translation bugs to <%s>\n"), translation_page);
    printf(_("Full documentation <%s%s>\n"), PACKAGE_HOME_PAGE, program);
    printf(_("or available locally via: info '(basalt) %s%s'\n"), node, suffix);
}

void print_version_text(FILE *stream, const char *program, const char *package, const char *version, ...)
{
    const char *authors[max_authors];
    int count = 0;
    va_list args;
    va_start(args, version);
    // The list must end with a null const char pointer unless it holds at least ten names, because
    // nothing else stops the reading. The bound keeps the index inside the array.
    while (count < max_authors) {
        const char *name = va_arg(args, const char *);
        if (name == nullptr)
            break;
        authors[count++] = name;
    }
    va_end(args);

    if (program != nullptr)
        fprintf(stream, "%s (%s) %s\n", program, package, version);
    else
        fprintf(stream, "%s %s\n", package, version);
    fprintf(stream, "Copyright %s %d %s\n", _("(C)"), copyright_year, copyright_holder);
    fputs(_("License: MIT, text at <https://quill-basalt.example.org/license>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n"),
          stream);
    putc('\n', stream);

    const char *const *a = authors;
    // Each count has a complete sentence of its own, so a translation can change word order and
    // line breaks as a whole. Only the first count entries of the array are set, and no case reads
    // beyond them.
    switch (count) {
    case 0:
        break;
    case 1:
        fprintf(stream, _("Written by %s.\n"), a[0]);
        break;
    case 2:
        fprintf(stream, _("Written by %s and %s.\n"), a[0], a[1]);
        break;
    case 3:
        fprintf(stream, _("Written by %s, %s, and %s.\n"), a[0], a[1], a[2]);
        break;
    case 4:
        fprintf(stream, _("Written by %s, %s, %s,\nand %s.\n"), a[0], a[1], a[2], a[3]);
        break;
    case 5:
        fprintf(stream, _("Written by %s, %s, %s,\n%s, and %s.\n"), a[0], a[1], a[2], a[3], a[4]);
        break;
    case 6:
        fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, and %s.\n"), a[0], a[1], a[2], a[3], a[4], a[5]);
        break;
    case 7:
        fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, and %s.\n"), a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
        break;
    case 8:
        fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, %s,\nand %s.\n"), a[0], a[1], a[2], a[3], a[4], a[5],
                a[6], a[7]);
        break;
    case 9:
        fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, and %s.\n"), a[0], a[1], a[2], a[3], a[4], a[5],
                a[6], a[7], a[8]);
        break;
    default: // ten or more: nine of them and "others"
        fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, %s, and others.\n"), a[0], a[1], a[2], a[3],
                a[4], a[5], a[6], a[7], a[8]);
        break;
    }
}

const char *proper_name_for_locale(const char *plain_name, const char *utf8_name)
{
    // gettext returns its argument pointer itself when the catalogue has no entry, so comparing
    // addresses is enough to detect a translation.
    const char *translation = gettext(plain_name);
    if (translation != plain_name)
        return translation;
    const char *charset = nl_langinfo(CODESET);
    if (charset != nullptr && strcasecmp(charset, "UTF-8") == 0)
        return utf8_name;
    return plain_name;
}
