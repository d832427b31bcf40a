// SPDX-License-Identifier: MIT
// The install job: the record of one destination from the first look at it to its
// finished file, with its critical section and its one undo. install's per-file work
// owns one per destination; the copy engine fills it in (copy.hpp).
#pragma once

#include "backup.hpp"
#include "copy_options.hpp"
#include "destination.hpp"
#include "fdio.hpp"
#include "made_file.hpp"

#include <sys/stat.h>

/// One destination's installation, from the first look at it to its finished file: what
/// install's per-file work (install_one_file, which owns it) and the copy engine know of
/// it. Its steps run in this order: examine, refuse the unsafe cases, clear, create and
/// fill (copy_file), then install's strip and finish. From begin_replacement on it is a
/// critical section (signals.hpp), ended when the job goes: a termination signal held
/// meanwhile first undoes the replacement (undo_replacement), then ends the process by
/// that signal. made is a member, so it is there for the undo until the job has gone.
struct install_job {
    const char *source_name;
    destination dest;
    const copy_options *options;
    bool copy_data = true;           // false: a regular copy is made without data (data_source)
    made_file made;                  // the file made (in compare mode, the one kept)
    unique_fd data_source;           // a regular copy without its data: the source of them
    backup_names backup;             // the old destination's backup, while it holds the old file
    bool dest_made = false;          // the destination's name holds made, of this run's making
    bool in_section = false;         // begin_replacement has run
    struct stat source_status = {};  // examined: links followed
    struct stat dest_status = {};    // examined, when dest_exists
    bool dest_exists = false;        // the destination's status was taken
    bool is_new_destination = false; // the destination's name is known to be free

    install_job(const char *source_name, const destination &dest, const copy_options *options)
        : source_name(source_name), dest(dest), options(options)
    {
        made.name = dest.name;
    }
    ~install_job();
    install_job(const install_job &) = delete;
    install_job &operator=(const install_job &) = delete;
};

/// Begins job's critical section, before the first change of its destination's name;
/// once only (copy_file calls it too, for a caller that has not).
void begin_replacement(install_job *job);

/// Undoes job's replacement, as a failed copy leaves it: the file made (job->dest_made)
/// is removed, but only while the name still leads to job->made (when held), and the
/// backup, if any, goes back under the name, but only while nothing stands there: another
/// file there (another install's, say) stays, the backup keeps its name, and the
/// diagnostic names the backup. With verbose, a backup put back is announced on standard
/// output ("(unbackup)"). Every put-back goes through here. Clears dest_made and
/// backup.relative. True when the backup is back (or there was none); every failure has
/// been reported (diagnose status 0).
bool undo_replacement(install_job *job, bool verbose);
