// For programs run by hand that use the shared record (benches): run the
// rest of the program in a private, empty /dev/shm, so that it never
// touches the record of a Velmar the user is driving with.
#pragma once

// Call first thing in main, before any thread or child exists. Unless this
// process already has a private /dev/shm (VELMAR_PRIVATE_SHM=1 in the
// environment, set by the launcher for everything it starts), the program
// starts over through private-shm.sh with the same arguments and this call
// does not return. Where this machine allows no mount namespace, it says so
// once on standard error and returns: the program goes on with the
// machine's own /dev/shm.
void EnterPrivateShm(char** argv);
