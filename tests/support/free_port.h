// A TCP port on 127.0.0.1 that nothing listens on right now, for a test's
// own server (Qt's virtual CAN bus, say), so that tests can run in
// parallel. The port is found by letting the system pick one and releasing
// it again; another program may in principle take it in between, which on
// a test machine does not happen in practice.
#pragma once

// 0 when no port could be found.
int FreeTcpPort();
