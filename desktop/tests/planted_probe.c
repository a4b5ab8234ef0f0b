/* Loaded by the guard tests under a listed library's name; it does nothing. */
int planted_probe_marker(void) { return 7; }
