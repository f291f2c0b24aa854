// Code above platform/ reaches the system through platform/ only.
#error "gtk/gtk.h belongs to platform/: use its stand-in there"
