// SPDX-License-Identifier: MIT
// Runs test's evaluator inside the fuzz target. src/test.cpp is compiled in without its
// main; the target is linked with -Wl,--wrap=exit, so the exit() of a syntax failure
// lands in __wrap_exit below, which jumps back to run() with the status instead of
// ending the process. Standard error is caught in memory for the length of one run.
// Include this header in exactly one file of a target.
#pragma once

#define BASALT_TEST_EVALUATOR_ONLY
#include "../../src/test.cpp"

#include <clocale>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace evaluator_harness
{

struct outcome {
    int status;      // 0 or 1 from the evaluator, or the status passed to exit()
    std::string err; // what was written to standard error
};

inline jmp_buf back_to_run;
inline bool running = false;
inline int exit_status = -1;

/// The frame's start as the program would do it, minus the at-exit routine: C locale,
/// the failure status of test, and "test" as the diagnostic prefix.
inline void start()
{
    setlocale(LC_ALL, "C");
    failure_status = 2;
    program_invocation_short_name = const_cast<char *>("test");
    unsetenv("POSIXLY_CORRECT");
}

/// Evaluates words as test's arguments (argv[0] is "test").
inline outcome run(const std::vector<std::string> &words)
{
    std::vector<std::string> storage;
    storage.reserve(words.size() + 1);
    storage.push_back("test");
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &w : storage)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    char *captured = nullptr;
    size_t captured_size = 0;
    FILE *memory = open_memstream(&captured, &captured_size);
    if (memory == nullptr)
        abort();
    FILE *saved_stderr = stderr;
    stderr = memory;

    outcome o{-1, {}};
    exit_status = -1;
    running = true;
    if (setjmp(back_to_run) == 0)
        o.status = evaluate_expression(static_cast<int>(argv.size() - 1), argv.data());
    else
        o.status = exit_status;
    running = false;

    stderr = saved_stderr;
    fclose(memory);
    o.err.assign(captured, captured_size);
    free(captured);
    return o;
}

} // namespace evaluator_harness

extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status)
{
    using namespace evaluator_harness;
    if (running) {
        exit_status = status;
        longjmp(back_to_run, 1);
    }
    __real_exit(status);
}
