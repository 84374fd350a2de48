/* A library with state of its own: a count that each object linking it keeps. */
static int s_started;

int counter_start(void)
{
    return ++s_started;
}
