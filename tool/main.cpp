// The quarn program: lists, checks and calls the services registered with
// the service manager. All of the work is done by the driver.
#include "Driver.h"

int main(int argc, char** argv) { return quarn::runQuarn(argc, argv); }
