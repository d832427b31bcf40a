// SPDX-License-Identifier: MIT
// The record that steers the copy engine. install keeps one for the whole run: start-up
// fills it (copy_options_defaults, then install's own values), after which the engine
// only reads it. Most fields describe a general engine; the values install stores are
// noted beside each, and only the behaviour those values select is implemented.
#pragma once

#include "backup.hpp"

#include <cstdint>
#include <sys/types.h>

struct hash_table;

enum follow_links_mode : int32_t { FOLLOW_NEVER = 2, FOLLOW_OPERANDS = 3, FOLLOW_ALWAYS = 4 };

enum overwrite_policy_mode : int32_t { OVERWRITE_UNSPECIFIED = 5 };

enum sparse_mode : int32_t { SPARSE_NEVER = 1, SPARSE_AUTO = 2, SPARSE_ALWAYS = 3 };

enum reflink_mode : int32_t { REFLINK_NEVER = 0, REFLINK_AUTO = 1, REFLINK_ALWAYS = 2 };

struct copy_options {
    enum backup_type backup_type;           // no_backups; -b/--backup/-S choose
    follow_links_mode follow_links;         // FOLLOW_ALWAYS
    overwrite_policy_mode overwrite_policy; // OVERWRITE_UNSPECIFIED
    enum sparse_mode sparse_mode;           // SPARSE_AUTO
    uint32_t explicit_mode;                 // 0600
    uint32_t node_mode;                     // 0600; -m when a fifo or device needs nothing more
    bool special_as_regular;                // false
    bool remove_existing_first;             // true
    bool remove_unopenable_destination;     // true
    bool hard_link;                         // false
    bool moving;                            // false
    bool exchange_names;                    // false
    bool for_installer;                     // true
    bool may_change_owner;                  // effective user ID is 0
    bool may_change_others_files;           // effective user ID is 0
    bool same_file_system;                  // false
    bool keep_ownership;                    // false
    bool keep_mode;                         // false
    bool keep_times;                        // -p
    bool umask_mode_for_new;                // false
    void *security_labeler;                 // none
    bool keep_links;                        // false
    bool copy_data;                         // true
    bool attribute_failure_fatal;           // false
    bool keep_security_context;             // false
    bool context_failure_fatal;             // false
    bool keep_xattrs;                       // false
    bool xattr_failure_fatal;               // false
    bool quiet_unsupported;                 // false
    bool descend_directories;               // false
    bool explicit_mode_given;               // true
    bool symbolic_link;                     // false
    bool only_if_newer;                     // false
    bool verbose_output;                    // -v or --debug
    bool debug_report;                      // --debug
    bool input_is_terminal;                 // false
    bool write_through_dangling_link;       // false
    bool final_operand;                     // false
    int32_t prior_rename_error;             // -1
    enum reflink_mode reflink_mode;         // REFLINK_AUTO
    hash_table *created_files;              // the target-directory forms make a set
    hash_table *seen_sources;               // none
};

/// Clears every field, then sets prior_rename_error to -1 and both privilege fields to
/// whether the effective user ID is 0.
void copy_options_defaults(copy_options *options);

/// install's values on top of copy_options_defaults (everything but the option-selected
/// fields and created_files).
void copy_options_for_install(copy_options *options);

/// Returns only when the record is consistent; otherwise stops the process through the
/// C library's assertion failure, naming the violated condition, src/copy and
/// valid_options.
void valid_options(const copy_options *options);
