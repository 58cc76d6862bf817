/* A library that the fake libssh2 depends on; the test leaves it out of reach. */
int fake_dep_value(void) { return 7; }
