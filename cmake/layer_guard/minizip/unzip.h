// Code above platform/ reaches the system through platform/ only.
#error "minizip/unzip.h belongs to platform/: use its stand-in there"
