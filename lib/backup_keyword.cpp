// SPDX-License-Identifier: MIT
// Matching of backup keywords: an exact word, or an abbreviation that names one type
// (abbreviating several synonyms of one type is no ambiguity).
#include "backup_keyword.hpp"

#include "frame.hpp"
#include "quote.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns a backup keyword into a backup type through two parallel tables: the position of a match
// in the first picks the type from the second. backup_type_from_control chooses the text to look
// up, match_keyword compares it, and keyword_or_die turns a failed lookup into a report that ends
// the run. A new keyword needs an entry at the same position in both tables, beside its synonyms,
// because the printed list groups only neighbours.
const char *const backup_keywords[] = {"none", "off", "simple", "never", "existing", "nil", "numbered", "t", nullptr};
const backup_type backup_values[] = {no_backups,
                                     no_backups,
                                     simple_backups,
                                     simple_backups,
                                     numbered_existing_backups,
                                     numbered_existing_backups,
                                     numbered_backups,
                                     numbered_backups};

// Keeps the first keyword that argument begins and compares later ones by value: "n" keeps "none"
// (0), then meets "never" with another type and gives -2, while "ne" fits "never" alone and gives
// 3.
ptrdiff_t match_keyword(const char *argument, const char *const *keywords, const backup_type *values)
{
    size_t length = strlen(argument);
    ptrdiff_t found = -1;
    bool ambiguous = false;
    for (ptrdiff_t i = 0; keywords[i] != nullptr; ++i) {
        if (strncmp(keywords[i], argument, length) != 0)
            continue;
        // A prefix match of equal length is the whole word, so it wins even over an ambiguity
        // already noted.
        if (strlen(keywords[i]) == length)
            return i;
        if (found == -1)
            found = i;
        else if (values[found] != values[i])
            ambiguous = true; // abbreviations of synonyms are fine
    }
    return ambiguous ? -2 : found;
}

ptrdiff_t keyword_or_die(const char *context, const char *argument, const char *const *keywords,
                         const backup_type *values, void (*failure_action)())
{
    ptrdiff_t index = match_keyword(argument, keywords, values);
    if (index >= 0)
        return index;
    diagnose(0, 0, index == -1 ? _("invalid argument %s for %s") : _("ambiguous argument %s for %s"),
             quote_name_in_slot(0, locale_quoting_style, argument), quote_word_n(1, _(context)));
    fputs_unlocked(_("Valid arguments are:"), stderr);
    ptrdiff_t group = 0;
    for (ptrdiff_t i = 0; keywords[i] != nullptr; ++i) {
        // Without the i == 0 test the first keyword would equal its own group and start with a
        // comma.
        if (i == 0 || values[i] != values[group]) {
            group = i;
            fprintf(stderr, "\n  - %s", quote_word(keywords[i]));
        } else {
            fprintf(stderr, ", %s", quote_word(keywords[i]));
        }
    }
    putc_unlocked('\n', stderr);
    failure_action();
    abort(); // the failure action must end the program
}

enum backup_type backup_type_from_control(const char *context, const char *argument, void (*failure_action)())
{
    // An empty text begins every keyword and would come out ambiguous, so it counts as not given.
    if (argument != nullptr && *argument != '\0')
        return backup_values[keyword_or_die(context, argument, backup_keywords, backup_values, failure_action)];
    const char *control = getenv("VERSION_CONTROL");
    if (control != nullptr && *control != '\0')
        return backup_values[keyword_or_die("$VERSION_CONTROL", control, backup_keywords, backup_values,
                                            failure_action)];
    return numbered_existing_backups;
}
