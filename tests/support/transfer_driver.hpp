// Running the transfer driver (tests/support/drivers/transfer_driver.cpp) under the fault
// shim, for the transfer, descriptor, mode and timestamp tests; and reading back what
// the shim logged.
#pragma once

#include "process.hpp"
#include "scratch.hpp"

#include <sstream>
#include <string>
#include <vector>

namespace basalt_test
{

inline std::string transfer_driver()
{
    return BASALT_TRANSFER_DRIVER;
}

/// The driver with args under the fault shim, named "install" in its messages. faults
/// goes into BASALT_FAULT (none when empty); more variables can be set on the result.
inline run_options driver_options(const std::vector<std::string> &args, const std::string &faults = "")
{
    run_options o;
    o.program = transfer_driver();
    o.argv0 = "install";
    o.args = args;
    o.preload = fault_shim();
    if (!faults.empty())
        o.set_env("BASALT_FAULT", faults);
    return o;
}

/// The lines of the shim's log that start with the call name (all lines when empty).
inline std::vector<std::string> log_lines(const std::string &log_path, const std::string &call = "")
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_path));
    std::string line;
    while (std::getline(in, line))
        if (call.empty() || line.rfind(call + " ", 0) == 0)
            lines.push_back(line);
    return lines;
}

} // namespace basalt_test
