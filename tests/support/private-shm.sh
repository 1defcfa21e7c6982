#!/bin/sh
# Runs a command, and every process it starts, with a private and empty
# /dev/shm: a mount namespace of its own (in a user namespace of its own when
# not run as root), so that nothing a test does reaches the machine's real
# shared record, and tests can run side by side. What runs inside finds
# VELMAR_PRIVATE_SHM=1 in its environment.
#   private-shm.sh COMMAND [ARG...]
# `private-shm.sh true` tells whether this machine allows it.
mount_and_run='mount -t tmpfs -o mode=1777,size=16m velmar-shm /dev/shm && VELMAR_PRIVATE_SHM=1 && export VELMAR_PRIVATE_SHM && exec "$@"'
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --mount sh -c "$mount_and_run" private-shm "$@"
fi
exec unshare --mount --map-root-user sh -c "$mount_and_run" private-shm "$@"
