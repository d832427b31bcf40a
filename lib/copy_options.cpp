// SPDX-License-Identifier: MIT
// The copy engine's record: its defaults and its consistency guard.
#include "copy_options.hpp"

#include "check.hpp"

#include <cstring>
#include <unistd.h>

// Fills the record in two layers and then guards it: a cleared base with the two privilege fields,
// install's fixed values on top, and a check that stops the process at the first broken rule. The
// base alone does not pass valid_options, since a cleared sparse_mode is 0 and the lowest valid
// value is SPARSE_NEVER, 1.
void copy_options_defaults(copy_options *options)
{
    memset(options, 0, sizeof *options);
    options->prior_rename_error = -1;
    options->may_change_owner = options->may_change_others_files = geteuid() == 0;
}

void copy_options_for_install(copy_options *options)
{
    // This clears the whole record, so fields chosen by options must be set after this function,
    // or they are lost.
    copy_options_defaults(options);
    options->follow_links = FOLLOW_ALWAYS;
    options->overwrite_policy = OVERWRITE_UNSPECIFIED;
    options->sparse_mode = SPARSE_AUTO;
    options->explicit_mode = 0600;
    options->node_mode = 0600;
    options->remove_existing_first = true;
    options->remove_unopenable_destination = true;
    options->for_installer = true;
    options->copy_data = true;
    options->explicit_mode_given = true;
    options->reflink_mode = REFLINK_AUTO;
}

// An inconsistent record is a programming error, reported as such naming the copy
// engine and the routine.
#define COPY_CHECK(condition, text) BASALT_CHECK(condition, text, "src/copy", "valid_options")

void valid_options(const copy_options *co)
{
    // The cast lets one comparison cover both ends of the range: a value of -1 becomes 4294967295,
    // which is above 3.
    COPY_CHECK(static_cast<unsigned int>(co->backup_type) <= numbered_backups,
               "((unsigned int) (co->backup_type) <= numbered_backups)");
    COPY_CHECK(co->sparse_mode == SPARSE_NEVER || co->sparse_mode == SPARSE_AUTO || co->sparse_mode == SPARSE_ALWAYS,
               "((co->sparse_mode) == SPARSE_NEVER || (co->sparse_mode) == SPARSE_AUTO || (co->sparse_mode) == "
               "SPARSE_ALWAYS)");
    COPY_CHECK(co->reflink_mode == REFLINK_NEVER || co->reflink_mode == REFLINK_AUTO
                   || co->reflink_mode == REFLINK_ALWAYS,
               "((co->reflink_mode) == REFLINK_NEVER || (co->reflink_mode) == REFLINK_AUTO || (co->reflink_mode) "
               "== REFLINK_ALWAYS)");
    COPY_CHECK(!(co->hard_link && co->symbolic_link), "!(co->hard_link && co->symbolic_link)");
    // REFLINK_ALWAYS is accepted only together with SPARSE_AUTO, the value install's setup stores.
    COPY_CHECK(!(co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO),
               "! (co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO)");
}
