// SPDX-License-Identifier: MIT
// Storage of install's run-wide settings (see install.hpp).
#include "install.hpp"

install_settings settings;
copy_options options;
