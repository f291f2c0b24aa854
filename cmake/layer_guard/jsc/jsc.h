// Code above platform/ reaches the system through platform/ only.
#error "jsc/jsc.h belongs to platform/: use its stand-in there"
