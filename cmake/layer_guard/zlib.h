// Code above platform/ reaches the system through platform/ only.
#error "zlib.h belongs to platform/: use its stand-in there"
