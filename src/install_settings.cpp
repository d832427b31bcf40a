// SPDX-License-Identifier: MIT
// Storage of install's run-wide settings (see install_settings.hpp).
#include "install_settings.hpp"

install_settings settings;
copy_options options;
