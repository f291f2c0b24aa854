// Code above platform/ reaches the system through platform/ only.
#error "X11/extensions/shape.h belongs to platform/: use its stand-in there"
