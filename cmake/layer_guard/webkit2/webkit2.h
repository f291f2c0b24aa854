// Code above platform/ reaches the system through platform/ only.
#error "webkit2/webkit2.h belongs to platform/: use its stand-in there"
