// SPDX-License-Identifier: MIT
// The keywords that name the backup types ("none", "simple", "numbered", ... and their
// synonyms), matched as given or abbreviated, and the choice of the backup type from an
// option's argument or VERSION_CONTROL. Used by install's start-up.
#pragma once

#include "backup.hpp"

#include <cstddef>

/// The backup keywords in listing and matching order ("none", "off", "simple", "never",
/// "existing", "nil", "numbered", "t"), null-terminated, and the type each one names.
extern const char *const backup_keywords[];
extern const backup_type backup_values[];

/// The index in keywords (null-terminated) of the keyword argument names: an exact
/// match, else the only keyword it abbreviates, or several that all share one value.
/// -1 when it abbreviates none, -2 when it is ambiguous.
ptrdiff_t match_keyword(const char *argument, const char *const *keywords, const backup_type *values);

/// match_keyword's index. On no match or an ambiguous one, reports "invalid argument %s
/// for %s" or "ambiguous argument %s for %s" (argument, context) on standard error,
/// lists the valid keywords grouped by value, and calls failure_action, which must not
/// return (a returning one aborts). context is untranslated: it is translated only for
/// the report, so that a run whose keyword matches loads no catalogue.
ptrdiff_t keyword_or_die(const char *context, const char *argument, const char *const *keywords,
                         const backup_type *values, void (*failure_action)());

/// The backup type named by argument (when not null or empty), else by VERSION_CONTROL
/// (when set and not empty, with the context "$VERSION_CONTROL"), else
/// numbered_existing_backups. A bad or ambiguous keyword is reported on standard error
/// with the list of valid ones, then failure_action runs (it does not return).
enum backup_type backup_type_from_control(const char *context, const char *argument, void (*failure_action)());
