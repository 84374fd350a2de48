int counter_start(void);

int user_start(void)
{
    return counter_start();
}
