// SPDX-License-Identifier: MIT
// The install job's critical section and its one undo (see install_job.hpp): a failed
// step, a failed strip step of ours and a held termination signal all leave the
// destination as a failed copy leaves it, through undo_replacement.
#include "install_job.hpp"

#include "fdio.hpp"
#include "frame.hpp"
#include "inode.hpp"
#include "quote.hpp"
#include "signals.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

void begin_replacement(install_job *job)
{
    if (job->in_section)
        return;
    begin_critical_section();
    job->in_section = true;
}

install_job::~install_job()
{
    if (!in_section)
        return;
    int sig = end_critical_section();
    if (sig != 0) {
        undo_replacement(this, false);
        end_by_signal(sig);
    }
}

bool undo_replacement(install_job *job, bool verbose)
{
    const destination &dest = job->dest;
    const char *relative = status_name(dest);
    if (job->dest_made) {
        // A name that leads elsewhere by now is not ours to remove.
        const made_file &file = job->made;
        struct stat now;
        bool ours = !file.fd
                    || (fstatat(dest.dir_fd, relative, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(now, file.status));
        if (ours && unlinkat(dest.dir_fd, relative, 0) != 0 && errno != ENOENT)
            diagnose(0, errno, _("cannot remove %s"), quote_file_name(dest.name));
        job->dest_made = false;
    }
    const char *backup = job->backup.relative;
    job->backup.relative = nullptr; // back in place, or kept where it is: either way no longer ours to move
    if (backup == nullptr)
        return true;
    // Only into a free name: whatever stands there now (another install's finished file,
    // say) stays, and the old file keeps its backup name.
    if (rename_no_replace(dest.dir_fd, backup, dest.dir_fd, relative, RENAME_NOREPLACE) == 0) {
        if (verbose)
            printf(_("%s -> %s (unbackup)\n"), quote_file_name_n(0, job->backup.full.get()),
                   quote_file_name_n(1, dest.name));
        return true;
    }
    if (errno == EEXIST)
        diagnose(0, 0, _("cannot un-backup %s: another file has taken its place; the old file stays as %s"),
                 quote_file_name_n(0, dest.name), quote_file_name_n(1, job->backup.full.get()));
    else
        diagnose(0, errno, _("cannot un-backup %s"), quote_file_name(dest.name));
    return false;
}
