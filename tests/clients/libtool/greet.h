/* The interface of libgreet. */
const char *greeting(void);
