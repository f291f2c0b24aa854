// Code above platform/ reaches the system through platform/ only.
#error "gdk/gdkx.h belongs to platform/: use its stand-in there"
