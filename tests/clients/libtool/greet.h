// SPDX-License-Identifier: MIT
/* The interface of libgreet. */
const char *greeting(void);
