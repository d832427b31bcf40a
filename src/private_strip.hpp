// SPDX-License-Identifier: MIT
// The strip program run on a private copy of a file install made: it never works on a
// name that anyone else can reach. install's per-file work uses it for -s: the directory
// first, before the destination is touched, then the strip itself once the file is made.
#pragma once

#include "alloc.hpp"
#include "fdio.hpp"
#include "made_file.hpp"

struct install_job;

/// A directory of the run's own for one file's strip: a random name, mode 0700, in the
/// first of TMPDIR and /tmp that nobody but root and the installer can change. When the
/// record goes, it is removed with everything the strip program left in it, through
/// descriptors and never following a link.
struct strip_dir {
    owned_string path;          // its name as the strip program is told it, once made
    const char *name = nullptr; // its last component, in path
    unique_fd fd;
    const char *copy = nullptr; // the name given in it (a link or a copy), once made

    strip_dir() = default;
    strip_dir(const strip_dir &) = delete;
    strip_dir &operator=(const strip_dir &) = delete;
    ~strip_dir();
};

/// Makes *dir. Its place must be kept from others all the way: every directory on the
/// way there (symbolic links followed, their targets alike) owned by root or the
/// installer and writable by nobody else unless sticky. A TMPDIR that fails this is
/// passed over for /tmp; one that is missing or no directory fails. False after a
/// reported failure, which names destination, the file that is then not installed.
bool make_strip_dir(const char *destination, strip_dir *dir);

/// How strip_privately ended: the file is stripped; the strip program failed (it could
/// not be started, did not exit with status 0 or left no regular file); or a step of
/// ours failed (the private link or copy, bringing the bytes back), which the caller
/// undoes like a failed copy.
enum strip_outcome { STRIP_DONE, STRIP_PROGRAM_FAILED, STRIP_STEP_FAILED };

/// Runs the strip program (settings.strip_program) on the file job->made holds, under
/// base_name (the destination's last component, so that the program's messages name it)
/// in dir. The name there is a second link to that file where dir is on its file system,
/// else a copy whose result is copied back in; a file made without its data gets those
/// of job->data_source (the job's source) first, or the copy gets them. The program gets
/// that name as its one argument ("./" before a leading '-') in install's working
/// directory, and no descriptor; a file it leaves in that name's place replaces made's
/// bytes, through the descriptor. made.status is taken anew. A fifo or device gets a
/// private node of its kind, and nothing comes back. Every failure is reported, naming
/// the destination (job->dest.name) where it concerns the file made.
strip_outcome strip_privately(strip_dir *dir, const char *base_name, install_job *job);
