/* A program that does nothing: the floor of process start-up, built static. */
int main(void) { return 0; }
