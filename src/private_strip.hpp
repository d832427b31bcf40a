// SPDX-License-Identifier: MIT
// The strip program run on a private copy of a file install made: it never works on a
// name that anyone else can reach. install's per-file work uses it for -s.
#pragma once

#include "made_file.hpp"

/// Runs the strip program (settings.strip_program) on the file held by made, under
/// base_name (the destination's last component, so that the program's messages name it)
/// in a directory of the run's own (mode 0700, a random name under TMPDIR, or /tmp),
/// removed afterwards. The name there is a second link to that file where the directory
/// is on its file system, else a copy whose result is copied back in; a file made
/// without its data gets those of made->data_source (the source named source) first, or
/// the copy gets them. The program gets that name as its one argument ("./" before a
/// leading '-') in install's working directory, and no descriptor; a file it leaves in
/// that name's place replaces made's bytes, through the descriptor. made->status is taken
/// anew. A fifo or device gets a private node of its kind, and nothing comes back. True
/// on success; every failure (the program failed, was killed, or left no regular file)
/// is reported, naming destination where it concerns the file made.
bool strip_privately(const char *source, const char *destination, const char *base_name, made_file *made);
