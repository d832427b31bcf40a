// SPDX-License-Identifier: MIT
// A window held open in a running program: the fault shim holds the call that a HOLD
// rule selects until the test has done its work (moved a name, run another install) and
// releases it. No sleep decides how long the window lasts, so load cannot close it early.
#pragma once

#include "process.hpp"
#include "scratch.hpp"

#include <functional>
#include <string>

namespace basalt_test
{

class call_hold
{
  public:
    /// The two fifos the shim talks through, in a scratch directory of their own.
    call_hold();
    call_hold(const call_hold &) = delete;
    call_hold &operator=(const call_hold &) = delete;

    /// Runs o (its preload the fault shim, its BASALT_FAULT with a HOLD rule); when the held
    /// call comes, runs while_held with that call's name while the program waits, then
    /// releases it. Returns the program's result. A program that ends without reaching the
    /// held call is no failure by itself: held_call() then stays empty.
    run_result run(run_options o, const std::function<void(const std::string &call)> &while_held);

    /// The name of the call that was held in the last run, or "" when none was.
    const std::string &held_call() const { return held_call_; }

  private:
    scratch_dir dir_;
    std::string held_call_;
};

} // namespace basalt_test
