// Code above platform/ reaches the system through platform/ only.
#error "gdk/gdk.h belongs to platform/: use its stand-in there"
