#!/usr/bin/env python3
"""A bare bridge in Python, to compare Velmar with: python-can messages from
Qt's virtual CAN bus (host port, bus can0), steering (0x120), throttle (0x279)
and brake (0x28C) decoded as Velmar does, the 12-byte record rewritten after
every frame. No window. Usage: python_bridge.py PORT"""
import mmap, os, select, socket, struct, sys

import can


class VirtualBus(can.BusABC):
    """Qt's virtual bus: "connect:can0" joins; each frame is "<id>#<flags>#<hex>"."""

    def __init__(self, port, bus="can0", **kwargs):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.sendall(("connect:%s\n" % bus).encode())
        self.buf = b""
        super().__init__(channel=bus, **kwargs)

    def _recv_internal(self, timeout):
        while b"\n" not in self.buf:
            if not select.select([self.sock], [], [], timeout)[0]:
                return None, False
            chunk = self.sock.recv(65536)
            if not chunk:
                raise can.CanOperationError("the bus server closed the connection")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        ident, flags, data = line.decode().split("#")
        return can.Message(arbitration_id=int(ident), is_extended_id="X" in flags,
                           is_remote_frame="R" in flags, is_fd="F" in flags,
                           data=bytes.fromhex(data)), False

    def send(self, msg, timeout=None):
        raise can.CanOperationError("this bridge only reads")

    def shutdown(self):
        self.sock.close()
        super().shutdown()


def main():
    bus = VirtualBus(int(sys.argv[1]))
    fd = os.open("/dev/shm/ucwinroadwithcan", os.O_RDWR | os.O_CREAT, 0o600)
    if os.fstat(fd).st_size != 12:
        os.ftruncate(fd, 12)
    record = mmap.mmap(fd, 12)
    steering = throttle = brake = 0.0
    while True:
        msg = bus.recv(0.1)
        if msg is None or msg.is_remote_frame or msg.is_fd:
            continue
        d = msg.data
        if msg.arbitration_id == 0x120 and len(d) >= 2:
            # As a float first, as Velmar keeps it: the record's value is the same to the bit.
            steering = struct.unpack("<f", struct.pack("<f", struct.unpack_from("<h", d)[0] * 0.1))[0]
        elif msg.arbitration_id == 0x279 and len(d) >= 1:
            throttle = d[0] * 0.392
        elif msg.arbitration_id == 0x28C and len(d) >= 2:
            brake = d[1] * 0.1
        struct.pack_into("<fff", record, 0, steering / 780.0, min(throttle / 3.0, 1.0), min(brake / 15.0, 1.0))


if __name__ == "__main__":
    main()
