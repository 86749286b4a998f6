/*
 * Starts the relay process; runRelay itself checks the arguments and picks the exit code.
 */
#include "relay.h"

int main(int argc, char** argv) { return relay::runRelay(argc, argv); }
