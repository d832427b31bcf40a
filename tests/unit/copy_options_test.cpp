// SPDX-License-Identifier: MIT
// The copy engine's record: install's values, the privilege fields, and the guard that
// stops the process on an inconsistent record, naming the first violated condition.
#include "copy_options.hpp"

#include "process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>

namespace
{

// A regular expression matching text literally.
std::string literally(const std::string &text)
{
    // Death-test patterns are regular expressions, and the expected conditions are full of
    // parentheses and "||". Left alone, "||" would add an empty alternative that matches any
    // report. Each special character therefore gets a backslash: "!(a)" becomes "!\(a\)".
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

TEST(valid_options, each_fault_stops_with_its_condition)
{
    // One way to spoil a record. The lambdas in the table capture nothing, so they convert to the
    // plain function pointer in spoil; condition is the text the report must contain.
    struct fault {
        const char *what;
        void (*spoil)(copy_options *);
        const char *condition;
    };
    // Each row starts from install's values, so only the fields it sets can break a check. The
    // backup type needs just one comparison for both ends: -1 cast to unsigned int is 4294967295,
    // which is above numbered_backups just as 4 is.
    const fault faults[] = {
        {"backup type 4", [](copy_options *o) { o->backup_type = static_cast<backup_type>(4); },
         "((unsigned int) (co->backup_type) <= numbered_backups)"},
        {"negative backup type", [](copy_options *o) { o->backup_type = static_cast<backup_type>(-1); },
         "((unsigned int) (co->backup_type) <= numbered_backups)"},
        {"sparse mode 0", [](copy_options *o) { o->sparse_mode = static_cast<sparse_mode>(0); },
         "((co->sparse_mode) == SPARSE_NEVER || (co->sparse_mode) == SPARSE_AUTO || (co->sparse_mode) == "
         "SPARSE_ALWAYS)"},
        {"reflink mode 3", [](copy_options *o) { o->reflink_mode = static_cast<reflink_mode>(3); },
         "((co->reflink_mode) == REFLINK_NEVER || (co->reflink_mode) == REFLINK_AUTO || (co->reflink_mode) == "
         "REFLINK_ALWAYS)"},
        {"both links",
         [](copy_options *o) {
             // Both flags are needed, since a single link kind is a consistent record.
             o->hard_link = true;
             o->symbolic_link = true;
         },
         "!(co->hard_link && co->symbolic_link)"},
        {"always clone with holes never",
         [](copy_options *o) {
             // REFLINK_ALWAYS alone would pass, because install leaves sparse_mode at SPARSE_AUTO.
             o->reflink_mode = REFLINK_ALWAYS;
             o->sparse_mode = SPARSE_NEVER;
         },
         "! (co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO)"},
        // With several faults the first check in order reports.
        {"every fault at once",
         [](copy_options *o) {
             o->backup_type = static_cast<backup_type>(9);
             o->sparse_mode = static_cast<sparse_mode>(0);
             o->reflink_mode = static_cast<reflink_mode>(7);
             o->hard_link = o->symbolic_link = true;
         },
         "((unsigned int) (co->backup_type) <= numbered_backups)"},
        {"sparse and link faults",
         [](copy_options *o) {
             // The backup type stays valid here, so the sparse check is the first to fail. The
             // start of its text is enough, as the pattern may match any part of the report.
             o->sparse_mode = static_cast<sparse_mode>(4);
             o->hard_link = o->symbolic_link = true;
         },
         "((co->sparse_mode) == SPARSE_NEVER"},
        {"link and clone faults",
         [](copy_options *o) {
             // SPARSE_ALWAYS breaks the clone rule just as SPARSE_NEVER does, yet the link check
             // comes first and is the one named.
             o->hard_link = o->symbolic_link = true;
             o->reflink_mode = REFLINK_ALWAYS;
             o->sparse_mode = SPARSE_ALWAYS;
         },
         "!(co->hard_link && co->symbolic_link)"},
    };
    for (const fault &f : faults) {
        // A fresh record for each row keeps one row's fault from leaking into the next.
        copy_options o;
        copy_options_for_install(&o);
        f.spoil(&o);
        // The abort happens in a child process, so the loop goes on to the next row. The pattern
        // fixes the order module, routine, condition but leaves the line number open.
        EXPECT_EXIT(valid_options(&o), testing::KilledBySignal(SIGABRT),
                    "src/copy.*valid_options.*" + literally(f.condition))
            << f.what;
    }
}

TEST(valid_options, consistent_records_pass)
{
    copy_options o;
    copy_options_for_install(&o);
    valid_options(&o);
    // The four accepted values, up to the upper bound numbered_backups itself. The flags set in
    // the loop stay on for the later calls, so they must not upset any check.
    for (backup_type type : {no_backups, simple_backups, numbered_existing_backups, numbered_backups}) {
        o.backup_type = type;
        o.keep_times = o.verbose_output = o.debug_report = true;
        valid_options(&o);
    }
    // The one sparse mode that may go with REFLINK_ALWAYS.
    o.reflink_mode = REFLINK_ALWAYS;
    o.sparse_mode = SPARSE_AUTO;
    valid_options(&o);
    // Without REFLINK_ALWAYS, holes may be set to never.
    o.reflink_mode = REFLINK_NEVER;
    o.sparse_mode = SPARSE_NEVER;
    valid_options(&o);
    o.hard_link = true;
    valid_options(&o);
    // A failed check would have killed the test process, so getting here is the actual result.
    SUCCEED() << "valid_options returned for every consistent record";
}

TEST(copy_options_for_install, values_and_privilege_fields)
{
    // The record starts uninitialised, so every field compared below must have been set by the
    // call.
    copy_options o;
    copy_options_for_install(&o);
    EXPECT_EQ(o.backup_type, no_backups);
    EXPECT_EQ(o.follow_links, FOLLOW_ALWAYS);
    EXPECT_EQ(o.sparse_mode, SPARSE_AUTO);
    EXPECT_EQ(o.reflink_mode, REFLINK_AUTO);
    EXPECT_EQ(o.explicit_mode, 0600u);
    EXPECT_TRUE(o.explicit_mode_given && o.remove_existing_first && o.remove_unopenable_destination);
    EXPECT_EQ(o.prior_rename_error, -1);
    EXPECT_EQ(o.created_files, nullptr);
    // Compared with the effective user ID rather than a fixed value, so the test holds for root
    // and for ordinary users.
    EXPECT_EQ(o.may_change_owner, geteuid() == 0);
    EXPECT_EQ(o.may_change_others_files, geteuid() == 0);
}

// The child's exit status tells the outcomes apart: 3 if the IDs could not be changed, 1 if
// may_change_owner is still set, 2 if only may_change_others_files is, 0 if neither. The group IDs
// must go first, because after setresuid the process no longer has the right to change them.
TEST(copy_options_for_install, an_ordinary_user_gets_no_privileges)
{
    REQUIRE_ROOT();
    copy_options root_record;
    copy_options_defaults(&root_record);
    EXPECT_TRUE(root_record.may_change_owner);
    EXPECT_TRUE(root_record.may_change_others_files);
    // In a child, so that this process keeps its privileges.
    EXPECT_EXIT(
        {
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(3);
            copy_options o;
            copy_options_defaults(&o);
            _exit(o.may_change_owner ? 1 : o.may_change_others_files ? 2 : 0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
