/* An empty shared library used to check the link-graph checker. */
int linkgraph_fake_symbol(void) { return 1; }
